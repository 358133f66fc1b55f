#pragma once

// The camera as OBS's video4linux input understands it: the input kind, the
// settings written to it and how its packed resolution values read as the
// "WxH" texts the page shows. Pure: no requests, no state.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "obs/obs_net.hpp"

namespace veltrano {

inline constexpr std::string_view camera_input_kind = "v4l2_input";
// The list property naming the capture devices; its values are device paths.
inline constexpr std::string_view camera_device_property = "device_id";
// The list property of the chosen device's frame sizes, as packed values.
inline constexpr std::string_view camera_resolution_property = "resolution";

// One frame size a camera offers: the page's text and OBS's packed value.
struct CameraResolution {
    std::string text;     // "1280x720"
    std::int64_t packed;  // width << 16 | height

    bool operator==(const CameraResolution&) const = default;
};

// The "WxH" text of a packed frame size: a positive 32-bit integer whose
// width and height halves are both above 0. Anything else (OBS's -1 for "the
// device's own", a text, a fraction) has none.
std::optional<std::string> camera_resolution_text(const bjson::value& packed);

// Settings of a newly created camera input: no device yet.
bjson::object camera_creation_settings();
// Settings that select `device` (empty: none, which releases the device) with
// the device's own input, format, frame size and rate.
bjson::object camera_device_settings(std::string_view device);
// Settings that select a frame size (none: the device's own) at the device's
// own rate for it.
bjson::object camera_resolution_settings(std::optional<std::int64_t> packed);

// The device the input's settings select; empty when none.
std::string selected_camera_device(const bjson::value& settings);
// The frame size the input's settings select as "WxH"; empty for the
// device's own.
std::string selected_camera_resolution(const bjson::value& settings);

}  // namespace veltrano
