#include "preview_registrar.hpp"

#include <system_error>
#include <thread>

#include "platform/process.hpp"

namespace veltrano {

namespace {

bool loaded(const std::filesystem::path& marker) {
    std::error_code ec;
    return std::filesystem::exists(marker, ec);
}

}  // namespace

VideoLoopbackResult load_video_loopback(const VideoLoopbackLoad& load) {
    // Loaded already: nothing to ask the user.
    if (loaded(load.loaded_marker))
        return VideoLoopbackResult::loaded;
    if (load.command.empty() || !std::filesystem::path(load.command.front()).is_absolute())
        return VideoLoopbackResult::not_started;

    auto child = platform::spawn_detached(
        {load.command.front(),
         std::vector<std::string>(load.command.begin() + 1, load.command.end()), "/",
         platform::current_environment()});
    if (!child)
        return VideoLoopbackResult::not_started;
    // No time limit: the user answers the password prompt when they like.
    for (;;) {
        auto ended = child->try_wait();
        if (!ended)
            return VideoLoopbackResult::failed;
        if (*ended) {
            if ((*ended)->signalled || (*ended)->code != 0)
                return VideoLoopbackResult::failed;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Success reported, yet no module: a failure all the same.
    return loaded(load.loaded_marker) ? VideoLoopbackResult::loaded : VideoLoopbackResult::failed;
}

}  // namespace veltrano
