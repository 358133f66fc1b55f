#pragma once

// A client's action request and the kinds of command it can carry, with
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

// What a command kind is called and what the store does with it before and
// after its step, declared once by each kind as its `info` member; the tables
// below are derived from them.
struct CommandKindInfo {
    std::string_view tag;   // its JSON tag
    std::string_view name;  // its variant name, as the reader's messages name it
    // Refused when a phone sends it. A phone may still send new_match: the
    // command step refuses it, after the revision check.
    bool desktop_only = false;
    // Needs scoring control before anything else is looked at. Score, undo,
    // un-start and the desktop's first-throw change check control in the
    // command step instead, with messages of their own.
    bool control_at_admission = false;
    // Changes a game or a fixture: the active session is saved with it.
    bool changes_session = false;
    // Replaces the active session: the one it replaces is saved first, with
    // its undo entries, so that restoring it later brings them back.
    bool replaces_session = false;
};

// The payloads of the command kinds. They live outside Command because a
// std::variant of nested classes with default member initializers is not
// default-constructible while the enclosing class is being defined.
namespace command {

struct Claim {
    static constexpr CommandKindInfo info{.tag = "claim", .name = "Claim"};
    bool force = false;  // absent in a body: false
    bool operator==(const Claim&) const = default;
};
struct Release {
    static constexpr CommandKindInfo info{.tag = "release", .name = "Release"};
    bool operator==(const Release&) const = default;
};
struct ResetPairing {
    static constexpr CommandKindInfo info{
        .tag = "reset_pairing", .name = "ResetPairing", .desktop_only = true};
    bool operator==(const ResetPairing&) const = default;
};
struct NewMatch {
    static constexpr CommandKindInfo info{
        .tag = "new_match", .name = "NewMatch", .changes_session = true, .replaces_session = true};
    MatchConfig config;
    bool operator==(const NewMatch&) const = default;
};
struct RestoreHistory {
    static constexpr CommandKindInfo info{.tag = "restore_history",
                                          .name = "RestoreHistory",
                                          .desktop_only = true,
                                          .changes_session = true,
                                          .replaces_session = true};
    std::string id;  // a history record's id
    bool operator==(const RestoreHistory&) const = default;
};
struct Score {
    static constexpr CommandKindInfo info{.tag = "score", .name = "Score", .changes_session = true};
    // ScoreAction itself has no default state; an explicit one keeps Score
    // default-constructible for the reader.
    ScoreAction input{ScoreAction::NextLeg{}};
    bool operator==(const Score&) const = default;
};
struct Undo {
    static constexpr CommandKindInfo info{.tag = "undo", .name = "Undo", .changes_session = true};
    bool operator==(const Undo&) const = default;
};
struct CorrectResult {
    static constexpr CommandKindInfo info{.tag = "correct_result",
                                          .name = "CorrectResult",
                                          .desktop_only = true,
                                          .changes_session = true};
    std::optional<std::uint64_t> index;  // absent or null in a body: none
    std::array<std::uint8_t, 2> legs{};
    std::array<std::uint8_t, 2> sets{};
    bool operator==(const CorrectResult&) const = default;
};
struct SaveFormat {
    static constexpr CommandKindInfo info{
        .tag = "save_format", .name = "SaveFormat", .desktop_only = true};
    FixtureFormat format;
    bool operator==(const SaveFormat&) const = default;
};
struct DeleteFormat {
    static constexpr CommandKindInfo info{
        .tag = "delete_format", .name = "DeleteFormat", .desktop_only = true};
    std::string id;
    bool operator==(const DeleteFormat&) const = default;
};
struct SaveTeam {
    static constexpr CommandKindInfo info{
        .tag = "save_team", .name = "SaveTeam", .desktop_only = true};
    Team team;
    bool operator==(const SaveTeam&) const = default;
};
struct DeleteTeam {
    static constexpr CommandKindInfo info{
        .tag = "delete_team", .name = "DeleteTeam", .desktop_only = true};
    std::string id;
    bool operator==(const DeleteTeam&) const = default;
};
struct NewFixture {
    static constexpr CommandKindInfo info{.tag = "new_fixture",
                                          .name = "NewFixture",
                                          .desktop_only = true,
                                          .changes_session = true,
                                          .replaces_session = true};
    FixtureFormat format;
    std::array<Team, 2> teams;  // home, away
    std::string date;
    bool operator==(const NewFixture&) const = default;
};
struct FixtureRosters {
    static constexpr CommandKindInfo info{.tag = "fixture_rosters",
                                          .name = "FixtureRosters",
                                          .desktop_only = true,
                                          .changes_session = true};
    std::array<std::vector<std::string>, 2> players;  // both rosters whole, home first
    bool operator==(const FixtureRosters&) const = default;
};
struct FixtureLineup {
    static constexpr CommandKindInfo info{.tag = "fixture_lineup",
                                          .name = "FixtureLineup",
                                          .desktop_only = true,
                                          .changes_session = true};
    std::uint64_t index = 0;
    Lineup lineup;
    bool operator==(const FixtureLineup&) const = default;
};
struct MoveFixtureGame {
    static constexpr CommandKindInfo info{.tag = "move_fixture_game",
                                          .name = "MoveFixtureGame",
                                          .desktop_only = true,
                                          .changes_session = true};
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    bool operator==(const MoveFixtureGame&) const = default;
};
struct StartFixtureGame {
    static constexpr CommandKindInfo info{.tag = "start_fixture_game",
                                          .name = "StartFixtureGame",
                                          .desktop_only = true,
                                          .changes_session = true};
    bool operator==(const StartFixtureGame&) const = default;
};
struct UnstartFixtureGame {
    static constexpr CommandKindInfo info{.tag = "unstart_fixture_game",
                                          .name = "UnstartFixtureGame",
                                          .desktop_only = true,
                                          .changes_session = true};
    bool operator==(const UnstartFixtureGame&) const = default;
};
struct FixtureStartingSide {
    static constexpr CommandKindInfo info{.tag = "fixture_starting_side",
                                          .name = "FixtureStartingSide",
                                          .desktop_only = true,
                                          .changes_session = true};
    Side side = 0;
    bool operator==(const FixtureStartingSide&) const = default;
};
struct ScorerLineup {
    static constexpr CommandKindInfo info{.tag = "scorer_lineup",
                                          .name = "ScorerLineup",
                                          .control_at_admission = true,
                                          .changes_session = true};
    std::uint64_t index = 0;
    Lineup lineup;
    bool operator==(const ScorerLineup&) const = default;
};
struct ScorerStartGame {
    static constexpr CommandKindInfo info{.tag = "scorer_start_game",
                                          .name = "ScorerStartGame",
                                          .control_at_admission = true,
                                          .changes_session = true};
    bool operator==(const ScorerStartGame&) const = default;
};
struct ScorerStartingSide {
    static constexpr CommandKindInfo info{.tag = "scorer_starting_side",
                                          .name = "ScorerStartingSide",
                                          .control_at_admission = true,
                                          .changes_session = true};
    Side side = 0;
    bool operator==(const ScorerStartingSide&) const = default;
};
struct ChangeRules {
    static constexpr CommandKindInfo info{.tag = "change_rules",
                                          .name = "ChangeRules",
                                          .desktop_only = true,
                                          .control_at_admission = true,
                                          .changes_session = true};
    MatchRules rules;
    bool operator==(const ChangeRules&) const = default;
};
struct HoldFixtureOverlay {
    static constexpr CommandKindInfo info{
        .tag = "hold_fixture_overlay", .name = "HoldFixtureOverlay", .desktop_only = true};
    bool hold = false;
    bool operator==(const HoldFixtureOverlay&) const = default;
};
struct SetOverlayMode {
    static constexpr CommandKindInfo info{
        .tag = "set_overlay_mode", .name = "SetOverlayMode", .desktop_only = true};
    OverlayMode mode = OverlayMode::automatic;
    bool operator==(const SetOverlayMode&) const = default;
};
struct SetOverlaySize {
    static constexpr CommandKindInfo info{
        .tag = "set_overlay_size", .name = "SetOverlaySize", .desktop_only = true};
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

