#pragma once

// The two sources the application owns in OBS's program scene: the camera
// input and the scoreboard browser source. Each routine is a fixed sequence
// of requests on a session its caller holds; the layout lives only in OBS.

#include <cstdint>
#include <string>
#include <string_view>

#include "obs/obs_camera.hpp"
#include "obs/obs_session.hpp"

namespace veltrano {

// Names and kinds compared byte for byte: they are OBS's contract.
inline constexpr std::string_view camera_input_name = "Veltrano \xE2\x80\x94 camera";
inline constexpr std::string_view scoreboard_input_name = "Veltrano \xE2\x80\x94 scoreboard";
inline constexpr std::string_view scoreboard_input_kind = "browser_source";
// What shows the overlay on an OBS without a browser source.
inline constexpr std::string_view overlay_image_kind = "image_source";

// Why an OBS without a browser source shows no scoreboard; the broadcast
// workspace says it in one line.
inline constexpr std::string_view overlay_unavailable_message =
    "This OBS cannot show the scoreboard overlay: it has no Browser Source.";

enum class CameraFraming : std::uint8_t {
    fit,   // the whole picture inside the canvas
    fill,  // the picture covers the canvas, its edges cropped
};

std::string_view camera_framing_name(CameraFraming framing);
void write(std::string& out, CameraFraming framing);

struct CameraItem {
    std::string scene;
    bjson::value item_id;  // as OBS gave it, sent back unchanged
};

// Makes sure the camera input exists with an item in the program scene,
// without changing how an existing one looks.
net::awaitable<Result<CameraItem>> prepare_camera_source(ObsConnection& session);
// Fill when any camera item of the program scene uses the outer bounds.
net::awaitable<Result<CameraFraming>> find_camera_scene_item(ObsConnection& session);
net::awaitable<Result<void>> apply_camera_framing(ObsConnection& session, std::string_view scene,
                                                  const bjson::value& item_id,
                                                  std::string_view overlay_url,
                                                  CameraFraming framing,
                                                  const ObsContext* context = nullptr);
// Puts the scoreboard on top of the program scene with the current link and
// canvas size. An OBS without a browser source goes on without it: the step
// succeeds and the session keeps the reason (`ObsConnection::overlay`).
// With `context`'s pictures an image source shows a drawn picture of the
// overlay page instead.
net::awaitable<Result<void>> install_scoreboard_overlay(ObsConnection& session,
                                                        std::string_view overlay_url,
                                                        const ObsContext* context = nullptr);
// For an OBS on air, which is left as it is: when its scoreboard is an image
// source showing the overlay picture, the picture is drawn again so it does
// not stay as an earlier run left it. Only reads are sent to OBS; a failure
// leaves the overlay undrawn. True when it is drawn.
net::awaitable<bool> keep_overlay_picture_current(ObsConnection& session,
                                                  std::string_view overlay_url,
                                                  const ObsContext* context);
net::awaitable<Result<std::string>> obs_record_directory(ObsConnection& session);

// The first object of `list` whose `name_key` is a text equal to `name`.
const bjson::object* find_named(const bjson::array* list, std::string_view name_key,
                                std::string_view name);

}  // namespace veltrano
