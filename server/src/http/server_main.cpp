// veltrano-server: runs the scoring server on a data folder for development
// and tests. Prints the pairing information as one JSON line once it listens
// and serves until SIGINT or SIGTERM. With --obs-port it first connects the
// broadcast session to OBS on that loopback port, as the desktop would, with
// the obs-websocket password from VELTRANO_OBS_PASSWORD (never an argument,
// which any user could read from the process list).

#include <charconv>
#include <cstdio>
#include <iostream>
#include <string_view>

#include <fmt/format.h>

#include "http/scoring_server.hpp"
#include "json/writer.hpp"
#include "platform/environment.hpp"
#include "platform/stop_signals.hpp"

namespace {

int usage() {
    std::fputs("usage: veltrano-server --data-dir DIR [--port N] [--obs-port N]\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace veltrano;
    std::optional<std::string> data_dir;
    std::uint16_t port = 3210;
    std::optional<std::uint16_t> obs_port;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--data-dir" && i + 1 < argc) {
            data_dir = argv[++i];
        } else if (arg == "--port" && i + 1 < argc) {
            const std::string_view text = argv[++i];
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
            if (ec != std::errc{} || end != text.data() + text.size())
                return usage();
        } else if (arg == "--obs-port" && i + 1 < argc) {
            const std::string_view text = argv[++i];
            std::uint16_t value = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (ec != std::errc{} || end != text.data() + text.size())
                return usage();
            obs_port = value;
        } else {
            return usage();
        }
    }
    if (!data_dir)
        return usage();

    // Block the stop signals before any thread starts, so only the wait below sees them.
    platform::block_stop_signals();

    Runtime runtime;
    auto server = ScoringServer::start(runtime, *data_dir, port);
    if (!server) {
        const auto& error = server.error();
        std::fputs(fmt::format("{}\n{}\n{}\n", error.title, error.message, error.details).c_str(),
                   stderr);
        return 1;
    }
    if (obs_port) {
        const std::string password =
            platform::environment_variable("VELTRANO_OBS_PASSWORD").value_or("");
        auto connected = net::co_spawn(runtime.io(), server->connect_broadcast(*obs_port, password),
                                       net::use_future)
                             .get();
        // Serving goes on without OBS; the broadcast routes then say so.
        if (!connected)
            std::fputs(fmt::format("{}\n", connected.error()).c_str(), stderr);
    }
    std::cout << json::to_json(server->info()) << std::endl;

    platform::wait_for_stop_signal();
    return 0;
}
