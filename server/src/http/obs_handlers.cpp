#include "http/obs_handlers.hpp"

#include "http/runtime.hpp"
#include "json/writer.hpp"
#include "obs/obs_reads.hpp"

namespace veltrano {

namespace {

constexpr const char* desktop_only_message = "This control is only available on the desktop.";
constexpr unsigned obs_failure_status = 502;

std::optional<std::string_view> header_view(const std::optional<std::string>& value) {
    if (!value)
        return std::nullopt;
    return std::string_view(*value);
}

// None when the desktop asks; the refusal otherwise.
net::awaitable<std::optional<HttpError>> refuse_unless_desktop(const RequestContext& ctx) {
    auto role = co_await run_blocking(ctx.blocking, [&] {
        return ctx.state.authorize(header_view(ctx.authorization), std::nullopt, ctx.peer);
    });
    if (!role)
        co_return std::move(role.error());
    if (*role != ClientRole::desktop)
        co_return HttpError{desktop_only_message, 403};
    co_return std::nullopt;
}

// The server stopped while the request waited for the OBS session.
Response stopping_response() {
    return error_response(HttpError{server_stopping_message, 503});
}

ObsContext obs_context(const RequestContext& ctx) {
    return ObsContext{ctx.blocking.get_executor(), ctx.state.options.obs};
}

template <class T>
Response obs_answer(const ObsResult<T>& result) {
    if (!result)
        return error_response(HttpError{result.error(), obs_failure_status});
    return json_response(200, json::to_json(*result));
}

}  // namespace

net::awaitable<Response> post_obs_command(const RequestContext& ctx, ObsCommand command) {
    if (auto refused = co_await refuse_unless_desktop(ctx))
        co_return error_response(std::move(*refused));
    ObsResult<ObsStatus> result;
    {
        auto slot = co_await ctx.state.obs.lock();
        if (!slot)
            co_return stopping_response();
        result = co_await run_obs_command(slot->session(), std::move(command),
                                          ctx.state.info.overlay_url, obs_context(ctx));
    }
    co_return obs_answer(result);
}

net::awaitable<Response> get_obs_workspace(const RequestContext& ctx) {
    if (auto refused = co_await refuse_unless_desktop(ctx))
        co_return error_response(std::move(*refused));
    ObsResult<ObsWorkspace> result;
    {
        auto slot = co_await ctx.state.obs.lock();
        if (!slot)
            co_return stopping_response();
        result = co_await read_obs_workspace(slot->session(), obs_context(ctx));
    }
    co_return obs_answer(result);
}

net::awaitable<Response> get_obs_setup(const RequestContext& ctx) {
    if (auto refused = co_await refuse_unless_desktop(ctx))
        co_return error_response(std::move(*refused));
    ObsResult<ObsSetup> result;
    {
        auto slot = co_await ctx.state.obs.lock();
        if (!slot)
            co_return stopping_response();
        result = co_await read_obs_setup(slot->session(), obs_context(ctx));
    }
    co_return obs_answer(result);
}

}  // namespace veltrano
