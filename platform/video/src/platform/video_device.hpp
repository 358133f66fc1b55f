#pragma once

// Video devices (V4L2) as the live preview reads them: the device nodes, one
// device opened read-only and non-blocking, who owns it, what it can do, the
// format of its frames, and reading one frame. Everything that reaches a
// device goes through `VideoDevices`; `system_video_devices` is the kernel's,
// tests give a stand-in that answers the same calls.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "expected.hpp"

namespace veltrano::platform {

// The character devices of video4linux.
inline constexpr std::uint32_t video_device_major = 81;

// Pixel formats (V4L2 four-character codes).
constexpr std::uint32_t fourcc(char a, char b, char c, char d) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(a)) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(d)) << 24;
}
inline constexpr std::uint32_t pixel_format_yuyv = fourcc('Y', 'U', 'Y', 'V');
inline constexpr std::uint32_t pixel_format_nv12 = fourcc('N', 'V', '1', '2');
inline constexpr std::uint32_t pixel_format_yu12 = fourcc('Y', 'U', '1', '2');

// What fstat tells of an open device node.
struct VideoDeviceStatus {
    bool character_device = false;
    std::uint32_t major = 0;
    std::uint32_t owner = 0;  // user id
};

// What VIDIOC_QUERYCAP tells: the driver's and the card's names, and what
// the device offers now (its own capabilities where the driver gives them).
struct VideoCapability {
    std::string driver;
    std::string card;
    bool capture = false;     // frames can be taken from it
    bool output = false;      // frames can be given to it
    bool read_write = false;  // read() works
};

// The capture format (VIDIOC_G_FMT, single-planar): what each frame is.
struct VideoFormat {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t pixel_format = 0;
    std::uint32_t bytes_per_line = 0;
    std::uint32_t size_image = 0;
    friend bool operator==(const VideoFormat&, const VideoFormat&) = default;
};

// The calls that reach video devices. A handle stands for one open device.
class VideoDevices {
  public:
    virtual ~VideoDevices() = default;

    // The device nodes "video<N>" of the device folder, in number order.
    virtual std::vector<std::filesystem::path> list() = 0;
    // Opens a node read-only, non-blocking and close-on-exec; the handle.
    virtual Result<int, std::error_code> open(const std::filesystem::path& node) = 0;
    virtual Result<VideoDeviceStatus, std::error_code> status(int handle) = 0;
    virtual Result<VideoCapability, std::error_code> capability(int handle) = 0;
    virtual Result<VideoFormat, std::error_code> capture_format(int handle) = 0;
    // One read of at most `into.size()` bytes: the device hands over one
    // frame, or fails with EAGAIN when it has no new one.
    virtual Result<std::size_t, std::error_code> read(int handle, std::span<std::uint8_t> into) = 0;
    virtual void close(int handle) = 0;
};

// One open device, closed when it goes out of scope.
class VideoDevice {
  public:
    VideoDevice(const VideoDevice&) = delete;
    VideoDevice& operator=(const VideoDevice&) = delete;
    VideoDevice(VideoDevice&& other) noexcept
        : devices_(std::move(other.devices_)), handle_(std::exchange(other.handle_, -1)) {}
    VideoDevice& operator=(VideoDevice&& other) noexcept;
    ~VideoDevice();

    static Result<VideoDevice, std::error_code> open(std::shared_ptr<VideoDevices> devices,
                                                     const std::filesystem::path& node);

    Result<VideoDeviceStatus, std::error_code> status() const { return devices_->status(handle_); }
    Result<VideoCapability, std::error_code> capability() const {
        return devices_->capability(handle_);
    }
    Result<VideoFormat, std::error_code> capture_format() const {
        return devices_->capture_format(handle_);
    }
    Result<std::size_t, std::error_code> read(std::span<std::uint8_t> into) const {
        return devices_->read(handle_, into);
    }

  private:
    VideoDevice(std::shared_ptr<VideoDevices> devices, int handle)
        : devices_(std::move(devices)), handle_(handle) {}

    std::shared_ptr<VideoDevices> devices_;
    int handle_ = -1;
};

// The kernel's video devices, found in `folder`.
std::shared_ptr<VideoDevices> system_video_devices(std::filesystem::path folder = "/dev");

// The effective user id of this process, the owner that a device of this
// account has.
std::uint32_t effective_user();

}  // namespace veltrano::platform
