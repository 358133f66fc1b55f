// The page the overlay picture is drawn from, off screen with the real
// WebKitGTK under an Xvfb of the test's own: once drawn, a page that stays
// as it is costs nothing, neither pictures nor the web process's work.

#include "platform/offscreen_page.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "gtk_display_test.hpp"
#include "window_test_support.hpp"

namespace veltrano {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::pump_until;

// A page that never changes once drawn.
constexpr const char* still_page =
    "data:text/html,<!doctype html><html><body style='background:transparent'>"
    "<p style='color:white;font:40px sans-serif'>501 - 501</p></body></html>";

// This process's web processes (WebKit starts them as its children).
std::set<int> web_processes() {
    std::set<int> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // Copied through the stream's insertion, a read that fails because
        // the process just ended (ESRCH) leaves the text empty rather than
        // throwing from the file buffer.
        std::ifstream stat(entry.path() / "stat");
        std::ostringstream read;
        read << stat.rdbuf();
        const std::string text = read.str();
        const auto close = text.rfind(')');
        if (close == std::string::npos || text.find("(WebKitWebProces") == std::string::npos)
            continue;
        std::string state;
        long parent = 0;
        std::istringstream(text.substr(close + 2)) >> state >> parent;
        if (parent == ::getpid())
            found.insert(std::stoi(name));
    }
    return found;
}

// Bytes process `pid` has read through read(2) and friends, files in /proc
// included.
std::int64_t bytes_read(int pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    std::int64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:")
            return value;
    }
    return -1;
}

class OffscreenPageTest : public testing_support::GtkDisplayTest {};

// WebKit's web process, left to its defaults, reads the whole of
// /proc/self/smaps (about a megabyte, tens of milliseconds of CPU) every 30 s
// to check its memory use; the page's own settings keep an idle drawing from
// doing that. The window covers the first such check after the start.
TEST_F(OffscreenPageTest, AStillPageTakesNoPicturesAndItsWebProcessStaysQuiet) {
    const auto before = web_processes();
    const auto started = std::chrono::steady_clock::now();
    int pictures = 0;
    auto page =
        gtk::OffscreenPage::create({.url = still_page,
                                    .width = 1280,
                                    .height = 720,
                                    .on_picture = [&](const gtk::PagePicture&) { ++pictures; }});
    ASSERT_TRUE(page.has_value()) << page.error();
    pump_until([&] { return pictures > 0; }, 30s);
    ASSERT_GT(pictures, 0) << "the page was never drawn";
    // Whatever the load still settles.
    pump_until([] { return false; }, 2s);

    int web = 0;
    for (const int pid : web_processes()) {
        if (!before.contains(pid))
            web = pid;
    }
    ASSERT_NE(web, 0) << "the page's web process was not found";
    const int pictures_drawn = pictures;
    const std::int64_t read_before = bytes_read(web);
    ASSERT_GE(read_before, 0);

    pump_until([] { return false; }, std::chrono::duration_cast<std::chrono::milliseconds>(
                                         started + 36s - std::chrono::steady_clock::now()));

    EXPECT_EQ(pictures, pictures_drawn) << "pictures were taken of a page that did not change";
    const std::int64_t read = bytes_read(web) - read_before;
    EXPECT_LT(read, 256 * 1024) << "the idle web process read " << read << " bytes";
}

}  // namespace
}  // namespace veltrano
