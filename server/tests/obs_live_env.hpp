#pragma once

// The real OBS that scripts/test starts for the live tests, as its session
// hands it on through the environment: VELTRANO_OBS_PORT and
// VELTRANO_OBS_PASSWORD.

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace veltrano::obs_live {

struct LiveObs {
    std::uint16_t port = 0;
    std::string password;
};

// None when either is missing or the port is not a port number.
inline std::optional<LiveObs> live_obs() {
    const char* port = std::getenv("VELTRANO_OBS_PORT");
    const char* password = std::getenv("VELTRANO_OBS_PASSWORD");
    if (port == nullptr || password == nullptr)
        return std::nullopt;
    LiveObs live;
    const std::string_view text(port);
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), live.port);
    if (ec != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    live.password = password;
    return live;
}

}  // namespace veltrano::obs_live
