#include "ipc_gate.hpp"

namespace veltrano {

std::string url_path(std::string_view url) {
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return {};
    std::string_view rest = url.substr(scheme + 3);
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos)
        return "/";
    rest = rest.substr(slash);
    return std::string(rest.substr(0, rest.find_first_of("?#")));
}

IpcDecision judge_ipc(const PermissionAuthority& authority, const IpcSender& sender,
                      std::string_view app_origin, const std::vector<std::string>& schemes) {
    IpcDecision decision;
    if (sender.method != "POST")
        return decision;
    decision.window_label = sender.from_main_view ? "main" : "";
    decision.url_path = url_path(sender.page_url);
    // Only the app's own page in the main view counts as local: another view,
    // a remote page, or a frame of another origin (its Origin header) is not.
    const bool local = sender.from_main_view && sender.origin == app_origin &&
                       is_local_page(sender.page_url, app_origin, schemes);
    const Invocation call{sender.command, decision.window_label, decision.window_label, local,
                          sender.page_url};
    decision.verdict = authority.check(call).verdict;
    return decision;
}

}  // namespace veltrano
