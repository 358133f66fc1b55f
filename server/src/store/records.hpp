#pragma once

// The store's public live state and the records that live inside it, with
// the saved-session record. Every client redraws from the same Snapshot text,
// and the store keeps that same text as its current row and with every event,
// so the writers produce one compact form byte for byte, and the readers take
// back whatever the writers (or an older build) stored.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fixture.hpp"
#include "json/reader_fwd.hpp"
#include "match.hpp"

namespace veltrano {

// Which graphic the broadcast overlay shows.
enum class OverlayMode : std::uint8_t {
    automatic = 0,  // written "auto": the overlay page chooses from the state
    scoreboard = 1,
    starting_soon = 2,
    between_games = 3,
    results = 4,
    hidden = 5,
};

// The JSON names of the overlay modes, by enumerator value.
inline constexpr std::array<std::string_view, 6> overlay_mode_names{
    "auto", "scoreboard", "starting_soon", "between_games", "results", "hidden"};

struct OverlaySettings {
    OverlayMode mode = OverlayMode::automatic;
    // Scale of the graphic in percent; only the command that sets it checks
    // the range, stored values are taken as they are.
    std::uint16_t size_percent = 100;
    bool operator==(const OverlaySettings&) const = default;
};

// The device holding scoring control.
struct Controller {
    std::string id;    // the device's client_id exactly as it was sent
    std::string name;  // its client_name, trimmed
    bool operator==(const Controller&) const = default;
};

// A fixture and its game frozen for the overlay; nothing updates it while held.
struct FixtureFrame {
    Fixture fixture;
    std::optional<Match> game;
    bool operator==(const FixtureFrame&) const = default;
};

// The public live state: what every client reads, and what the store keeps.
struct Snapshot {
    std::uint64_t revision = 0;
    std::optional<std::string> record_id;  // the history record of the active match or fixture
    std::optional<Match> game;             // the standalone match or the fixture's current game
    std::optional<Controller> controller;
    bool can_undo = false;  // true exactly while the undo table holds a row
    std::optional<Fixture> fixture;
    std::vector<FixtureFormat> formats;  // saved formats, at most 100
    std::vector<Team> teams;             // saved teams, at most 100
    std::optional<FixtureFrame> overlay_hold;
    OverlaySettings overlay_settings;
    // The live game's own id: the request id of the command that started it,
    // so a game started afresh, even in the same place of a fixture's sheet,
    // is never taken for the one before it. Kept across the game's own
    // actions; absent without a game, and in states stored before it existed.
    std::optional<std::string> game_id;
    bool operator==(const Snapshot&) const = default;
};

// The contents of one saved session.
struct SavedState {
    std::optional<Match> game;
    std::optional<Fixture> fixture;
    bool operator==(const SavedState&) const = default;
};

// ---- JSON ------------------------------------------------------------------

void write(std::string& out, OverlayMode mode);
void write(std::string& out, const OverlaySettings& settings);
void write(std::string& out, const Controller& controller);
void write(std::string& out, const FixtureFrame& frame);
void write(std::string& out, const Snapshot& snapshot);
void write(std::string& out, const SavedState& state);

// A mode is its name or {"name":null}; inside a command {"name":{}} as well.
Result<void, json::JsonError> read(json::Reader& r, OverlayMode& mode);
Result<void, json::JsonError> read(json::Reader& r, OverlaySettings& settings);
Result<void, json::JsonError> read(json::Reader& r, Controller& controller);
Result<void, json::JsonError> read(json::Reader& r, FixtureFrame& frame);
// Requires revision and can_undo; missing lists read empty and missing
// overlay settings as the default. The array form holds 9 to 11 values.
Result<void, json::JsonError> read(json::Reader& r, Snapshot& snapshot);
Result<void, json::JsonError> read(json::Reader& r, SavedState& state);

// The Snapshot's JSON text: the current row, the event rows, every answer
// and every state event carry exactly these bytes.
std::string snapshot_to_json(const Snapshot& snapshot);

// A Snapshot's JSON text, written once and shared by everything that carries
// it, with where its "game" and "fixture" values lie inside it: the saved
// session of the state and the undo entry of its game are made of those
// bytes, without writing the records again.
struct SnapshotText {
    std::uint64_t revision = 0;
    std::string json;
    std::size_t game_at = 0, game_size = 0;
    std::size_t fixture_at = 0, fixture_size = 0;

    // With `same_fixture`, the text of a snapshot whose fixture equals this
    // one's: its fixture bytes are taken as they stand, not written again
    // (late in a league night they are most of the text, and a dart does not
    // change them).
    static SnapshotText of(const Snapshot& snapshot, const SnapshotText* same_fixture = nullptr);
    // The JSON of the game ("null" when there is none), as match_to_json writes it.
    std::string_view game() const { return std::string_view(json).substr(game_at, game_size); }
    std::string_view fixture() const {
        return std::string_view(json).substr(fixture_at, fixture_size);
    }
    // The SavedState text of the snapshot, as json::to_json writes it.
    std::string saved_state() const;
};

// Reads one stored Snapshot text (white space allowed around it). The error
// is the reader's message ending " at line L column C".
Result<Snapshot> snapshot_from_json(std::string_view text);

// Reads one stored saved-session text; errors as for snapshot_from_json.
Result<SavedState> saved_state_from_json(std::string_view text);

}  // namespace veltrano
