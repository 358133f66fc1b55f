/*
 * Builds and keeps up the camera and scoreboard items in OBS's current program scene through
 * checked obs-websocket requests on a borrowed session; the first refused request ends an
 * operation with OBS's own message. The camera path finds or creates the camera input and its
 * item, fits or fills it to the canvas, sends it to the bottom and then installs the overlay. The
 * overlay is normally a browser source at the canvas size, kept as the scene's top item. When OBS
 * has no browser source kind, an image source under the scoreboard's name shows a picture that the
 * context's OverlayPictures draws on the blocking executor, and the session's overlay state holds
 * that renderer. When even the picture cannot be drawn, the session records why and the broadcast
 * goes on without an overlay.
 */
#include "obs/obs_sources.hpp"

#include "expected.hpp"
#include "json/writer.hpp"
#include "obs/deadline.hpp"
#include "obs/obs_json.hpp"
#include "obs/overlay_pictures.hpp"

namespace veltrano {

namespace {

// Returned when OBS's answer has no text scene name, so a missing or non-string name reads as no
// scene being selected.
constexpr std::string_view no_scene_message = "Select an OBS scene first.";

// OBS's "top left" and "centre" alignment flags.
constexpr int align_top_left = 5;
constexpr int align_centre = 0;

// Gives a copy of the member, or a JSON null when obs_member finds nothing, so a missing id or
// size is passed on as null rather than failing here.
bjson::value member_or_null(const bjson::value& value, std::string_view key) {
    const auto* member = obs_member(value, key);
    return member == nullptr ? bjson::value(nullptr) : *member;
}

// The program scene's name, which must be a text.
net::awaitable<Result<std::string>> program_scene(ObsConnection& session) {
    // A refused request keeps OBS's message; only a missing or non-string name becomes the
    // no-scene message.
    auto answer = co_await obs_request_checked(session, "GetCurrentProgramScene", bjson::object{});
    if (!answer)
        co_return Error{std::move(answer.error())};
    const auto* name = program_scene_value(*answer);
    if (name == nullptr || !name->is_string())
        co_return Error{no_scene_message};
    co_return std::string(name->get_string());
}

// The canvas sides are kept as OBS sent them, possibly null or non-integer; canvas_side checks
// them only for the picture path, while the browser settings and camera bounds take them
// unchecked.
struct Canvas {
    bjson::value width;
    bjson::value height;
};

// One "GetVideoSettings" request; a missing baseWidth or baseHeight becomes null instead of an
// error.
net::awaitable<Result<Canvas>> canvas_size(ObsConnection& session) {
    auto video = co_await obs_request_checked(session, "GetVideoSettings", bjson::object{});
    if (!video)
        co_return Error{std::move(video.error())};
    co_return Canvas{member_or_null(*video, "baseWidth"), member_or_null(*video, "baseHeight")};
}

// Takes the scene as a JSON value so a null scene name can be sent as it is and left for OBS to
// refuse.
net::awaitable<Result<bjson::value>> scene_items(ObsConnection& session, bjson::value scene) {
    bjson::object data;
    data["sceneName"] = std::move(scene);
    co_return co_await obs_request_checked(session, "GetSceneItemList", std::move(data));
}

// The common part of every scene item request: the scene by name and the item by the id OBS gave,
// which may be null.
bjson::object item_request(std::string_view scene, const bjson::value& item_id) {
    bjson::object data;
    data["sceneName"] = scene;
    data["sceneItemId"] = item_id;
    return data;
}

// The three setters below drop OBS's responseData and report only whether the request was
// accepted.
net::awaitable<Result<void>> set_item_enabled(ObsConnection& session, std::string_view scene,
                                              const bjson::value& item_id, bool enabled) {
    auto data = item_request(scene, item_id);
    data["sceneItemEnabled"] = enabled;
    auto answer = co_await obs_request_checked(session, "SetSceneItemEnabled", std::move(data));
    if (!answer)
        co_return Error{std::move(answer.error())};
    co_return Result<void>{};
}

net::awaitable<Result<void>> set_item_transform(ObsConnection& session, std::string_view scene,
                                                const bjson::value& item_id,
                                                bjson::object transform) {
    auto data = item_request(scene, item_id);
    data["sceneItemTransform"] = std::move(transform);
    auto answer = co_await obs_request_checked(session, "SetSceneItemTransform", std::move(data));
    if (!answer)
        co_return Error{std::move(answer.error())};
    co_return Result<void>{};
}

net::awaitable<Result<void>> set_item_index(ObsConnection& session, std::string_view scene,
                                            const bjson::value& item_id, std::int64_t index) {
    auto data = item_request(scene, item_id);
    data["sceneItemIndex"] = index;
    auto answer = co_await obs_request_checked(session, "SetSceneItemIndex", std::move(data));
    if (!answer)
        co_return Error{std::move(answer.error())};
    co_return Result<void>{};
}

// Creates an item of an existing input in the scene; gives its id.
net::awaitable<Result<bjson::value>> create_scene_item(ObsConnection& session,
                                                       std::string_view scene,
                                                       std::string_view source, bool enabled) {
    bjson::object data;
    data["sceneName"] = scene;
    data["sourceName"] = source;
    data["sceneItemEnabled"] = enabled;
    auto answer = co_await obs_request_checked(session, "CreateSceneItem", std::move(data));
    if (!answer)
        co_return Error{std::move(answer.error())};
    // The returned id may be null; later requests send it as it is.
    co_return member_or_null(*answer, "sceneItemId");
}

// Creates the input with an item in the scene; gives the item's id.
net::awaitable<Result<bjson::value>> create_input(ObsConnection& session, std::string_view scene,
                                                  std::string_view name, std::string_view kind,
                                                  bjson::object settings, bool enabled) {
    bjson::object data;
    data["sceneName"] = scene;
    data["inputName"] = name;
    data["inputKind"] = kind;
    data["inputSettings"] = std::move(settings);
    data["sceneItemEnabled"] = enabled;
    auto answer = co_await obs_request_checked(session, "CreateInput", std::move(data));
    if (!answer)
        co_return Error{std::move(answer.error())};
    co_return member_or_null(*answer, "sceneItemId");
}

// Sizes the camera item to the whole canvas from the top left corner. Fill scales it to cover the
// canvas and crops the overflow; fit scales it to lie within the canvas, leaving bars where the
// aspect ratios differ.
bjson::object camera_transform(CameraFraming framing, const Canvas& canvas) {
    const bool fill = framing == CameraFraming::fill;
    bjson::object t;
    t["positionX"] = 0;
    t["positionY"] = 0;
    t["rotation"] = 0;
    t["scaleX"] = 1;
    t["scaleY"] = 1;
    t["alignment"] = align_top_left;
    t["boundsType"] = fill ? "OBS_BOUNDS_SCALE_OUTER" : "OBS_BOUNDS_SCALE_INNER";
    t["cropToBounds"] = fill;
    t["boundsWidth"] = canvas.width;
    t["boundsHeight"] = canvas.height;
    t["boundsAlignment"] = align_centre;
    t["cropLeft"] = 0;
    t["cropRight"] = 0;
    t["cropTop"] = 0;
    t["cropBottom"] = 0;
    return t;
}

// Draws the scoreboard at its own size from the top left corner, with no bounds box and no
// cropping.
bjson::object scoreboard_transform() {
    bjson::object t;
    t["positionX"] = 0;
    t["positionY"] = 0;
    t["rotation"] = 0;
    t["scaleX"] = 1;
    t["scaleY"] = 1;
    t["alignment"] = align_top_left;
    t["boundsType"] = "OBS_BOUNDS_NONE";
    t["cropLeft"] = 0;
    t["cropRight"] = 0;
    t["cropTop"] = 0;
    t["cropBottom"] = 0;
    return t;
}

// Shows the item, resets its transform and moves it to the top of the scene.
net::awaitable<Result<void>> place_on_top(ObsConnection& session, std::string_view scene,
                                          const bjson::value& item_id) {
    // The steps run in order and stop at the first refusal, so a refused transform leaves the item
    // shown but not moved.
    if (auto done = co_await set_item_enabled(session, scene, item_id, true); !done)
        co_return done;
    if (auto done = co_await set_item_transform(session, scene, item_id, scoreboard_transform());
        !done)
        co_return done;
    auto items = co_await scene_items(session, bjson::value(scene));
    if (!items)
        co_return Error{std::move(items.error())};
    const auto* list = obs_array(*items, "sceneItems");
    // A missing list counts as zero items.
    const std::int64_t count = list == nullptr ? 0 : static_cast<std::int64_t>(list->size());
    // The highest index is the top of the scene: with 3 items the scoreboard goes to index 2; with
    // none reported, index 0 is sent.
    co_return co_await set_item_index(session, scene, item_id, count == 0 ? 0 : count - 1);
}

// Whether OBS's list of input kinds lacks the browser source.
net::awaitable<Result<bool>> lacks_browser_source(ObsConnection& session) {
    auto answer = co_await obs_request_checked(session, "GetInputKindList", bjson::object{});
    if (!answer)
        co_return Error{std::move(answer.error())};
    // A missing or non-array inputKinds also counts as lacking, since only a matching string
    // returns false.
    if (const auto* kinds = obs_array(*answer, "inputKinds")) {
        for (const auto& kind : *kinds) {
            if (kind.is_string() && kind.get_string() == scoreboard_input_kind)
                co_return false;
        }
    }
    co_return true;
}

// Updates the scoreboard input (`exists`) or creates it; gives the id of its
// item in the scene, creating one when the scene has none.
net::awaitable<Result<bjson::value>> input_in_scene(ObsConnection& session, std::string_view scene,
                                                    std::string_view kind, bjson::object settings,
                                                    bool exists) {
    // A new input comes with its own scene item, so no lookup is needed.
    if (!exists)
        co_return co_await create_input(session, scene, scoreboard_input_name, kind,
                                        std::move(settings), true);
    bjson::object update;
    update["inputName"] = scoreboard_input_name;
    update["inputSettings"] = std::move(settings);
    // Merged into the source's settings: what the operator changed elsewhere stays.
    update["overlay"] = true;
    if (auto done = co_await obs_request_checked(session, "SetInputSettings", std::move(update));
        !done)
        co_return Error{std::move(done.error())};
    // The updated input may have no item in this scene, for example after the program scene
    // changed, so the scene is searched before one is made.
    auto items = co_await scene_items(session, bjson::value(scene));
    if (!items)
        co_return Error{std::move(items.error())};
    if (const auto* item =
            find_named(obs_array(*items, "sceneItems"), "sourceName", scoreboard_input_name)) {
        const auto* id = item->if_contains("sceneItemId");
        // Gives null when the item has no sceneItemId.
        co_return id == nullptr ? bjson::value(nullptr) : *id;
    }
    // Only reached when the input exists but the scene has no item of it; the new item is shown at
    // once.
    co_return co_await create_scene_item(session, scene, scoreboard_input_name, true);
}

// Holds a reference to the canvas, so a place must not outlive the Canvas it was built from.
struct OverlayPlace {
    std::string_view scene;
    const Canvas& canvas;
    std::string_view overlay_url;
    const ObsContext* context;
};

// The rest of the broadcast works without the overlay; the session keeps why.
Result<void> go_without_overlay(ObsConnection& session, std::string why) {
    ObsOverlayState state;
    state.unavailable = std::move(why);
    session.overlay() = std::move(state);
    return {};
}

// Only JSON integers in 1 to 16384 pixels pass; a double, a null or 0 gives nullopt and the
// overlay is then not drawn.
std::optional<int> canvas_side(const bjson::value& side) {
    if (!side.is_int64() && !side.is_uint64())
        return std::nullopt;
    const auto pixels = side.to_number<std::int64_t>();
    if (pixels < 1 || pixels > 16384)
        return std::nullopt;
    return static_cast<int>(pixels);
}

// The drawing of the overlay page into a picture file at the canvas size:
// the session's own when it already draws the same, else a new one. An error
// says why it cannot be drawn.
net::awaitable<Result<ObsOverlayState>> overlay_drawing(ObsConnection& session,
                                                        const OverlayPlace& place) {
    // Without a context or a picture drawer there is nothing to draw with.
    if (place.context == nullptr || place.context->pictures == nullptr)
        co_return Error{overlay_unavailable_message};
    const auto width = canvas_side(place.canvas.width);
    const auto height = canvas_side(place.canvas.height);
    if (!width || !height)
        co_return Error{std::string(overlay_unavailable_message) +
                        " OBS did not report its canvas size, so no overlay picture is drawn."};
    // The key that tells whether the current drawing can be kept: the overlay link, a space and
    // the size, e.g. the link followed by " 1920x1080".
    const std::string drawn = std::string(place.overlay_url) + " " + std::to_string(*width) + "x" +
                              std::to_string(*height);
    ObsOverlayState state = std::move(session.overlay());
    // Same link and size with a live renderer: the running drawing and its file are kept, so OBS's
    // image source keeps pointing at the same file.
    if (state.renderer != nullptr && state.drawn == drawn)
        co_return state;
    // Named locals go into the job (see run_on_pool).
    state = {};
    auto pictures = place.context->pictures;
    std::string url(place.overlay_url);
    const int w = *width;
    const int h = *height;
    // The job captures copies, so it does not depend on this coroutine's frame while it runs on
    // the pool.
    std::function<Result<OverlayPicture>()> job = [pictures, url, w, h] {
        return pictures->start(url, w, h);
    };
    auto started =
        co_await run_on_pool<Result<OverlayPicture>>(place.context->blocking, std::move(job));
    // Two failures are possible here: the pool run itself failing (outer) or the drawer refusing
    // to start (inner); only the inner one has its own reason.
    if (!started || !*started) {
        const std::string reason =
            started ? started->error() : std::string("the overlay picture could not start.");
        co_return Error{std::string(overlay_unavailable_message) +
                        " Drawing it as a picture failed: " + reason};
    }
    // Taking the renderer into the state ties the drawing's lifetime to the session once the state
    // is stored there.
    state.renderer = std::move((*started)->running);
    state.file = std::move((*started)->file);
    state.drawn = drawn;
    co_return state;
}

// An OBS without a browser source: the overlay page is drawn into a picture
// file that an image source under the scoreboard's name shows, on top of the
// scene at the canvas size. When the picture cannot be drawn the broadcast
// goes on without the overlay.
net::awaitable<Result<void>> install_overlay_picture(ObsConnection& session,
                                                     const OverlayPlace& place, bool exists) {
    auto state = co_await overlay_drawing(session, place);
    if (!state)
        co_return go_without_overlay(session, std::move(state.error()));
    bjson::object settings;
    settings["file"] = state->file;
    // Keeps the image loaded in OBS even while the source is not shown.
    settings["unload"] = false;
    // Stored before the input is touched, so the renderer lives with the session even if a later
    // request is refused.
    session.overlay() = std::move(*state);
    auto item_id = co_await input_in_scene(session, place.scene, overlay_image_kind,
                                           std::move(settings), exists);
    if (!item_id)
        co_return Error{std::move(item_id.error())};
    co_return co_await place_on_top(session, place.scene, *item_id);
}

}  // namespace

// Any value other than fill is named "fit".
std::string_view camera_framing_name(CameraFraming framing) {
    return framing == CameraFraming::fill ? "fill" : "fit";
}

// Writes the framing as a JSON string, "fill" or "fit".
void write(std::string& out, CameraFraming framing) {
    json::write_string(out, camera_framing_name(framing));
}

// Returns the first object in the list whose `name_key` member is a string equal to `name`;
// entries that are not objects are skipped, and a null list or no match gives nullptr.
const bjson::object* find_named(const bjson::array* list, std::string_view name_key,
                                std::string_view name) {
    if (list == nullptr)
        return nullptr;
    for (const auto& entry : *list) {
        const auto* object = entry.if_object();
        if (object == nullptr)
            continue;
        const auto* value = object->if_contains(name_key);
        if (value != nullptr && value->is_string() && value->get_string() == name)
            return object;
    }
    return nullptr;
}

// Leaves the camera input with an item in the program scene and gives the scene and item id; new
// inputs and items are created hidden, to be shown when the framing is applied.
net::awaitable<Result<CameraItem>> prepare_camera_source(ObsConnection& session) {
    auto scene = co_await program_scene(session);
    if (!scene)
        co_return Error{std::move(scene.error())};
    auto inputs = co_await obs_request_checked(session, "GetInputList", bjson::object{});
    if (!inputs)
        co_return Error{std::move(inputs.error())};
    const auto* input = find_named(obs_array(*inputs, "inputs"), "inputName", camera_input_name);
    if (input != nullptr) {
        const auto* kind = input->if_contains("inputKind");
        // An input under the camera's name but of another kind, or of no stated kind, is not
        // reused or changed.
        if (kind == nullptr || !kind->is_string() || kind->get_string() != camera_input_kind) {
            co_return Error{"The Zivar camera source name is already used by another source type."};
        }
        auto items = co_await scene_items(session, bjson::value(*scene));
        if (!items)
            co_return Error{std::move(items.error())};
        if (const auto* item =
                find_named(obs_array(*items, "sceneItems"), "sourceName", camera_input_name)) {
            const auto* id = item->if_contains("sceneItemId");
            // An existing item is returned as it is, shown or hidden, with a null id when it lacks
            // sceneItemId.
            co_return CameraItem{*scene, id == nullptr ? bjson::value(nullptr) : *id};
        }
        auto id = co_await create_scene_item(session, *scene, camera_input_name, false);
        if (!id)
            co_return Error{std::move(id.error())};
        co_return CameraItem{*scene, std::move(*id)};
    }
    auto id = co_await create_input(session, *scene, camera_input_name, camera_input_kind,
                                    camera_creation_settings(), false);
    if (!id)
        co_return Error{std::move(id.error())};
    co_return CameraItem{*scene, std::move(*id)};
}

// Reports fill only when an item of the camera input in the program scene has outer-scale bounds;
// no such item, no transform or any other bounds type gives fit.
net::awaitable<Result<CameraFraming>> find_camera_scene_item(ObsConnection& session) {
    auto answer = co_await obs_request_checked(session, "GetCurrentProgramScene", bjson::object{});
    if (!answer)
        co_return Error{std::move(answer.error())};
    const auto* scene = program_scene_value(*answer);
    // A missing scene name is sent as null rather than turned into the no-scene message; OBS's
    // refusal then becomes the error.
    auto items = co_await scene_items(session, scene == nullptr ? bjson::value(nullptr) : *scene);
    if (!items)
        co_return Error{std::move(items.error())};
    if (const auto* list = obs_array(*items, "sceneItems")) {
        for (const auto& entry : *list) {
            const auto* source = obs_text(entry, "sourceName");
            if (source == nullptr || *source != camera_input_name)
                continue;
            const auto* transform = obs_member(entry, "sceneItemTransform");
            const auto* bounds =
                transform == nullptr ? nullptr : obs_text(*transform, "boundsType");
            if (bounds != nullptr && *bounds == "OBS_BOUNDS_SCALE_OUTER")
                co_return CameraFraming::fill;
        }
    }
    co_return CameraFraming::fit;
}

net::awaitable<Result<void>> apply_camera_framing(ObsConnection& session, std::string_view scene,
                                                  const bjson::value& item_id,
                                                  std::string_view overlay_url,
                                                  CameraFraming framing,
                                                  const ObsContext* context) {
    // The canvas is read on each call, so the bounds follow a canvas size changed in OBS since the
    // item was made.
    auto canvas = co_await canvas_size(session);
    if (!canvas)
        co_return Error{std::move(canvas.error())};
    if (auto done = co_await set_item_transform(session, scene, item_id,
                                                camera_transform(framing, *canvas));
        !done)
        co_return done;
    if (auto done = co_await set_item_enabled(session, scene, item_id, true); !done)
        co_return done;
    // The camera goes to the bottom; the scoreboard is then put back on top.
    if (auto done = co_await set_item_index(session, scene, item_id, 0); !done)
        co_return done;
    co_return co_await install_scoreboard_overlay(session, overlay_url, context);
}

// Puts the scoreboard on top of the program scene: a browser source at the canvas size, or on an
// OBS without that kind the picture-drawn image source. A source of any other kind under the
// scoreboard's name is never changed.
net::awaitable<Result<void>> install_scoreboard_overlay(ObsConnection& session,
                                                        std::string_view overlay_url,
                                                        const ObsContext* context) {
    auto scene = co_await program_scene(session);
    if (!scene)
        co_return Error{std::move(scene.error())};
    auto canvas = co_await canvas_size(session);
    if (!canvas)
        co_return Error{std::move(canvas.error())};
    // The canvas sides go into the browser settings as OBS reported them, null included.
    bjson::object settings;
    settings["url"] = overlay_url;
    settings["width"] = canvas->width;
    settings["height"] = canvas->height;
    settings["shutdown"] = false;
    settings["restart_when_active"] = false;

    auto inputs = co_await obs_request_checked(session, "GetInputList", bjson::object{});
    if (!inputs)
        co_return Error{std::move(inputs.error())};
    const auto* input =
        find_named(obs_array(*inputs, "inputs"), "inputName", scoreboard_input_name);
    const OverlayPlace place{*scene, *canvas, overlay_url, context};
    if (input != nullptr) {
        const auto* kind = input->if_contains("inputKind");
        if (kind == nullptr || !kind->is_string() || kind->get_string() != scoreboard_input_kind) {
            // An image source under our name is the overlay's stand-in on an
            // OBS without a browser source.
            if (kind != nullptr && kind->is_string() && kind->get_string() == overlay_image_kind) {
                // A refusal while listing kinds is returned as the error.
                auto lacking = co_await lacks_browser_source(session);
                if (!lacking)
                    co_return Error{std::move(lacking.error())};
                // With a browser source available, an image source under the name is not replaced
                // but refused below.
                if (*lacking)
                    co_return co_await install_overlay_picture(session, place, true);
            }
            co_return Error{
                "An OBS source with the scoreboard's name already exists and is not a "
                "Browser Source."};
        }
    }
    auto item_id = co_await input_in_scene(session, *scene, scoreboard_input_kind,
                                           std::move(settings), input != nullptr);
    // Here the request failed while creating the input or updating an existing browser source.
    if (!item_id) {
        // OBS refuses to create a kind it does not have; any other refusal stands.
        if (input == nullptr) {
            auto lacking = co_await lacks_browser_source(session);
            // A failed kind listing, or one showing the browser source, keeps the original
            // refusal.
            if (lacking && *lacking)
                co_return co_await install_overlay_picture(session, place, false);
        }
        co_return Error{std::move(item_id.error())};
    }
    // The browser source needs no picture: clearing the state drops any earlier renderer and any
    // recorded reason for a missing overlay.
    session.overlay() = {};
    co_return co_await place_on_top(session, *scene, *item_id);
}

// Redraws the overlay picture for the current link and canvas when the scoreboard is an image
// source with a file. True only when the resulting drawing writes to that same file; every failure
// gives false without an error.
net::awaitable<bool> keep_overlay_picture_current(ObsConnection& session,
                                                  std::string_view overlay_url,
                                                  const ObsContext* context) {
    if (context == nullptr || context->pictures == nullptr)
        co_return false;
    bjson::object which;
    which["inputName"] = scoreboard_input_name;
    auto input = co_await obs_request_checked(session, "GetInputSettings", std::move(which));
    if (!input)
        co_return false;
    const auto* kind = obs_text(*input, "inputKind");
    // A non-object answer or missing inputSettings leaves the file unknown, which gives false.
    const auto* settings =
        input->is_object() ? input->as_object().if_contains("inputSettings") : nullptr;
    const auto* file = settings == nullptr ? nullptr : obs_text(*settings, "file");
    if (kind == nullptr || *kind != overlay_image_kind || file == nullptr)
        co_return false;
    auto canvas = co_await canvas_size(session);
    if (!canvas)
        co_return false;
    // The scene is left empty because overlay_drawing does not use it.
    const OverlayPlace place{std::string_view(), *canvas, overlay_url, context};
    auto state = co_await overlay_drawing(session, place);
    // A picture elsewhere is not ours to draw.
    if (!state || state->file != std::string_view(*file))
        co_return false;
    // Stored only when the file matches; a new drawing to another file is dropped with `state`.
    session.overlay() = std::move(*state);
    co_return true;
}

// Fails when OBS refuses, or when obs_text finds no recordDirectory text in the answer.
net::awaitable<Result<std::string>> obs_record_directory(ObsConnection& session) {
    auto answer = co_await obs_request_checked(session, "GetRecordDirectory", bjson::object{});
    if (!answer)
        co_return Error{std::move(answer.error())};
    const auto* folder = obs_text(*answer, "recordDirectory");
    if (folder == nullptr)
        co_return Error{"OBS did not return a recordings folder."};
    co_return std::string(*folder);
}

}  // namespace veltrano
