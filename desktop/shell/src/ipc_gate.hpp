#pragma once

// Who may send a native command: every request on the ipc scheme is judged
// by its sender (the main window's view, the app origin) before the
// permission checker and the dispatcher see it.

#include <string>
#include <string_view>

#include "permissions.hpp"

namespace veltrano {

struct IpcSender {
    std::string_view command;
    std::string_view method;
    std::string_view origin;    // the request's Origin header
    std::string_view page_url;  // the URL the sending view shows
    bool from_main_view = false;
};

struct IpcDecision {
    Verdict verdict = Verdict::refused;
    std::string window_label;  // "main" for the main view, else empty
    std::string url_path;      // the path of the sender's page URL
};

// The app origin is e.g. "veltrano://localhost"; `schemes` are the shell's
// registered schemes ("veltrano", "ipc").
IpcDecision judge_ipc(const PermissionAuthority& authority, const IpcSender& sender,
                      std::string_view app_origin, const std::vector<std::string>& schemes);

// "/phone" of "veltrano://localhost/phone?x#y".
std::string url_path(std::string_view url);

}  // namespace veltrano
