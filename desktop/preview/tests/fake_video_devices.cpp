/*
 * Implements the platform's video device calls over devices that tests describe in memory, and
 * builds test frames for them. Devices sit in a vector, and open hands out integer handles mapped
 * to node paths. Each later call looks the device up again by that path, so a device removed while
 * open yields ENODEV. Every call is logged as "<call> <node>". Frames are written sample by sample
 * into NV12, YU12 or YUYV buffers.
 */
#include "fake_video_devices.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "expected.hpp"

namespace veltrano::preview::test_support {

FakeVideoDevice& FakeVideoDevices::add(FakeVideoDevice device) {
    devices_.push_back(std::move(device));
    return devices_.back();
}

FakeVideoDevice& FakeVideoDevices::device(const std::filesystem::path& node) {
    for (auto& device : devices_) {
        if (device.node == node)
            return device;
    }
    // A path that no device has throws out_of_range.
    throw std::out_of_range("no stand-in device " + node.string());
}

void FakeVideoDevices::remove(const std::filesystem::path& node) {
    // Handles already open on the node stay in handles_, so their later calls find no device and
    // fail.
    std::erase_if(devices_, [&](const FakeVideoDevice& device) { return device.node == node; });
}

int FakeVideoDevices::count(std::string_view call, const std::filesystem::path& node) const {
    // Counts exact log entries, so count("read", "/dev/video0") matches only "read /dev/video0";
    // the bare "list" entry never matches.
    const std::string wanted = std::string(call) + " " + node.string();
    return static_cast<int>(std::count(calls_.begin(), calls_.end(), wanted));
}

std::vector<std::filesystem::path> FakeVideoDevices::list() {
    calls_.push_back("list");
    std::vector<std::filesystem::path> nodes;
    for (const auto& device : devices_)
        nodes.push_back(device.node);
    return nodes;
}

Result<int, std::error_code> FakeVideoDevices::open(const std::filesystem::path& node) {
    calls_.push_back("open " + node.string());
    for (const auto& device : devices_) {
        if (device.node != node)
            continue;
        // A failing open assigns no handle and leaves next_handle_ unchanged.
        if (device.open_error)
            return Error{device.open_error};
        // Handles start at 3 and only grow, so a closed handle is never reused: two opens give 3,
        // then 4.
        handles_[next_handle_] = node;
        return next_handle_++;
    }
    // The attempt is still logged even though no device has this node.
    return Error{std::make_error_code(std::errc::no_such_file_or_directory)};
}

FakeVideoDevice* FakeVideoDevices::find(int handle) {
    const auto open = handles_.find(handle);
    // An unknown or closed handle throws before anything is logged.
    if (open == handles_.end())
        throw std::logic_error("a call on a handle that is not open");
    for (auto& device : devices_) {
        if (device.node == open->second)
            return &device;
    }
    // The handle is still open, but its device was removed; callers turn this into ENODEV.
    return nullptr;
}

FakeVideoDevice* FakeVideoDevices::on(int handle, std::string_view call) {
    auto* device = find(handle);
    // The path comes from handles_, so the call is logged even when the device is gone.
    calls_.push_back(std::string(call) + " " + handles_.at(handle).string());
    return device;
}

Result<platform::VideoDeviceStatus, std::error_code> FakeVideoDevices::status(int handle) {
    const auto* device = on(handle, "status");
    if (device == nullptr)
        return Error{std::make_error_code(std::errc::no_such_device)};
    return device->status;
}

Result<platform::VideoCapability, std::error_code> FakeVideoDevices::capability(int handle) {
    const auto* device = on(handle, "capability");
    if (device == nullptr)
        return Error{std::make_error_code(std::errc::no_such_device)};
    return device->capability;
}

Result<platform::VideoFormat, std::error_code> FakeVideoDevices::capture_format(int handle) {
    // Logged as "format", which is the name that count must be given.
    const auto* device = on(handle, "format");
    if (device == nullptr)
        return Error{std::make_error_code(std::errc::no_such_device)};
    if (device->format_error)
        return Error{device->format_error};
    return device->format;
}

Result<std::size_t, std::error_code> FakeVideoDevices::read(int handle,
                                                            std::span<std::uint8_t> into) {
    auto* device = on(handle, "read");
    if (device != nullptr && device->during_read) {
        // A copy: the call may remove the device, and its function with it.
        const auto during_read = device->during_read;
        during_read(*device);
        // Looking the device up again by path also covers a hook that added or removed devices and
        // so shifted elements in devices_.
        device = find(handle);  // the device may be gone now
    }
    if (device == nullptr)
        return Error{std::make_error_code(std::errc::no_such_device)};
    if (device->read_error)
        return Error{device->read_error};
    // An empty queue fails with EAGAIN and consumes nothing.
    if (device->frames.empty())
        return Error{std::make_error_code(std::errc::resource_unavailable_try_again)};
    // As the loopback device does: the frame, cut to the reader's buffer.
    const std::string frame = std::move(device->frames.front());
    device->frames.pop_front();
    // A 100-byte frame read into a 64-byte buffer returns 64, and its last 36 bytes are dropped.
    const std::size_t count = std::min(frame.size(), into.size());
    std::memcpy(into.data(), frame.data(), count);
    return count;
}

void FakeVideoDevices::close(int handle) {
    // at() throws for a handle that is not open, so closing a handle twice throws.
    calls_.push_back("close " + handles_.at(handle).string());
    handles_.erase(handle);
}

platform::VideoFormat video_format(PixelLayout pixels, std::uint32_t width, std::uint32_t height) {
    // The minimum stride means lines carry no padding.
    const FrameLayout layout{pixels, width, height, minimum_stride(pixels, width)};
    // Any layout other than NV12 or YU12 maps to YUYV.
    const std::uint32_t fourcc = pixels == PixelLayout::nv12   ? platform::pixel_format_nv12
                                 : pixels == PixelLayout::yu12 ? platform::pixel_format_yu12
                                                               : platform::pixel_format_yuyv;
    return {width, height, fourcc, static_cast<std::uint32_t>(layout.stride),
            static_cast<std::uint32_t>(frame_bytes(layout))};
}

TestFrame::TestFrame(const FrameLayout& layout, Yuv colour)
    : layout_(layout), bytes_(frame_bytes(layout), static_cast<char>(0xEE)) {
    for (std::uint32_t y = 0; y < layout.height; ++y) {
        for (std::uint32_t x = 0; x < layout.width; ++x)
            set_pixel(x, y, colour);
    }
}

void TestFrame::set_pixel(std::uint32_t x, std::uint32_t y, Yuv colour) {
    const std::uint64_t stride = layout_.stride;
    // The luma plane fills the first stride × height bytes, and chroma follows it.
    const std::uint64_t plane = stride * layout_.height;
    const auto put = [&](std::uint64_t at, std::uint8_t value) {
        // at() throws out_of_range if a coordinate reaches past the buffer.
        bytes_.at(at) = static_cast<char>(value);
    };
    switch (layout_.pixels) {
        case PixelLayout::nv12: {
            put(y * stride + x, colour.y);
            // NV12 with stride 8, height 4, pixel (3,2): pair = 32 + 1·8 + 2 = 42, so Cb goes to
            // 42 and Cr to 43.
            const std::uint64_t pair = plane + (y / 2) * stride + (x & ~1u);
            put(pair, colour.cb);
            put(pair + 1, colour.cr);
            break;
        }
        case PixelLayout::yu12: {
            put(y * stride + x, colour.y);
            // YU12 with stride 8, height 4, pixel (3,2): chroma_stride 4, Cb at 32 + 4 + 1 = 37,
            // Cr one chroma plane later at 37 + 8 = 45.
            const std::uint64_t chroma_stride = stride / 2;
            const std::uint64_t at = plane + (y / 2) * chroma_stride + x / 2;
            put(at, colour.cb);
            put(at + chroma_stride * (layout_.height / 2), colour.cr);
            break;
        }
        case PixelLayout::yuyv: {
            // YUYV packs each pixel pair as Y0 Cb Y1 Cr. For x = 3, y = 0: group 4, Cb at 5, Y at
            // 6, Cr at 7.
            const std::uint64_t group = y * stride + 2 * std::uint64_t{x & ~1u};
            put(group + 2 * std::uint64_t{x & 1u}, colour.y);
            put(group + 1, colour.cb);
            put(group + 3, colour.cr);
            break;
        }
    }
}

}  // namespace veltrano::preview::test_support
