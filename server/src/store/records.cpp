// JSON form of the Snapshot and the records inside it.

#include "records.hpp"

#include <optional>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace veltrano {

// ---- writing ---------------------------------------------------------------

void write(std::string& out, OverlayMode mode) {
    json::write_string(out, overlay_mode_names[static_cast<std::size_t>(mode)]);
}

void write(std::string& out, const OverlaySettings& s) {
    json::ObjectWriter(out).field("mode", s.mode).field("size_percent", s.size_percent).end();
}

void write(std::string& out, const Controller& c) {
    json::ObjectWriter(out).field("id", c.id).field("name", c.name).end();
}

void write(std::string& out, const FixtureFrame& f) {
    json::ObjectWriter(out).field("fixture", f.fixture).field("game", f.game).end();
}

namespace {

// JSON text already written, taken as it stands.
struct WrittenJson {
    std::string_view text;
};

void write(std::string& out, const WrittenJson& json) {
    out += json.text;
}

// The one field list of the Snapshot's JSON. With `marks`, also notes where
// the game and fixture values lie in `out`; with `fixture_text`, that is the
// fixture's JSON.
void write_snapshot(std::string& out, const Snapshot& s, SnapshotText* marks,
                    std::optional<std::string_view> fixture_text = std::nullopt) {
    json::ObjectWriter w(out);
    auto marked = [&](std::string_view key, const auto& value, std::size_t* at, std::size_t* size) {
        const std::size_t before = out.size();
        w.field(key, value);
        if (marks != nullptr) {
            *at = before + key.size() + 4;  // the value follows ,"key":
            *size = out.size() - *at;
        }
    };
    w.field("revision", s.revision).field("record_id", s.record_id);
    marked("game", s.game, marks ? &marks->game_at : nullptr, marks ? &marks->game_size : nullptr);
    w.field("controller", s.controller).field("can_undo", s.can_undo);
    std::size_t* fixture_at = marks ? &marks->fixture_at : nullptr;
    std::size_t* fixture_size = marks ? &marks->fixture_size : nullptr;
    if (fixture_text) {
        marked("fixture", WrittenJson{*fixture_text}, fixture_at, fixture_size);
    } else {
        marked("fixture", s.fixture, fixture_at, fixture_size);
    }
    w.field("formats", s.formats)
        .field("teams", s.teams)
        .field("overlay_hold", s.overlay_hold)
        .field("overlay_settings", s.overlay_settings)
        .field("game_id", s.game_id)
        .end();
}

}  // namespace

void write(std::string& out, const Snapshot& s) {
    write_snapshot(out, s, nullptr);
}

void write(std::string& out, const SavedState& s) {
    json::ObjectWriter(out).field("game", s.game).field("fixture", s.fixture).end();
}

SnapshotText SnapshotText::of(const Snapshot& s, const SnapshotText* same_fixture) {
    SnapshotText text;
    text.revision = s.revision;
    if (same_fixture == nullptr) {
        write_snapshot(text.json, s, &text);
        return text;
    }
    // About the size of the last text: the buffer is not grown step by step.
    constexpr std::size_t room_to_grow = 4096;
    text.json.reserve(same_fixture->json.size() + room_to_grow);
    write_snapshot(text.json, s, &text, same_fixture->fixture());
    return text;
}

std::string SnapshotText::saved_state() const {
    constexpr std::string_view game_key = R"({"game":)";
    constexpr std::string_view fixture_key = R"(,"fixture":)";
    std::string out;
    out.reserve(game_key.size() + game_size + fixture_key.size() + fixture_size + 1);
    out += game_key;
    out += game();
    out += fixture_key;
    out += fixture();
    out += '}';
    return out;
}

namespace {

// Most snapshots are a few kilobytes; starting at 128 bytes spares the first
// few regrowths of the common small ones.
constexpr std::size_t initial_buffer = 128;

template <class T>
std::string to_text(const T& value) {
    std::string out;
    out.reserve(initial_buffer);
    write(out, value);
    return out;
}

template <class T>
Result<T> from_text(std::string_view text) {
    auto value = json::from_json<T>(text);
    if (!value)
        return Error{value.error().to_string()};
    return std::move(*value);
}

}  // namespace

std::string snapshot_to_json(const Snapshot& snapshot) {
    return to_text(snapshot);
}

// ---- reading ---------------------------------------------------------------

Result<void, json::JsonError> read(json::Reader& r, OverlayMode& mode) {
    auto index = json::read_enum(r, overlay_mode_names, "enum OverlayMode");
    if (!index)
        return Error{std::move(index.error())};
    mode = static_cast<OverlayMode>(*index);
    return {};
}

Result<void, json::JsonError> read(json::Reader& r, OverlaySettings& s) {
    return json::read_struct(r, "struct OverlaySettings", json::required("mode", s.mode),
                             json::required("size_percent", s.size_percent));
}

Result<void, json::JsonError> read(json::Reader& r, Controller& c) {
    return json::read_struct(r, "struct Controller", json::required("id", c.id),
                             json::required("name", c.name));
}

Result<void, json::JsonError> read(json::Reader& r, FixtureFrame& f) {
    f.game.reset();
    return json::read_struct(r, "struct FixtureFrame", json::required("fixture", f.fixture),
                             json::optional("game", f.game));
}

Result<void, json::JsonError> read(json::Reader& r, Snapshot& s) {
    // Fields that were not given keep what the target holds, so start from the
    // default snapshot: empty lists, nothing optional, default overlay settings.
    s = Snapshot{};
    // Missing saved lists read as empty. In the array form they cannot be
    // missing: the optional overlay hold after them must be given, so an array
    // needs 9 values, the tenth (overlay settings) and the eleventh (the game's
    // id, which older states do not hold) taking their defaults.
    return json::read_struct(
        r, "struct Snapshot", json::required("revision", s.revision),
        json::optional("record_id", s.record_id), json::optional("game", s.game),
        json::optional("controller", s.controller), json::required("can_undo", s.can_undo),
        json::optional("fixture", s.fixture), json::defaulted("formats", s.formats),
        json::defaulted("teams", s.teams), json::optional("overlay_hold", s.overlay_hold),
        json::defaulted("overlay_settings", s.overlay_settings),
        json::defaulted("game_id", s.game_id));
}

Result<void, json::JsonError> read(json::Reader& r, SavedState& s) {
    s = SavedState{};
    return json::read_struct(r, "struct SavedState", json::optional("game", s.game),
                             json::optional("fixture", s.fixture));
}

Result<Snapshot> snapshot_from_json(std::string_view text) {
    return from_text<Snapshot>(text);
}

Result<SavedState> saved_state_from_json(std::string_view text) {
    return from_text<SavedState>(text);
}

}  // namespace veltrano
