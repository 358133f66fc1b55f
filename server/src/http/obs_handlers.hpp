#pragma once

// The desktop's OBS endpoints: one broadcast command, the workspace read and
// the setup read, each on the server's one OBS session. Authorisation takes
// the store lock and releases it before the OBS session slot is waited for;
// after authorisation every failure is a 502 with the OBS control's message.

#include "http/handlers.hpp"
#include "obs/obs_command.hpp"

namespace veltrano {

net::awaitable<Response> post_obs_command(const RequestContext& ctx, ObsCommand command);
net::awaitable<Response> get_obs_workspace(const RequestContext& ctx);
net::awaitable<Response> get_obs_setup(const RequestContext& ctx);

}  // namespace veltrano
