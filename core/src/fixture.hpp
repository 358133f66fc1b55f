#pragma once

// The records of a team league fixture and the rules that build and change
// them: formats of singles and doubles games, team rosters, lineups with
// appearance limits, the order of games and the first throw. Pure and
// synchronous, like the match rules. Every operation on a Fixture tests all
// its rules before it changes anything, so a refused call leaves the fixture
// (and the current game) exactly as they were.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/reader_fwd.hpp"
#include "match.hpp"

namespace veltrano {

enum class GameKind : std::uint8_t { singles = 0, doubles = 1 };

// One game of a fixture sheet. Note the key order: legs before sets, the
// reverse of MatchConfig.
struct GameFormat {
    GameKind kind = GameKind::singles;
    std::uint16_t starting_score = 0;
    FinishRule finish_rule = FinishRule::double_out;
    std::uint8_t legs_to_win = 0;
    std::optional<std::uint8_t> sets_to_win;
    std::uint8_t points = 0;  // fixture points for the side that wins this game
    bool operator==(const GameFormat&) const = default;
};

// A saved fixture sheet with its appearance limits (0 means no limit).
struct FixtureFormat {
    std::string id;
    std::string name;
    std::vector<GameFormat> games;
    std::uint8_t singles_limit = 0;
    std::uint8_t doubles_limit = 0;
    bool operator==(const FixtureFormat&) const = default;

    // Trims id and name in place, then checks the sheet: 1-32 games, limits
    // 0-32, each game's rules as a match would take them and 1-10 points.
    Result<void> validate();
};

// A saved team and its roster.
struct Team {
    std::string id;
    std::string name;
    std::vector<std::string> players;
    bool operator==(const Team&) const = default;

    // Trims id, name and every player in place; at most 10 players, none
    // repeated ignoring case.
    Result<void> validate();
};

// Whether two (validated) teams may meet: different names and no player on
// both sides, ignoring case.
Result<void> validate_team_pair(const Team& home, const Team& away);

// The players chosen for one game, per side, and the side that throws first.
struct Lineup {
    std::array<std::vector<std::string>, 2> players;
    Side starting_side = 0;
    bool operator==(const Lineup&) const = default;
};

// One fixture being played. The current game is not part of it: the store
// keeps it beside the fixture and hands it to the operations below. While a
// current game is held it is game `completed.size()` of the sheet.
struct Fixture {
    FixtureFormat format;
    std::array<Team, 2> teams;    // home, away
    std::string date;             // free text, at most 40 bytes
    std::vector<Lineup> lineups;  // one per game, parallel to format.games
    std::vector<Match> completed;
    bool operator==(const Fixture&) const = default;

    // Validates (trimming) format and teams and builds a fixture with one empty
    // lineup per game and nothing played.
    static Result<Fixture> create(FixtureFormat format, std::array<Team, 2> teams,
                                  std::string date);

    // The first sheet index that has not started: completed games, plus the
    // current one when there is one.
    std::size_t first_open_index(bool has_current) const;

    // Chooses the players and first thrower of a game that has not started.
    Result<void> set_lineup(std::uint64_t index, Lineup lineup,
                            const std::optional<Match>& current);

    // Files the finished current game and builds the match of the next game.
    // The caller makes the returned match its current game.
    Result<Match> start_next_game(const std::optional<Match>& current);

    // Replaces both rosters; names used in any lineup must stay.
    Result<void> set_rosters(std::vector<std::string> home, std::vector<std::string> away);

    // Empties `current` when nothing has been recorded on it, so the game is
    // again the next one to start. The fixture itself does not change.
    Result<void> unstart_game(std::optional<Match>& current) const;

    // Changes who throws first in the current game before its first dart.
    Result<void> set_first_throw(Match& current, Side side);

    // Moves a game that has not started, with its lineup, to another open place.
    Result<void> move_game(std::uint64_t from, std::uint64_t to,
                           const std::optional<Match>& current);

    // Checks what the rules rely on of a fixture read from stored text: one
    // lineup per game, fewer completed games than the sheet, every completed
    // game won. Every reader of a Fixture runs it, so damaged data never
    // reaches the rules.
    Result<void> check_invariants() const;
};

// ---- JSON ------------------------------------------------------------------

void write(std::string& out, GameKind kind);
void write(std::string& out, const GameFormat& game);
void write(std::string& out, const FixtureFormat& format);
void write(std::string& out, const Team& team);
void write(std::string& out, const Lineup& lineup);
void write(std::string& out, const Fixture& fixture);

Result<void, json::JsonError> read(json::Reader& r, GameKind& kind);
Result<void, json::JsonError> read(json::Reader& r, GameFormat& game);
Result<void, json::JsonError> read(json::Reader& r, FixtureFormat& format);
Result<void, json::JsonError> read(json::Reader& r, Team& team);
Result<void, json::JsonError> read(json::Reader& r, Lineup& lineup);
Result<void, json::JsonError> read(json::Reader& r, Fixture& fixture);

}  // namespace veltrano
