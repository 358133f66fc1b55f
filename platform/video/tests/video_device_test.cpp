// The kernel's side of the video-device layer, as far as it can be tried on
// a machine without video devices: finding the nodes, opening and closing,
// and the answers of nodes that are not video devices.

#include "platform/video_device.hpp"

#include <fstream>

#include <fcntl.h>
#include <gtest/gtest.h>

#include "expected.hpp"
#include "temp_folder.hpp"

namespace veltrano::platform {
namespace {

TEST(VideoDevices, ListsTheVideoNodesInNumberOrder) {
    test_support::TempFolder folder("veltrano-video-test");
    // Only "video" followed by digits up to the end counts: the bare name, the letter and sign
    // suffixes, the other prefixes and the v4l subfolder are all skipped.
    for (const char* name : {"video10", "video2", "video", "videox", "video0", "video1a", "vbi0",
                             "media0", "video-1", "video+3"})
        std::ofstream(folder / name) << "";
    std::filesystem::create_directory(folder / "v4l");
    const auto nodes = system_video_devices(folder.path())->list();
    // Number order puts video10 after video2.
    EXPECT_EQ(nodes, (std::vector<std::filesystem::path>{folder / "video0", folder / "video2",
                                                         folder / "video10"}));
    // A missing folder gives an empty list rather than an error.
    EXPECT_TRUE(system_video_devices(folder / "missing")->list().empty());
}

TEST(VideoDevices, TellsNodesThatAreNotVideoDevicesApart) {
    test_support::TempFolder folder("veltrano-video-test");
    // A plain file opens like any node, so status and the ioctl answers can be tried without video
    // hardware.
    std::ofstream(folder / "video0") << "not a device";
    const auto devices = system_video_devices(folder.path());

    auto file = VideoDevice::open(devices, folder / "video0");
    ASSERT_TRUE(file) << file.error().message();
    const auto file_status = file->status();
    ASSERT_TRUE(file_status);
    EXPECT_FALSE(file_status->character_device);
    EXPECT_EQ(file_status->owner, effective_user());
    // A regular file refuses V4L2 ioctls with ENOTTY, which std::errc names
    // inappropriate_io_control_operation.
    EXPECT_EQ(file->capability().error(), std::errc::inappropriate_io_control_operation);
    EXPECT_EQ(file->capture_format().error(), std::errc::inappropriate_io_control_operation);

    // /dev/null is a character device, but not one with video4linux's major 81; reading from it
    // succeeds with 0 bytes.
    auto null = VideoDevice::open(devices, "/dev/null");
    ASSERT_TRUE(null) << null.error().message();
    const auto null_status = null->status();
    ASSERT_TRUE(null_status);
    EXPECT_TRUE(null_status->character_device);
    EXPECT_NE(null_status->major, video_device_major);
    std::uint8_t byte = 0;
    EXPECT_EQ(null->read({&byte, 1}).value(), 0u);

    // Opening a node that does not exist fails with ENOENT from open itself.
    EXPECT_EQ(VideoDevice::open(devices, folder / "video9").error(),
              std::errc::no_such_file_or_directory);
}

TEST(VideoDevices, ClosesTheDeviceWhenItGoes) {
    test_support::TempFolder folder("veltrano-video-test");
    std::ofstream(folder / "video0") << "";
    // Counting passes every call on to the real devices and records each handle it is asked to
    // close, which shows how many closes the VideoDevice destructors make.
    struct Counting final : VideoDevices {
        std::shared_ptr<VideoDevices> system;
        std::vector<int> closed;
        std::vector<std::filesystem::path> list() override { return system->list(); }
        Result<int, std::error_code> open(const std::filesystem::path& node) override {
            return system->open(node);
        }
        Result<VideoDeviceStatus, std::error_code> status(int h) override {
            return system->status(h);
        }
        Result<VideoCapability, std::error_code> capability(int h) override {
            return system->capability(h);
        }
        Result<VideoFormat, std::error_code> capture_format(int h) override {
            return system->capture_format(h);
        }
        Result<std::size_t, std::error_code> read(int h, std::span<std::uint8_t> into) override {
            return system->read(h, into);
        }
        void close(int h) override {
            closed.push_back(h);
            system->close(h);
        }
    };
    auto counting = std::make_shared<Counting>();
    counting->system = system_video_devices(folder.path());
    {
        auto device = VideoDevice::open(counting, folder / "video0");
        ASSERT_TRUE(device);
        const auto moved = std::move(*device);  // the moved-from one closes nothing
        // No close happens before the scope ends.
        EXPECT_TRUE(counting->closed.empty());
    }
    // Two objects were destroyed at the end of the scope, the moved-from one and `moved`, yet
    // exactly one close was made.
    ASSERT_EQ(counting->closed.size(), 1u);
    // The descriptor was really closed, not only counted.
    EXPECT_EQ(::fcntl(counting->closed[0], F_GETFD), -1);
}

}  // namespace
}  // namespace veltrano::platform
