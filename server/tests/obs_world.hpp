#pragma once

// A small OBS scene collection scripted into the fake: a program scene
// "Main" on a 1920x1080 canvas, optionally holding the camera and the
// scoreboard, with device lists. Expected request lines are written with
// @CAM, @SB and @URL for the two source names and the overlay link.

#include <string>
#include <vector>

#include "obs/obs_sources.hpp"
#include "obs_fake.hpp"

namespace veltrano::testing {

inline const std::string overlay_url = "http://127.0.0.1:3210/overlay#token=abc";

inline std::string expand(std::string line) {
    const std::vector<std::pair<std::string, std::string>> names{
        {"@CAM", std::string(camera_input_name)},
        {"@SB", std::string(scoreboard_input_name)},
        {"@URL", overlay_url},
    };
    for (const auto& [from, to] : names) {
        for (auto at = line.find(from); at != std::string::npos;
             at = line.find(from, at + to.size()))
            line.replace(at, from.size(), to);
    }
    return line;
}

inline std::vector<std::string> expand(std::vector<std::string> lines) {
    for (auto& line : lines)
        line = expand(line);
    return lines;
}

struct World {
    bool camera = false;           // the camera input exists
    bool camera_item = false;      // ... with an item in "Main" (id 3)
    bool camera_fill = false;      // ... framed as fill
    bool scoreboard = false;       // the browser source exists
    bool scoreboard_item = false;  // ... with an item in "Main" (id 4)
    // As the video4linux input keeps them once a device is chosen.
    bjson::object camera_settings{{"device_id", "/dev/video0"}, {"resolution", -1}};
};

inline bjson::value scene_items_of(const World& w) {
    bjson::array items{
        bjson::object{{"sourceName", "Background"}, {"sceneItemId", 1}, {"sceneItemIndex", 0}}};
    if (w.camera_item) {
        items.push_back(bjson::object{
            {"sourceName", camera_input_name},
            {"sceneItemId", 3},
            {"sceneItemTransform",
             bjson::object{{"boundsType", w.camera_fill ? "OBS_BOUNDS_SCALE_OUTER"
                                                        : "OBS_BOUNDS_SCALE_INNER"}}}});
    }
    if (w.scoreboard_item)
        items.push_back(bjson::object{{"sourceName", scoreboard_input_name}, {"sceneItemId", 4}});
    return bjson::object{{"sceneItems", std::move(items)}};
}

inline void script(FakeObs& obs, const World& w) {
    obs.reply("GetCurrentProgramScene", answer(program_scene("Main")));
    bjson::array inputs{
        bjson::object{{"inputName", "Mic/Aux"}, {"inputKind", "pulse_input_capture"}}};
    if (w.camera)
        inputs.push_back(
            bjson::object{{"inputName", camera_input_name}, {"inputKind", "v4l2_input"}});
    if (w.scoreboard)
        inputs.push_back(
            bjson::object{{"inputName", scoreboard_input_name}, {"inputKind", "browser_source"}});
    obs.reply("GetInputList", answer(bjson::object{{"inputs", std::move(inputs)}}));
    obs.reply("GetSceneItemList", answer(scene_items_of(w)));
    obs.reply("GetVideoSettings", answer(bjson::object{{"baseWidth", 1920},
                                                       {"baseHeight", 1080},
                                                       {"outputWidth", 1280},
                                                       {"outputHeight", 720},
                                                       {"fpsNumerator", 60},
                                                       {"fpsDenominator", 1}}));
    obs.reply("CreateInput", answer(bjson::object{{"inputUuid", "a-uuid"}, {"sceneItemId", 7}}));
    obs.reply("CreateSceneItem", answer(bjson::object{{"sceneItemId", 9}}));
    obs.reply("GetInputSettings", answer(bjson::object{{"inputKind", "v4l2_input"},
                                                       {"inputSettings", w.camera_settings}}));
}

// Answers the property lists: cameras by default, or the given items.
inline void script_property_items(FakeObs& obs, bjson::array items) {
    obs.reply("GetInputPropertiesListPropertyItems",
              answer(bjson::object{{"propertyItems", std::move(items)}}));
}

inline bjson::object item(std::string_view name, std::string_view value, bool enabled = true) {
    return bjson::object{{"itemName", name}, {"itemValue", value}, {"itemEnabled", enabled}};
}

// A frame size as the video4linux input lists it: "WxH" with the packed value.
inline bjson::object size_item(int width, int height, bool enabled = true) {
    return bjson::object{{"itemName", std::to_string(width) + "x" + std::to_string(height)},
                         {"itemValue", (std::int64_t{width} << 16) | height},
                         {"itemEnabled", enabled}};
}

// The video4linux input's device list: "card (bus)" names, device paths.
inline bjson::array v4l2_cameras() {
    return bjson::array{item("HD Webcam (usb-0000:00:14.0-1)", "/dev/video0"),
                        item("OBS Virtual Camera (platform:v4l2loopback-000)", "/dev/video9"),
                        item("Capture (usb-0000:00:14.0-2)", "/dev/video2")};
}

// The transforms as OBS receives them.
inline const std::string camera_fit_transform =
    R"({"alignment":5,"boundsAlignment":0,"boundsHeight":1080,"boundsType":"OBS_BOUNDS_SCALE_INNER","boundsWidth":1920,"cropBottom":0,"cropLeft":0,"cropRight":0,"cropToBounds":false,"cropTop":0,"positionX":0,"positionY":0,"rotation":0,"scaleX":1,"scaleY":1})";
inline const std::string camera_fill_transform =
    R"({"alignment":5,"boundsAlignment":0,"boundsHeight":1080,"boundsType":"OBS_BOUNDS_SCALE_OUTER","boundsWidth":1920,"cropBottom":0,"cropLeft":0,"cropRight":0,"cropToBounds":true,"cropTop":0,"positionX":0,"positionY":0,"rotation":0,"scaleX":1,"scaleY":1})";
inline const std::string scoreboard_transform =
    R"({"alignment":5,"boundsType":"OBS_BOUNDS_NONE","cropBottom":0,"cropLeft":0,"cropRight":0,"cropTop":0,"positionX":0,"positionY":0,"rotation":0,"scaleX":1,"scaleY":1})";

// install_scoreboard_overlay on a scene whose scoreboard input and item exist
// (item 4, the scene listing `count` items).
inline std::vector<std::string> overlay_update_steps(int count) {
    return {
        "GetCurrentProgramScene {}",
        "GetVideoSettings {}",
        "GetInputList {}",
        R"(SetInputSettings {"inputName":"@SB","inputSettings":{"height":1080,"restart_when_active":false,"shutdown":false,"url":"@URL","width":1920},"overlay":true})",
        R"(GetSceneItemList {"sceneName":"Main"})",
        R"(SetSceneItemEnabled {"sceneItemEnabled":true,"sceneItemId":4,"sceneName":"Main"})",
        R"(SetSceneItemTransform {"sceneItemId":4,"sceneItemTransform":)" + scoreboard_transform +
            R"(,"sceneName":"Main"})",
        R"(GetSceneItemList {"sceneName":"Main"})",
        R"(SetSceneItemIndex {"sceneItemId":4,"sceneItemIndex":)" + std::to_string(count - 1) +
            R"(,"sceneName":"Main"})",
    };
}

}  // namespace veltrano::testing
