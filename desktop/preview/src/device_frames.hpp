#pragma once

// The live preview's frame reader on Linux. OBS's virtual camera writes its
// frames into a video loopback device (v4l2loopback), which offers frames for
// capture while OBS writes. OBS 29 takes the first video node, in number
// order, that accepts it as a writer, whatever the node's label: so the
// reader notes, before the camera starts, the nodes that take a writer, in
// that order, and then reads the first of them that OBS switched to capture;
// when none did, the device labelled "OBS Virtual Camera". It reads the format
// the device reports and one frame at a time, and converts it to the
// `PreviewFrame` the page draws (see frame_conversion.hpp). Every call to the
// device goes through platform::VideoDevices.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "expected.hpp"
#include "frame_conversion.hpp"
#include "platform/video_device.hpp"

namespace veltrano::preview {

// The card label OBS gives its virtual camera's device when it loads the module.
inline constexpr std::string_view virtual_camera_label = "OBS Virtual Camera";

// The frames' layout of a device format, or the sentence for a format the
// reader cannot take (pixel format or size: "OBS returned an unsupported
// video size."; line length or image size: "OBS returned an invalid video
// buffer.").
Result<FrameLayout> device_frame_layout(const platform::VideoFormat& format);

// The virtual camera's device as one preview session reads it: found on the
// first read and kept open, since the device hands each opener only the
// frames that opener has not read yet.
class CameraDevice {
  public:
    // `candidates`: the nodes that OBS may write, in the order it tries them
    // (`virtual_camera_candidates` before the camera started).
    explicit CameraDevice(std::shared_ptr<platform::VideoDevices> devices,
                          std::vector<std::filesystem::path> candidates = {})
        : devices_(std::move(devices)), candidates_(std::move(candidates)) {}

    bool is_open() const { return device_.has_value(); }

  private:
    friend Result<std::string> read_device_frame(CameraDevice& camera);

    std::shared_ptr<platform::VideoDevices> devices_;
    std::vector<std::filesystem::path> candidates_;
    std::optional<platform::VideoDevice> device_;
    // Counts the frames read, as the page tells new frames from old by it.
    std::uint32_t sequence_ = 0;
    FrameBuffer buffer_;
};

// The `PreviewFrame` of the next new frame (empty when the camera writes no
// device yet or has no new frame), or the sentence for the page. Never waits:
// the device is read without blocking.
Result<std::string> read_device_frame(CameraDevice& camera);

// The video nodes that take a writer now, in number order: those OBS 29's
// virtual camera tries, in the order it tries them, when it starts.
std::vector<std::filesystem::path> virtual_camera_candidates(
    const std::shared_ptr<platform::VideoDevices>& devices);

// Whether a virtual camera writes into its device now: a device with the
// label that has switched to capture alone, as a loopback device that offers
// capture only to its readers does once a writer streams. Used before the
// session starts OBS's camera, when any writer is another program's.
bool virtual_camera_writing(const std::shared_ptr<platform::VideoDevices>& devices);

}  // namespace veltrano::preview
