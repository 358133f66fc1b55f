/*
 * Implements the desktop's OBS endpoints on one shared path, on_obs_slot: it checks desktop
 * authorisation, waits for the server's OBS session slot, runs the endpoint's coroutine on the
 * session while holding the slot, then releases it and turns the Result into a 200 JSON answer or
 * a 502. Each endpoint supplies only that coroutine. post_obs_command also keeps the command's
 * status and, once the slot is released, runs the optional after-command hook on the blocking
 * executor.
 */
#include "http/obs_handlers.hpp"

#include <type_traits>

#include "http/runtime.hpp"
#include "json/writer.hpp"
#include "obs/obs_reads.hpp"

namespace veltrano {

namespace {

constexpr unsigned obs_failure_status = 502;

// The server stopped while the request waited for the OBS session.
Response stopping_response() {
    return error_response(HttpError{server_stopping_message, 503});
}

ObsContext obs_context(const RequestContext& ctx) {
    return ObsContext{ctx.blocking.get_executor(), ctx.state.options.obs,
                      ctx.state.options.overlay_pictures};
}

// The desktop check, then `use(slot)` on the OBS session slot held for the
// call, answered as JSON or as a 502 with the OBS control's message.
template <class Use>
net::awaitable<Response> on_obs_slot(const RequestContext& ctx, Use use) {
    if (auto allowed = co_await require_desktop(ctx); !allowed)
        co_return error_response(allowed.error());
    // The value type of the awaitable that `use` returns, a Result. It is declared outside the
    // block so that the slot guard is destroyed before the response is built.
    typename std::invoke_result_t<Use&, OptionalObsConnection&>::value_type result;
    {
        auto slot = co_await ctx.state.obs.lock();
        if (!slot)
            co_return stopping_response();
        result = co_await use(slot->session());
    }
    if (!result)
        co_return error_response(HttpError{std::move(result.error()), obs_failure_status});
    co_return json_response(200, json::to_json(*result));
}

}  // namespace

net::awaitable<Response> post_obs_command(const RequestContext& ctx, ObsCommand command) {
    const std::string_view name = obs_command_name(command);
    // Starts as an error so that the hook sees a null status when authorisation fails or the
    // server stops and the command never runs.
    Result<ObsStatus> status = Error{std::string()};
    auto response = co_await on_obs_slot(
        ctx, [&](OptionalObsConnection& slot) -> net::awaitable<Result<ObsStatus>> {
            status = co_await run_obs_command(slot, std::move(command), ctx.state.info.overlay_url,
                                              obs_context(ctx));
            co_return status;
        });
    // The hook runs whatever the response was, after on_obs_slot has released the slot, so it
    // never delays other OBS requests.
    if (const auto& after = ctx.state.options.after_obs_command) {
        const ObsCommandOutcome outcome{name, status ? &*status : nullptr};
        co_await run_blocking(ctx.blocking, [&after, &outcome] {
            after(outcome);
            return true;
        });
    }
    co_return response;
}

net::awaitable<Response> get_obs_workspace(const RequestContext& ctx) {
    co_return co_await on_obs_slot(ctx, [&](OptionalObsConnection& slot) {
        return read_obs_workspace(slot, obs_context(ctx));
    });
}

net::awaitable<Response> get_obs_setup(const RequestContext& ctx) {
    co_return co_await on_obs_slot(
        ctx, [&](OptionalObsConnection& slot) { return read_obs_setup(slot, obs_context(ctx)); });
}

}  // namespace veltrano
