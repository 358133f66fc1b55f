#pragma once

// A client's action request and the 26 kinds of command it can carry, with
// the reader of request bodies and the stored request text. The reader checks
// shape only (tags, required members, kinds and widths of values); meaning is
// checked when the store applies the command.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fixture.hpp"
#include "json/reader_fwd.hpp"
#include "match.hpp"
#include "records.hpp"

namespace veltrano {

// The payloads of the command kinds. They live outside Command because a
// std::variant of nested classes with default member initializers is not
// default-constructible while the enclosing class is being defined.
namespace command {

struct Claim {
    bool force = false;  // absent in a body: false
    bool operator==(const Claim&) const = default;
};
struct Release {
    bool operator==(const Release&) const = default;
};
struct ResetPairing {
    bool operator==(const ResetPairing&) const = default;
};
struct NewMatch {
    MatchConfig config;
    bool operator==(const NewMatch&) const = default;
};
struct RestoreHistory {
    std::string id;  // a history record's id
    bool operator==(const RestoreHistory&) const = default;
};
struct Score {
    // ScoreAction itself has no default state; an explicit one keeps Score
    // default-constructible for the reader.
    ScoreAction input{ScoreAction::NextLeg{}};
    bool operator==(const Score&) const = default;
};
struct Undo {
    bool operator==(const Undo&) const = default;
};
struct CorrectResult {
    std::optional<std::uint64_t> index;  // absent or null in a body: none
    std::array<std::uint8_t, 2> legs{};
    std::array<std::uint8_t, 2> sets{};
    bool operator==(const CorrectResult&) const = default;
};
struct SaveFormat {
    FixtureFormat format;
    bool operator==(const SaveFormat&) const = default;
};
struct DeleteFormat {
    std::string id;
    bool operator==(const DeleteFormat&) const = default;
};
struct SaveTeam {
    Team team;
    bool operator==(const SaveTeam&) const = default;
};
struct DeleteTeam {
    std::string id;
    bool operator==(const DeleteTeam&) const = default;
};
struct NewFixture {
    FixtureFormat format;
    std::array<Team, 2> teams;  // home, away
    std::string date;
    bool operator==(const NewFixture&) const = default;
};
struct FixtureRosters {
    std::array<std::vector<std::string>, 2> players;  // both rosters whole, home first
    bool operator==(const FixtureRosters&) const = default;
};
struct FixtureLineup {
    std::uint64_t index = 0;
    Lineup lineup;
    bool operator==(const FixtureLineup&) const = default;
};
struct MoveFixtureGame {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    bool operator==(const MoveFixtureGame&) const = default;
};
struct StartFixtureGame {
    bool operator==(const StartFixtureGame&) const = default;
};
struct UnstartFixtureGame {
    bool operator==(const UnstartFixtureGame&) const = default;
};
struct FixtureStartingSide {
    Side side = 0;
    bool operator==(const FixtureStartingSide&) const = default;
};
struct ScorerLineup {
    std::uint64_t index = 0;
    Lineup lineup;
    bool operator==(const ScorerLineup&) const = default;
};
struct ScorerStartGame {
    bool operator==(const ScorerStartGame&) const = default;
};
struct ScorerStartingSide {
    Side side = 0;
    bool operator==(const ScorerStartingSide&) const = default;
};
struct ChangeRules {
    MatchRules rules;
    bool operator==(const ChangeRules&) const = default;
};
struct HoldFixtureOverlay {
    bool hold = false;
    bool operator==(const HoldFixtureOverlay&) const = default;
};
struct SetOverlayMode {
    OverlayMode mode = OverlayMode::automatic;
    bool operator==(const SetOverlayMode&) const = default;
};
struct SetOverlaySize {
    std::uint16_t size_percent = 0;  // the store checks the range
    bool operator==(const SetOverlaySize&) const = default;
};

}  // namespace command

struct Command {
    using Claim = command::Claim;
    using Release = command::Release;
    using ResetPairing = command::ResetPairing;
    using NewMatch = command::NewMatch;
    using RestoreHistory = command::RestoreHistory;
    using Score = command::Score;
    using Undo = command::Undo;
    using CorrectResult = command::CorrectResult;
    using SaveFormat = command::SaveFormat;
    using DeleteFormat = command::DeleteFormat;
    using SaveTeam = command::SaveTeam;
    using DeleteTeam = command::DeleteTeam;
    using NewFixture = command::NewFixture;
    using FixtureRosters = command::FixtureRosters;
    using FixtureLineup = command::FixtureLineup;
    using MoveFixtureGame = command::MoveFixtureGame;
    using StartFixtureGame = command::StartFixtureGame;
    using UnstartFixtureGame = command::UnstartFixtureGame;
    using FixtureStartingSide = command::FixtureStartingSide;
    using ScorerLineup = command::ScorerLineup;
    using ScorerStartGame = command::ScorerStartGame;
    using ScorerStartingSide = command::ScorerStartingSide;
    using ChangeRules = command::ChangeRules;
    using HoldFixtureOverlay = command::HoldFixtureOverlay;
    using SetOverlayMode = command::SetOverlayMode;
    using SetOverlaySize = command::SetOverlaySize;

