#include "device_frames.hpp"

#include <cerrno>
#include <functional>

#include "expected.hpp"

namespace veltrano::preview {

namespace {

// A line may carry padding for alignment, never a page or more of it.
constexpr std::uint64_t max_line_padding = 4096;

// A device of this account or the system's: another account's device is
// never read. Only video4linux character devices are asked anything.
bool trusted_device(const platform::VideoDevice& device) {
    const auto status = device.status();
    return status && status->character_device && status->major == platform::video_device_major &&
           (status->owner == 0 || status->owner == platform::effective_user());
}

// The first trusted device with the virtual camera's label whose
// capabilities pass `wanted`.
std::optional<platform::VideoDevice> find_camera(
    const std::shared_ptr<platform::VideoDevices>& devices,
    const std::function<bool(const platform::VideoCapability&)>& wanted) {
    for (const auto& node : devices->list()) {
        auto device = platform::VideoDevice::open(devices, node);
        if (!device || !trusted_device(*device))
            continue;
        const auto capability = device->capability();
        if (capability && capability->card == virtual_camera_label && wanted(*capability))
            return std::move(*device);
    }
    return std::nullopt;
}

// The device OBS writes: the first candidate it switched to capture, which
// is read only if trusted; when it switched none, the device with OBS's label.
std::optional<platform::VideoDevice> find_written(
    const std::shared_ptr<platform::VideoDevices>& devices,
    const std::vector<std::filesystem::path>& candidates) {
    for (const auto& node : candidates) {
        auto device = platform::VideoDevice::open(devices, node);
        if (!device)
            continue;
        const auto capability = device->capability();
        if (!capability || !capability->capture)
            continue;  // OBS did not take it: it still waits for a writer
        if (trusted_device(*device) && capability->read_write)
            return std::move(*device);
        return std::nullopt;  // OBS's device, but not one this reader reads
    }
    return find_camera(devices, [](const platform::VideoCapability& can) {
        return can.capture && can.read_write;
    });
}

bool gone(const std::error_code& error) {
    return error == std::errc::no_such_device || error == std::errc::no_such_device_or_address;
}

}  // namespace

Result<FrameLayout> device_frame_layout(const platform::VideoFormat& format) {
    FrameLayout layout;
    switch (format.pixel_format) {
        case platform::pixel_format_nv12:
            layout.pixels = PixelLayout::nv12;
            break;
        case platform::pixel_format_yu12:
            layout.pixels = PixelLayout::yu12;
            break;
        case platform::pixel_format_yuyv:
            layout.pixels = PixelLayout::yuyv;
            break;
        default:
            return Error{unsupported_video_size_message};
    }
    if (!supported_frame_side(format.width) || !supported_frame_side(format.height))
        return Error{unsupported_video_size_message};
    layout.width = format.width;
    layout.height = format.height;

    const std::uint64_t minimum = minimum_stride(layout.pixels, layout.width);
    // A driver that leaves the line length out packs its lines.
    layout.stride = format.bytes_per_line == 0 ? minimum : format.bytes_per_line;
    if (layout.stride < minimum || layout.stride - minimum >= max_line_padding ||
        (layout.pixels == PixelLayout::yu12 && layout.stride % 2 != 0))
        return Error{invalid_video_buffer_message};
    if (frame_bytes(layout) > format.size_image)
        return Error{invalid_video_buffer_message};
    return layout;
}

Result<std::string> read_device_frame(CameraDevice& camera) {
    if (!camera.device_) {
        camera.device_ = find_written(camera.devices_, camera.candidates_);
        if (!camera.device_)
            return std::string();  // the camera writes no device yet
    }
    // Forgets the device; the next read looks for it again.
    const auto lose = [&](const std::error_code& error) -> Result<std::string> {
        camera.device_.reset();
        camera.buffer_.reset();
        if (gone(error))
            return Error{frame_unavailable_message};
        return std::string();  // no longer offering frames: the camera stopped
    };

    const auto format = camera.device_->capture_format();
    if (!format)
        return lose(format.error());
    const auto layout = device_frame_layout(*format);
    if (!layout)
        return Error{layout.error()};

    // The whole frame, as the format says it is, before anything is converted.
    const std::uint64_t size = frame_bytes(*layout);
    const std::span<std::uint8_t> frame = camera.buffer_.hold(static_cast<std::size_t>(size));
    const auto got = camera.device_->read(frame);
    if (!got) {
        if (got.error() == std::errc::resource_unavailable_try_again ||
            got.error() == std::errc::interrupted)
            return std::string();  // no new frame since the last read
        camera.device_.reset();
        camera.buffer_.reset();
        return Error{frame_unavailable_message};  // gone or failing mid-read
    }
    if (*got < size)
        return std::string();  // not a whole frame of this format
    // The writer may have changed the format while the frame was read.
    const auto after = camera.device_->capture_format();
    if (!after)
        return lose(after.error());
    if (*after != *format)
        return std::string();
    return convert_frame(*layout, frame, camera.sequence_++);
}

std::vector<std::filesystem::path> virtual_camera_candidates(
    const std::shared_ptr<platform::VideoDevices>& devices) {
    std::vector<std::filesystem::path> candidates;
    for (const auto& node : devices->list()) {
        auto device = platform::VideoDevice::open(devices, node);
        if (!device)
            continue;
        const auto status = device->status();
        if (!status || !status->character_device || status->major != platform::video_device_major)
            continue;
        // A node that offers no output refuses a writer's format, so OBS
        // passes it by.
        const auto capability = device->capability();
        if (capability && capability->output)
            candidates.push_back(node);
    }
    return candidates;
}

bool virtual_camera_writing(const std::shared_ptr<platform::VideoDevices>& devices) {
    return find_camera(
               devices,
               [](const platform::VideoCapability& can) { return can.capture && !can.output; })
        .has_value();
}

}  // namespace veltrano::preview
