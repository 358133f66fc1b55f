#include "preview_registrar.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "temp_folder.hpp"

namespace veltrano {
namespace {

TEST(VideoLoopback, LoadsThroughTheCommandAndTrustsOnlyTheModule) {
    test_support::TempFolder folder("veltrano-loopback-test");
    const std::filesystem::path marker = folder / "v4l2loopback";
    const std::string shell = "/bin/sh";
    const std::string make_marker = "echo > '" + marker.string() + "'";
    struct Row {
        std::string name;
        std::vector<std::string> command;
        bool marker_before;
        VideoLoopbackResult result;
        bool marker_after;
    };
    const std::vector<Row> rows{
        {"loaded already: nothing runs",
         {shell, "-c", "exit 3"},
         true,
         VideoLoopbackResult::loaded,
         true},
        {"loaded by the command",
         {shell, "-c", make_marker},
         false,
         VideoLoopbackResult::loaded,
         true},
        {"refused", {shell, "-c", "exit 126"}, false, VideoLoopbackResult::failed, false},
        {"killed", {shell, "-c", "kill -9 $$"}, false, VideoLoopbackResult::failed, false},
        {"success without the module",
         {shell, "-c", "exit 0"},
         false,
         VideoLoopbackResult::failed,
         false},
        {"missing program",
         {(folder / "pkexec").string()},
         false,
         VideoLoopbackResult::not_started,
         false},
        {"relative program",
         {"sh", "-c", make_marker},
         false,
         VideoLoopbackResult::not_started,
         false},
        {"no command", {}, false, VideoLoopbackResult::not_started, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(marker);
        if (row.marker_before)
            std::ofstream(marker) << "\n";
        EXPECT_EQ(load_video_loopback({marker, row.command}), row.result);
        EXPECT_EQ(std::filesystem::exists(marker), row.marker_after);
    }
}

TEST(VideoLoopback, LoadsTheModuleAsOBSDoesForTheDeviceThePreviewReads) {
    // The label is how the frame reader finds the device; exclusive capture
    // is how it tells a device that a writer streams into.
    EXPECT_EQ(VideoLoopbackLoad().command,
              (std::vector<std::string>{"/usr/bin/pkexec", "/usr/sbin/modprobe", "v4l2loopback",
                                        "exclusive_caps=1", "card_label=OBS Virtual Camera"}));
    EXPECT_EQ(preview::virtual_camera_label, "OBS Virtual Camera");
}

}  // namespace
}  // namespace veltrano