    // The alternatives in kind-index order: kind.index() is the kind index 0-25
    // by which the store numbers and dispatches commands.
    using Kind = std::variant<Claim, Release, ResetPairing, NewMatch, RestoreHistory, Score, Undo,
                              CorrectResult, SaveFormat, DeleteFormat, SaveTeam, DeleteTeam,
                              NewFixture, FixtureRosters, FixtureLineup, MoveFixtureGame,
                              StartFixtureGame, UnstartFixtureGame, FixtureStartingSide,
                              ScorerLineup, ScorerStartGame, ScorerStartingSide, ChangeRules,
                              HoldFixtureOverlay, SetOverlayMode, SetOverlaySize>;

    Kind kind;

    std::size_t kind_index() const { return kind.index(); }
    std::string_view tag() const;

    bool operator==(const Command&) const = default;
};

inline constexpr std::size_t command_kind_count = std::variant_size_v<Command::Kind>;

// The JSON tags, by kind index; an unknown tag's message lists them in this order.
inline constexpr std::array<std::string_view, command_kind_count> command_tags{
    "claim",
    "release",
    "reset_pairing",
    "new_match",
    "restore_history",
    "score",
    "undo",
    "correct_result",
    "save_format",
    "delete_format",
    "save_team",
    "delete_team",
    "new_fixture",
    "fixture_rosters",
    "fixture_lineup",
    "move_fixture_game",
    "start_fixture_game",
    "unstart_fixture_game",
    "fixture_starting_side",
    "scorer_lineup",
    "scorer_start_game",
    "scorer_starting_side",
    "change_rules",
    "hold_fixture_overlay",
    "set_overlay_mode",
    "set_overlay_size",
};

// The kind index of the command tagged `tag`; none for a tag no command has.
constexpr std::optional<std::size_t> find_command_kind(std::string_view tag) {
    for (std::size_t i = 0; i < command_tags.size(); ++i) {
        if (command_tags[i] == tag)
            return i;
    }
    return std::nullopt;
}

// The kind index of `tag`, looked up in the table at compile time, so an
// unknown or misspelt tag does not compile.
consteval std::size_t command_kind(std::string_view tag) {
    const auto kind = find_command_kind(tag);
    if (!kind)
        throw "unknown command tag";
    return *kind;
}

using KindSet = std::array<bool, command_kind_count>;

// The set of the command kinds with these tags, checked as `command_kind` does.
consteval KindSet kinds_of(std::initializer_list<std::string_view> tags) {
    KindSet set{};
    for (std::string_view tag : tags)
        set[command_kind(tag)] = true;
    return set;
}

// The variant names, by kind index, as the reader's messages name them
// ("struct variant Command::NewMatch with 1 element").
inline constexpr std::array<std::string_view, command_kind_count> command_variant_names{
    "Claim",
    "Release",
    "ResetPairing",
    "NewMatch",
    "RestoreHistory",
    "Score",
    "Undo",
    "CorrectResult",
    "SaveFormat",
    "DeleteFormat",
    "SaveTeam",
    "DeleteTeam",
    "NewFixture",
    "FixtureRosters",
    "FixtureLineup",
    "MoveFixtureGame",
    "StartFixtureGame",
    "UnstartFixtureGame",
    "FixtureStartingSide",
    "ScorerLineup",
    "ScorerStartGame",
    "ScorerStartingSide",
    "ChangeRules",
    "HoldFixtureOverlay",
    "SetOverlayMode",
    "SetOverlaySize",
};

// One client action.
struct ActionRequest {
    std::string id;              // the request id, sent again unchanged on a retry
    std::uint64_t revision = 0;  // the revision of the last snapshot the client saw
    std::string client_id;       // the sending device's id, kept as sent
    std::string client_name;     // the device's name, untrimmed here
    Command command;
    bool operator==(const ActionRequest&) const = default;
};

// ---- JSON ------------------------------------------------------------------

// The command as an object whose first member is "type", then every payload
// field in declaration order (defaults included).
void write(std::string& out, const Command& command);
void write(std::string& out, const ActionRequest& request);

// A command is an object with its "type" member anywhere, or an array of the
// tag and the payload values by position. Its payload is read in command mode.
Result<void, json::JsonError> read(json::Reader& r, Command& command);
Result<void, json::JsonError> read(json::Reader& r, ActionRequest& request);

// Reads one request body. The error keeps its kind, so that a body that is not
// JSON at all can be answered differently from one of the wrong shape.
Result<ActionRequest, json::JsonError> read_action_request(std::string_view body);

// The stored request text: compact JSON written from the parsed request, so
// two bodies of the same request give the same bytes however they were
// spelled, and any difference of value gives different bytes.
std::string request_to_json(const ActionRequest& request);

}  // namespace veltrano
