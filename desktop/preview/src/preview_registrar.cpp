/*
 * Tells, without a shell, what state the v4l2loopback module is in and loads it when it can.
 * `video_loopback_state` checks the cheapest facts first: whether the module is listed as loaded,
 * then whether modinfo finds it installed, then whether pkexec is an executable file.
 * `video_loopback_unavailable` turns the two states the setup cannot mend into the sentence to
 * show. `load_video_loopback` reads the state again at each call and runs pkexec with the argument
 * list of `video_loopback_command` only when the module is loadable. It then maps pkexec's exit
 * status to a result and checks the module list once more. Nothing is kept between calls.
 */
#include "preview_registrar.hpp"

#include <fmt/format.h>

#include "platform/process.hpp"

namespace veltrano {

namespace {

// One name serves the loaded check, modinfo's argument and modprobe's argument, so all three
// always ask about the same module.
constexpr std::string_view module_name = "v4l2loopback";
// The device offers capture only while a writer streams.
constexpr std::string_view exclusive_capture = "exclusive_caps=1";
// pkexec's exit code when the user dismissed its password prompt.
constexpr int prompt_dismissed = 126;

// Looks the module up in the list of loaded modules at `system.modules`, so tests can point it at
// a file of their own.
bool loaded(const VideoLoopbackSystem& system) {
    return platform::kernel_module_loaded(module_name, system.modules);
}

// Whether modinfo knows the module: it is installed for the running kernel.
bool installed(const VideoLoopbackSystem& system) {
    // modinfo runs directly from its absolute path, with "/" as its working folder and this
    // program's environment, and with the module name as its only argument.
    auto child = platform::spawn_detached(
        {system.modinfo, {std::string(module_name)}, "/", platform::current_environment(), {}});
    if (!child)
        return false;
    // The wait is bounded by `modinfo_limit`. A failed wait, a wait that yields no exit status, a
    // signal or a non-zero exit code all count as not installed.
    const auto ended = child->wait(system.modinfo_limit);
    return ended && *ended && !(*ended)->signalled && (*ended)->code == 0;
}

}  // namespace

// Loaded is checked first, so a loaded module answers `loaded` even where modinfo or pkexec are
// missing. pkexec matters only once there is something to load.
VideoLoopbackState video_loopback_state(const VideoLoopbackSystem& system) {
    if (loaded(system))
        return VideoLoopbackState::loaded;
    if (!installed(system))
        return VideoLoopbackState::not_installed;
    if (!platform::executable_file(system.pkexec))
        return VideoLoopbackState::no_pkexec;
    return VideoLoopbackState::loadable;
}

// Any state other than `no_pkexec` gets the sentence about installing the module. The `no_pkexec`
// sentence spells out the same modprobe options as `video_loopback_command`, so an administrator
// loads the module as the setup would.
std::string video_loopback_unavailable(VideoLoopbackState state,
                                       const VideoLoopbackSystem& system) {
    if (state == VideoLoopbackState::no_pkexec) {
        return fmt::format(
            "Live-preview setup needs polkit (pkexec) to ask for administrator permission, and "
            "pkexec is not installed. Install it (Debian: the package pkexec), or ask an "
            "administrator to run: modprobe {} {} card_label=\"{}\". Still preview is available.",
            module_name, exclusive_capture, preview::virtual_camera_label);
    }
    // With a kernel release of "6.1.0-18-amd64" the sentence names "linux-headers-6.1.0-18-amd64
    // (the headers of the running kernel)". An empty release falls back to the generic phrase.
    const std::string headers = system.kernel_release.empty()
                                    ? std::string("the headers of the running kernel")
                                    : fmt::format(
                                          "linux-headers-{} (the headers of the running "
                                          "kernel)",
                                          system.kernel_release);
    return fmt::format(
        "Live preview needs the v4l2loopback kernel module, which is not installed. On Debian, "
        "install v4l2loopback-dkms and {}, then retry. Still preview is available.",
        headers);
}

// The list is program first, then its arguments, for example "/usr/sbin/modprobe", "v4l2loopback",
// "exclusive_caps=1", "card_label=…". The label is a single element, so a space in it needs no
// quoting.
std::vector<std::string> video_loopback_command(const VideoLoopbackSystem& system) {
    return {system.modprobe.string(), std::string(module_name), std::string(exclusive_capture),
            "card_label=" + std::string(preview::virtual_camera_label)};
}

VideoLoopbackResult load_video_loopback(const VideoLoopbackSystem& system) {
    // The state is read afresh here, so a module loaded since the page last looked answers
    // `loaded` without any prompt.
    switch (video_loopback_state(system)) {
        case VideoLoopbackState::loaded:
            return VideoLoopbackResult::loaded;  // nothing to ask the user
        case VideoLoopbackState::not_installed:
        case VideoLoopbackState::no_pkexec:
            return VideoLoopbackResult::unavailable;
        case VideoLoopbackState::loadable:
            break;
    }
    // pkexec receives the modprobe list as its arguments, so modprobe is what runs with
    // administrator rights.
    auto child = platform::spawn_detached(
        {system.pkexec, video_loopback_command(system), "/", platform::current_environment(), {}});
    if (!child)
        return VideoLoopbackResult::not_started;
    // No time limit: the user answers the password prompt when they like.
    const auto ended = child->wait(std::nullopt);
    // A wait that fails or yields no exit status counts as a failure, not as a cancellation.
    if (!ended || !*ended)
        return VideoLoopbackResult::failed;
    const platform::ExitStatus status = **ended;
    // This check must come before the generic one below: 126 is non-zero, so it would otherwise be
    // reported as `failed` rather than `cancelled`.
    if (!status.signalled && status.code == prompt_dismissed)
        return VideoLoopbackResult::cancelled;
    if (status.signalled || status.code != 0)
        return VideoLoopbackResult::failed;
    // Success reported, yet no module: a failure all the same.
    return loaded(system) ? VideoLoopbackResult::loaded : VideoLoopbackResult::failed;
}

}  // namespace veltrano
