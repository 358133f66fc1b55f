#pragma once

// A stand-in for the kernel's video devices that speaks the same calls as
// platform::VideoDevices: devices that tests describe (owner, label,
// capabilities, format), frames handed over one per read, failures on any
// call, a device that vanishes, and a record of every call made. Also
// frames of each pixel layout in one colour or with chosen pixels.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "expected.hpp"
#include "frame_conversion.hpp"
#include "platform/video_device.hpp"
#include "virtual_camera_writer.hpp"

namespace veltrano::preview::test_support {

struct FakeVideoDevice {
    std::filesystem::path node;
    platform::VideoDeviceStatus status{true, platform::video_device_major,
                                       platform::effective_user()};
    // A loopback device with the virtual camera's label that a writer streams into.
    platform::VideoCapability capability{"v4l2 loopback", "OBS Virtual Camera", true, false, true};
    platform::VideoFormat format;
    // Handed over one per read; a read with none left fails with EAGAIN.
    std::deque<std::string> frames;
    std::error_code open_error;
    std::error_code format_error;
    std::error_code read_error;
    // Runs inside a read, before the frame is handed over (a writer that
    // changes the format, or a device that goes).
    std::function<void(FakeVideoDevice&)> during_read;
};

class FakeVideoDevices final : public platform::VideoDevices {
  public:
    FakeVideoDevice& add(FakeVideoDevice device);
    FakeVideoDevice& device(const std::filesystem::path& node);
    // The device leaves the list; calls on handles open on it fail with ENODEV.
    void remove(const std::filesystem::path& node);

    // Every call, in order: "open /dev/video0", "status /dev/video0", ...
    const std::vector<std::string>& calls() const { return calls_; }
    void clear_calls() { calls_.clear(); }
    // The calls of one kind ("read", "capability", ...) made on `node`.
    int count(std::string_view call, const std::filesystem::path& node) const;
    int open_handles() const { return static_cast<int>(handles_.size()); }

    std::vector<std::filesystem::path> list() override;
    Result<int, std::error_code> open(const std::filesystem::path& node) override;
    Result<platform::VideoDeviceStatus, std::error_code> status(int handle) override;
    Result<platform::VideoCapability, std::error_code> capability(int handle) override;
    Result<platform::VideoFormat, std::error_code> capture_format(int handle) override;
    Result<std::size_t, std::error_code> read(int handle, std::span<std::uint8_t> into) override;
    void close(int handle) override;

  private:
    // The device behind an open handle, or null once it vanished.
    FakeVideoDevice* find(int handle);
    // The same, recording the call.
    FakeVideoDevice* on(int handle, std::string_view call);

    std::vector<FakeVideoDevice> devices_;
    std::map<int, std::filesystem::path> handles_;
    int next_handle_ = 3;
    std::vector<std::string> calls_;
};

// The device format of `layout` with packed lines, as v4l2loopback reports it.
platform::VideoFormat video_format(PixelLayout pixels, std::uint32_t width, std::uint32_t height);

// A frame of `layout` in one colour; padding bytes at the end of each line
// hold 0xEE, which no sample may take.
class TestFrame {
  public:
    TestFrame(const FrameLayout& layout, Yuv colour);

    // Sets the luma of one pixel and the chroma of its block (2 x 2, or 2 x 1 for yuyv).
    void set_pixel(std::uint32_t x, std::uint32_t y, Yuv colour);
    const std::string& bytes() const { return bytes_; }

  private:
    FrameLayout layout_;
    std::string bytes_;
};

}  // namespace veltrano::preview::test_support