    // The alternatives in kind-index order: kind.index() is the kind index by
    // which the store numbers and dispatches commands. A new kind is a struct
    // above with its `info`, and its place here.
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

namespace detail {

template <class Kind>
struct KindInfos;

template <class... K>
struct KindInfos<std::variant<K...>> {
    static constexpr std::array<CommandKindInfo, sizeof...(K)> value{K::info...};
};

template <class Member>
constexpr std::array<Member, command_kind_count> command_column(Member CommandKindInfo::*member) {
    std::array<Member, command_kind_count> column{};
    for (std::size_t i = 0; i < command_kind_count; ++i)
        column[i] = KindInfos<Command::Kind>::value[i].*member;
    return column;
}

constexpr bool all_distinct(const std::array<std::string_view, command_kind_count>& texts) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (texts[i].empty())
            return false;
        for (std::size_t j = i + 1; j < texts.size(); ++j) {
            if (texts[i] == texts[j])
                return false;
        }
    }
    return true;
}

}  // namespace detail

// Every kind's info, by kind index.
inline constexpr const std::array<CommandKindInfo, command_kind_count>& command_kinds =
    detail::KindInfos<Command::Kind>::value;

// The JSON tags, by kind index; an unknown tag's message lists them in this order.
inline constexpr std::array<std::string_view, command_kind_count> command_tags =
    detail::command_column(&CommandKindInfo::tag);

// The variant names, by kind index, as the reader's messages name them
// ("struct variant Command::NewMatch with 1 element").
inline constexpr std::array<std::string_view, command_kind_count> command_variant_names =
    detail::command_column(&CommandKindInfo::name);

static_assert(detail::all_distinct(command_tags), "every kind needs a tag of its own");
static_assert(detail::all_distinct(command_variant_names), "every kind needs a name of its own");
static_assert(
    [] {
        for (const CommandKindInfo& kind : command_kinds) {
            if (kind.replaces_session && !kind.changes_session)
                return false;
        }
        return true;
    }(),
    "a kind that replaces the session changes it too");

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
