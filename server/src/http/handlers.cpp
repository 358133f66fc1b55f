#include "http/handlers.hpp"

#include <variant>

#include "expected.hpp"
#include "http/runtime.hpp"
#include "json/writer.hpp"
#include "store/history.hpp"
#include "store/store.hpp"

namespace veltrano {

namespace {

template <class T>
Result<T, HttpError> flatten(Result<Result<T, HttpError>, HttpError> outer) {
    if (!outer)
        return Error{std::move(outer.error())};
    return std::move(*outer);
}

constexpr const char* history_desktop_only_message = "History is only available on the desktop.";

std::optional<std::string_view> header_view(const std::optional<std::string>& value) {
    if (!value)
        return std::nullopt;
    return std::string_view(*value);
}

// Decides the role under the lock already held by the caller.
Result<ClientRole, HttpError> role_of(const RequestContext& ctx, const Store& store) {
    return authorize(AccessTokens::of(store), header_view(ctx.authorization), std::nullopt,
                     ctx.peer);
}

// A storage failure is no fault of the client's: it may try again, once
// space is back (507), or the disk works again or another process lets the
// database go (503).
unsigned apply_error_status(const ApplyError& error) {
    switch (error.storage) {
        case sqlite::StorageFault::full:
            return 507;
        case sqlite::StorageFault::io:
        case sqlite::StorageFault::busy:
            return 503;
        case sqlite::StorageFault::none:
            break;
    }
    return error.conflict ? 409 : 400;
}

// The action endpoint's rule: the overlay only reads. The store refuses it
// too, for callers other than this endpoint.
Result<void, HttpError> may_act(ClientRole role) {
    if (role == ClientRole::overlay)
        return Error{HttpError{"The overlay is read-only.", 403}};
    return {};
}

}  // namespace

net::awaitable<Result<void, HttpError>> require_desktop(const RequestContext& ctx) {
    // Against the tokens as last committed: the broadcast controls never
    // wait for a commit in progress.
    auto role = ctx.state.authorize(header_view(ctx.authorization), std::nullopt, ctx.peer);
    if (!role)
        co_return Error{std::move(role.error())};
    if (*role != ClientRole::desktop)
        co_return Error{HttpError{std::string(store_message::desktop_only), 403}};
    co_return Result<void, HttpError>{};
}

net::awaitable<Result<void, HttpError>> require_actor(const RequestContext& ctx) {
    // The early check before "100 Continue"; the action itself checks again
    // under the store lock.
    auto role = ctx.state.authorize(header_view(ctx.authorization), std::nullopt, ctx.peer);
    if (!role)
        co_return Error{std::move(role.error())};
    co_return may_act(*role);
}

Response health_handler() {
    return json_response(200, R"({"ready":true})");
}

net::awaitable<Response> state_handler(const RequestContext& ctx) {
    // The last committed state, as published, and the tokens as last
    // committed: a read never waits for a commit in progress, however long
    // the disk takes.
    auto role = ctx.state.authorize(header_view(ctx.authorization), std::nullopt, ctx.peer);
    if (!role)
        co_return error_response(role.error());
    auto current = ctx.state.snapshots.observe().value;
    co_return json_response(200, current, current->json);
}

net::awaitable<ActionAnswer> action_handler(const RequestContext& ctx, ActionRequest request) {
    // The whole action runs under the store lock: the check of the role, the
    // store's transaction and the publication of the new snapshot, so
    // snapshots enter the channel in the order of revisions. The tokens the
    // event streams check against are replaced before the publication can
    // wake them.
    //
    // It runs on the writer thread, never on the connection's thread: that
    // thread serves other connections too (all of them on a two-core
    // machine), and none of them may wait for a commit the disk holds up.
    // The writer takes actions one at a time, in the order they came, and a
    // stalled commit holds up only the actions behind it. One thread of its
    // own rather than the blocking pool: the hop there and back lands on the
    // thread that committed the previous action, its caches still warm, and
    // costs the action less than a hop through the pool.
    struct Published {
        std::shared_ptr<const PublishedSnapshot> value;
        PendingWakeups wakeups;
    };
    auto section = co_await run_on(ctx.writer.get_executor(), [&] {
        return ctx.state.store.with([&](Store& store) -> Result<Published, HttpError> {
            auto role = role_of(ctx, store);
            if (!role)
                return Error{std::move(role.error())};
            if (auto allowed = may_act(*role); !allowed)
                return Error{std::move(allowed.error())};
            auto applied = store.apply_action(request, *role);
            if (!applied) {
                const unsigned status = apply_error_status(applied.error());
                return Error{HttpError{std::move(applied.error().message), status}};
            }
            ctx.state.tokens.update(store);
            auto published = publish_form(std::move(*applied));
            auto wakeups = ctx.state.snapshots.publish_later(published);
            return Published{std::move(published), std::move(wakeups)};
        });
    });
    auto done = flatten(std::move(section));
    if (!done)
        co_return ActionAnswer{error_response(done.error()), {}};
    // The answer carries the very bytes the streams send.
    co_return ActionAnswer{json_response(200, done->value, done->value->json),
                           std::move(done->wakeups)};
}

net::awaitable<Response> admin_config_handler(const RequestContext& ctx) {
    if (auto allowed = co_await require_desktop(ctx); !allowed)
        co_return error_response(allowed.error());
    // The links with the scorer token as last committed, like the check.
    const auto info = PairingInfo::refreshed(ctx.state.info, ctx.state.tokens.current()->scorer);
    co_return json_response(200, json::to_json(info));
}

unsigned history_error_status(HistoryError::Kind kind) {
    switch (kind) {
        case HistoryError::Kind::search_too_long:
            return 400;
        case HistoryError::Kind::not_found:
            return 404;
        case HistoryError::Kind::database:
            return 500;
    }
    return 500;
}

namespace {

// Runs a history read under the lock after the desktop-only checks.
template <class Read>
net::awaitable<Response> history_read(const RequestContext& ctx, Read read) {
    using Value = typename std::invoke_result_t<Read&, Store&>::value_type;
    auto section = co_await run_blocking(ctx.blocking, [&] {
        return ctx.state.store.with([&](Store& store) -> Result<Value, HttpError> {
            auto role = role_of(ctx, store);
            if (!role)
                return Error{std::move(role.error())};
            if (*role != ClientRole::desktop) {
                return Error{HttpError{history_desktop_only_message, 403}};
            }
            auto value = read(store);
            if (!value) {
                const unsigned status = history_error_status(value.error().kind);
                return Error{HttpError{std::move(value.error().message), status}};
            }
            return std::move(*value);
        });
    });
    auto result = flatten(std::move(section));
    if (!result)
        co_return error_response(result.error());
    co_return json_response(200, json::to_json(*result));
}

}  // namespace

net::awaitable<Response> history_handler(const RequestContext& ctx, HistoryQuery query) {
    co_return co_await history_read(ctx, [&](Store& store) {
        return store.search_history(query.page, query.q.value_or(std::string{}));
    });
}

net::awaitable<Response> history_record_handler(const RequestContext& ctx, std::string id) {
    co_return co_await history_read(ctx, [&](Store& store) { return store.history_detail(id); });
}

}  // namespace veltrano
