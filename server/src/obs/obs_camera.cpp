#include "obs/obs_camera.hpp"

#include <limits>

#include <fmt/format.h>

#include "obs/obs_json.hpp"

namespace veltrano {

namespace {

// OBS's "leave unchanged": the device decides.
constexpr std::int64_t device_default = -1;

// The per-device choices that a new device must not inherit from the old
// one: an input index or format the new device lacks stops the capture.
constexpr std::string_view device_format_keys[] = {"input",     "pixelformat", "standard",
                                                   "dv_timing", "resolution",  "framerate"};

}  // namespace

std::optional<std::string> camera_resolution_text(const bjson::value& packed) {
    std::int64_t value = 0;
    if (packed.is_int64())
        value = packed.get_int64();
    else if (packed.is_uint64() &&
             packed.get_uint64() <=
                 static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        value = static_cast<std::int64_t>(packed.get_uint64());
    else
        return std::nullopt;
    // OBS packs into a C int: only positive 32-bit values are frame sizes.
    if (value <= 0 || value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    const std::int64_t width = value >> 16;
    const std::int64_t height = value & 0xFFFF;
    if (width == 0 || height == 0)
        return std::nullopt;
    return fmt::format("{}x{}", width, height);
}

bjson::object camera_creation_settings() {
    bjson::object settings;
    settings[camera_device_property] = "";
    return settings;
}

bjson::object camera_device_settings(std::string_view device) {
    bjson::object settings;
    settings[camera_device_property] = device;
    for (const auto key : device_format_keys)
        settings[key] = device_default;
    return settings;
}

bjson::object camera_resolution_settings(std::optional<std::int64_t> packed) {
    bjson::object settings;
    settings[camera_resolution_property] = packed.value_or(device_default);
    // A rate chosen for another frame size may not exist for this one.
    settings["framerate"] = device_default;
    return settings;
}

std::string selected_camera_device(const bjson::value& settings) {
    const auto* device = obs_text(settings, camera_device_property);
    return device == nullptr ? std::string() : std::string(*device);
}

std::string selected_camera_resolution(const bjson::value& settings) {
    const auto* packed = obs_member(settings, camera_resolution_property);
    if (packed == nullptr)
        return {};
    return camera_resolution_text(*packed).value_or(std::string());
}

}  // namespace veltrano
