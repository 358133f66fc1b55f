/*
 * Checks judge_ipc with one permission authority built from the real catalogue and page grants. A
 * call is let through as an app or plugin command only when it is a POST, comes from the expected
 * origin, is made by a page on that origin, and comes from the main view. Allowed calls are also
 * expected to carry the window label "main" and the page's URL path. The separate url_path cases
 * show that the query and fragment are dropped, an empty path becomes "/", and anything that is
 * not a URL gives "".
 */
#include "ipc_gate.hpp"

#include <gtest/gtest.h>

namespace veltrano {
namespace {

// One request plus its expected verdict. `path` is the expected url_path of page_url and is
// checked only when the request is not refused.
struct GateCase {
    const char* command;
    const char* method;
    const char* origin;
    const char* page_url;
    bool main_view;
    Verdict expected;
    const char* path;
};

class IpcGate : public testing::TestWithParam<GateCase> {};

TEST_P(IpcGate, LetsOnlyTheAppPageInTheMainViewThrough) {
    // Static, so the catalogue and grants are built once and shared by every case.
    // build_page_grants' result is dereferenced without a check.
    static const PermissionAuthority authority(build_permission_catalogue(),
                                               *build_page_grants(build_permission_catalogue()));
    const GateCase& c = GetParam();
    const IpcDecision d =
        judge_ipc(authority, {c.command, c.method, c.origin, c.page_url, c.main_view},
                  "veltrano://localhost", {"veltrano", "ipc"});
    EXPECT_EQ(d.verdict, c.expected) << c.command << " from " << c.page_url;
    // A refused decision carries no label or path worth checking.
    if (c.expected != Verdict::refused) {
        EXPECT_EQ(d.window_label, "main");
        EXPECT_EQ(d.url_path, c.path);
    }
}

// The first three cases pass. A "plugin:" prefix gives plugin_command, and "/phone?x" gives the
// path "/phone". The rest are refused: a non-main view, a remote page, a foreign origin, an empty
// origin, an origin of "null", and a GET.
INSTANTIATE_TEST_SUITE_P(
    Cases, IpcGate,
    testing::Values(
        GateCase{"bootstrap", "POST", "veltrano://localhost", "veltrano://localhost/", true,
                 Verdict::app_command, "/"},
        GateCase{"update_status", "POST", "veltrano://localhost", "veltrano://localhost/phone?x",
                 true, Verdict::app_command, "/phone"},
        GateCase{"plugin:window|title", "POST", "veltrano://localhost", "veltrano://localhost/",
                 true, Verdict::plugin_command, "/"},
        // another view, a remote page, a frame of another origin, a GET
        GateCase{"bootstrap", "POST", "veltrano://localhost", "veltrano://localhost/", false,
                 Verdict::refused, ""},
        GateCase{"bootstrap", "POST", "http://127.0.0.1:3210", "http://127.0.0.1:3210/", true,
                 Verdict::refused, ""},
        GateCase{"bootstrap", "POST", "http://evil.example", "veltrano://localhost/", true,
                 Verdict::refused, ""},
        GateCase{"bootstrap", "POST", "", "veltrano://localhost/", true, Verdict::refused, ""},
        GateCase{"bootstrap", "POST", "null", "veltrano://localhost/", true, Verdict::refused, ""},
        GateCase{"plugin:window|title", "POST", "http://127.0.0.1:3210", "http://127.0.0.1:3210/",
                 false, Verdict::refused, ""},
        GateCase{"bootstrap", "GET", "veltrano://localhost", "veltrano://localhost/", true,
                 Verdict::refused, ""}));

TEST(UrlPath, IsThePathAlone) {
    EXPECT_EQ(url_path("veltrano://localhost/"), "/");
    EXPECT_EQ(url_path("veltrano://localhost"), "/");
    EXPECT_EQ(url_path("veltrano://localhost/phone?a=1#b"), "/phone");
    EXPECT_EQ(url_path("veltrano://localhost/#/x"), "/");
    // Text with no scheme yields an empty path, not "/".
    EXPECT_EQ(url_path("nothing"), "");
}

}  // namespace
}  // namespace veltrano
