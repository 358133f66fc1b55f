// Fixture formats, teams, new fixtures, lineups and the order of games.

#include "fixture.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "text.hpp"

namespace veltrano {

namespace {

// Upper bounds for the validators below; each matches the figure in its own refusal message: 1–32
// games, appearance limits 0–32, 10 players per roster and 40 bytes of fixture date.
constexpr std::size_t max_games = 32;
constexpr std::uint8_t max_appearance_limit = 32;
constexpr std::size_t max_team_players = 10;
constexpr std::size_t max_date_bytes = 40;

// Players per side in a game of this kind: 1 for singles, 2 for doubles. set_lineup treats it as a
// maximum, and start_next_game requires both sides to hold exactly this many.
std::size_t side_size(GameKind kind) {
    return kind == GameKind::singles ? 1 : 2;
}

const char* kind_word(GameKind kind) {
    return kind == GameKind::singles ? "singles" : "doubles";
}

// Membership is exact and case-sensitive. Callers that need to ignore case lower-case both the
// list and the name first.
bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

// ---- formats, teams and new fixtures ----------------------------------------

Result<void> FixtureFormat::validate() {
    if (auto ok = validate_name(id); !ok)
        return ok;
    if (auto ok = validate_name(name); !ok)
        return ok;
    // An empty sheet is refused, as well as one with more than 32 games.
    if (games.empty() || games.size() > max_games)
        return Error{"A fixture needs 1–32 games."};
    if (singles_limit > max_appearance_limit || doubles_limit > max_appearance_limit)
        return Error{"Appearance limits must be 0–32."};
    for (const GameFormat& game : games) {
        // A game's rules are valid exactly when a match would accept them.
        MatchConfig config{{"Home", "Away"}, game.starting_score, game.finish_rule,
                           game.sets_to_win, game.legs_to_win,    0};
        // The config carries the fixed names "Home" and "Away", so only the game's score, finish
        // rule and set and leg counts can make Match::create refuse here. Its sentence is passed
        // up unchanged.
        if (auto built = Match::create(std::move(config)); !built)
            return Error{std::move(built.error())};
        // Points are checked after the match rules, so a game with bad rules and bad points
        // reports the rules first.
        if (game.points < 1 || game.points > 10)
            return Error{"Award 1–10 points per game win."};
    }
    return {};
}

Result<void> Team::validate() {
    if (auto ok = validate_name(id); !ok)
        return ok;
    if (auto ok = validate_name(name); !ok)
        return ok;
    // Counted before any name is looked at, so an oversized roster gets the
    // message that tells the user what to fix first.
    if (players.size() > max_team_players)
        return Error{"A team can have up to 10 players."};
    // Lower-cased copies of the names accepted so far. The roster itself keeps each name as typed
    // (after validate_name). A repeat is found by a linear scan, so the work is quadratic in at
    // most 10 names.
    std::vector<std::string> seen;
    seen.reserve(players.size());
    for (std::string& player : players) {
        if (auto ok = validate_name(player); !ok)
            return ok;
        std::string lower = text::lower_case(player);
        if (contains(seen, lower))
            return Error{"A team roster cannot repeat a player."};
        seen.push_back(std::move(lower));
    }
    return {};
}

// Only team names are compared, ignoring case; ids are not. Two teams with different ids but the
// same name are still refused.
Result<void> validate_team_pair(const Team& home, const Team& away) {
    if (text::same_ignoring_case(home.name, away.name))
        return Error{"Choose two different teams."};
    // The away roster is lower-cased once up front, so each home player costs one lower_case and
    // one scan of this list.
    std::vector<std::string> away_lower;
    away_lower.reserve(away.players.size());
    for (const std::string& player : away.players)
        away_lower.push_back(text::lower_case(player));
    for (const std::string& player : home.players) {
        if (contains(away_lower, text::lower_case(player)))
            return Error{"A player can only belong to one team in a fixture."};
    }
    return {};
}

// Each check runs on the by-value parameters, so any trimming they do is what ends up in the
// fixture. A refusal returns the first error in this order: format, home team, away team, the
// pair, the date.
Result<Fixture> Fixture::create(FixtureFormat format, std::array<Team, 2> teams, std::string date) {
    if (auto ok = format.validate(); !ok)
        return Error{std::move(ok.error())};
    if (auto ok = teams[0].validate(); !ok)
        return Error{std::move(ok.error())};
    if (auto ok = teams[1].validate(); !ok)
        return Error{std::move(ok.error())};
    if (auto ok = validate_team_pair(teams[0], teams[1]); !ok)
        return Error{std::move(ok.error())};
    // The date is free text for the fixture card; its limit is in bytes.
    if (date.size() > max_date_bytes)
        return Error{"Fixture date is too long."};

    Fixture fixture;
    // The lineups are sized from format.games before format is moved from; in the other order this
    // would read a moved-from vector. Each new Lineup has empty player lists and starting side 0.
    fixture.lineups.resize(format.games.size());
    fixture.format = std::move(format);
    fixture.teams = std::move(teams);
    fixture.date = std::move(date);
    return fixture;
}

// ---- the sheet --------------------------------------------------------------

std::size_t Fixture::first_open_index(bool has_current) const {
    // Example: with two completed games and a current one the result is 3; with no current game it
    // is 2.
    return completed.size() + (has_current ? 1 : 0);
}

Result<void> Fixture::check_invariants() const {
    auto damaged = [](std::string_view what) {
        return Error{"The saved fixture is damaged: " + std::string(what)};
    };
    if (lineups.size() != format.games.size())
        return damaged("it must have one lineup per game.");
    // start_next_game refuses before filing the current game when no game follows it. A finished
    // fixture therefore keeps its final game as the current one, and completed never holds more
    // than games − 1 entries.
    if (completed.size() >= format.games.size())
        return damaged("it must have fewer completed games than games.");
    for (const Match& game : completed) {
        if (!game.winner)
            return damaged("every completed game must have a winner.");
    }
    return {};
}

Result<void> Fixture::set_lineup(std::uint64_t index, Lineup lineup,
                                 const std::optional<Match>& current) {
    // Example: with 2 completed games and a current one, indexes 0–2 are refused and 3 is the
    // first that can change.
    if (index < first_open_index(current.has_value()))
        return Error{"Only future lineups can be changed."};
    // Both lists are checked so that a fixture whose lists disagree can never
    // be indexed past either end.
    if (index >= format.games.size() || index >= lineups.size())
        return Error{"Unknown fixture game."};
    // The starting side is an index into the two-side arrays, so only 0 and 1 are accepted.
    if (lineup.starting_side > 1)
        return Error{"Choose a valid starting team."};

    const GameKind kind = format.games[index].kind;
    const std::uint8_t limit =
        kind == GameKind::singles ? format.singles_limit : format.doubles_limit;
    std::vector<std::string> seen_lower;  // names met so far in this lineup, either side
    for (std::size_t side = 0; side < 2; ++side) {
        // The names are taken by non-const reference because validate_name may rewrite each entry
        // in place before the lineup is stored.
        std::vector<std::string>& names = lineup.players[side];
        // Fewer names than the game needs are fine: a lineup may be saved half chosen.
        if (names.size() > side_size(kind))
            return Error{"Too many players for this game."};
        const std::vector<std::string>& roster = teams[side].players;
        for (std::string& name : names) {
            if (auto ok = validate_name(name); !ok)
                return ok;
            // The roster check compares exactly, after trimming, so a name must match its roster
            // entry's case. The repeat check below ignores case.
            if (!contains(roster, name))
                return Error{"Choose players from this team's roster."};
            std::string lower = text::lower_case(name);
            if (contains(seen_lower, lower))
                return Error{"A player cannot appear twice in one game."};
            seen_lower.push_back(std::move(lower));
            // A limit of 0 means no limit, so appearances are not counted at all.
            if (limit == 0)
                continue;
            // Played, current and future games alike count towards the limit.
            std::size_t appearances = 0;
            // Example: with a singles limit of 2 and the player already in two other singles
            // lineups on this side, appearances reaches 2 and the lineup is refused. The game
            // being edited is skipped, so saving its lineup again never counts against itself.
            for (std::size_t k = 0; k < format.games.size() && k < lineups.size(); ++k) {
                if (k == index || format.games[k].kind != kind)
                    continue;
                if (contains(lineups[k].players[side], name))
                    ++appearances;
            }
            if (appearances >= limit) {
                return Error{fmt::format(
                    "{} is already assigned to {} {} game(s), the maximum allowed. Choose "
                    "another player or change a later lineup.",
                    name, limit, kind_word(kind))};
            }
        }
    }
    // The lineup replaces the stored one only after every name on both sides has passed, so a
    // refusal leaves the old lineup as it was.
    lineups[index] = std::move(lineup);
    return {};
}

Result<Match> Fixture::start_next_game(const std::optional<Match>& current) {
    if (current && !current->winner)
        return Error{"Finish the current game first."};
    // With a finished current game this is the index just past it. Without a current game (the
    // first game, or after unstart_game) it is completed.size().
    const std::size_t i = first_open_index(current.has_value());
    if (i >= format.games.size() || i >= lineups.size())
        return Error{"The fixture is complete."};

    const GameFormat& game = format.games[i];
    const Lineup& lineup = lineups[i];
    const std::size_t size = side_size(game.kind);
    // Partial lineups can be saved, but a game only starts when both sides hold exactly the number
    // of players its kind needs.
    if (lineup.players[0].size() != size || lineup.players[1].size() != size)
        return Error{"Assign both lineups before starting this game."};

    // A singles game is played between the two players, a doubles game
    // between the two teams.
    MatchConfig config;
    config.players = game.kind == GameKind::singles
                         ? std::array<std::string, 2>{lineup.players[0][0], lineup.players[1][0]}
                         : std::array<std::string, 2>{teams[0].name, teams[1].name};
    config.starting_score = game.starting_score;
    config.finish_rule = game.finish_rule;
    config.sets_to_win = game.sets_to_win;
    config.legs_to_win = game.legs_to_win;
    config.starting_player = lineup.starting_side;
    auto next = Match::create(std::move(config));
    if (!next)
        return next;
    // The current game is filed only after Match::create has succeeded, so a refusal leaves
    // completed unchanged. A copy is stored because current is const; the caller replaces it with
    // the returned match.
    if (current)
        completed.push_back(*current);
    return next;
}

Result<void> Fixture::set_rosters(std::vector<std::string> home, std::vector<std::string> away) {
    // Both teams are copied and only the copies are checked, so a refusal at any step leaves teams
    // untouched.
    std::array<Team, 2> updated = teams;
    updated[0].players = std::move(home);
    if (auto ok = updated[0].validate(); !ok)
        return ok;
    updated[1].players = std::move(away);
    if (auto ok = updated[1].validate(); !ok)
        return ok;
    if (auto ok = validate_team_pair(updated[0], updated[1]); !ok)
        return ok;
    // Names in every lineup count, including those of completed and current games, and they are
    // matched exactly against the new rosters.
    for (const Lineup& lineup : lineups) {
        for (std::size_t side = 0; side < 2; ++side) {
            for (const std::string& name : lineup.players[side]) {
                if (!contains(updated[side].players, name))
                    return Error{"Keep players already assigned to games in the roster."};
            }
        }
    }
    // Validation trimmed the copies' ids and names too; only the rosters change.
    teams[0].players = std::move(updated[0].players);
    teams[1].players = std::move(updated[1].players);
    return {};
}

Result<void> Fixture::unstart_game(std::optional<Match>& current) const {
    if (!current)
        return Error{"Start a fixture game first."};
    if (completed.size() >= format.games.size())
        return Error{"The fixture is complete."};
    // A first-throw or rules change made before the first dart is part of the
    // config, so the fresh match built from it still equals an untouched game.
    auto fresh = Match::create(current->config);
    if (!fresh)
        return Error{std::move(fresh.error())};
    // Equality with a match freshly created from the same config stands for "nothing recorded":
    // any dart, turn or leg change makes the two differ.
    if (*current != *fresh)
        return Error{"Only un-start a game before recording any zivar or turns."};
    // Only current is emptied; lineups and completed stay as they are. first_open_index then drops
    // by one, so the game can be edited or moved again.
    current.reset();
    return {};
}

Result<void> Fixture::set_first_throw(Match& current, Side side) {
    if (side > 1)
        return Error{"Choose a valid starting team."};
    // Every field that a recorded dart or a finished leg changes must still be at its starting
    // value.
    if (!current.history.empty() || !current.pending.empty() || current.set != 1 ||
        current.leg != 1 || current.leg_winner || current.winner)
        return Error{"Change the first throw before recording any zivar or turns."};
    // The current game is sheet game completed.size(); that index is checked against lineups
    // before it is written.
    if (completed.size() >= lineups.size())
        return Error{"The fixture is complete."};
    // The lineup, the config and the live turn fields change together, so the game's stored state
    // keeps matching what its config would build, which unstart_game relies on.
    lineups[completed.size()].starting_side = side;
    current.config.starting_player = side;
    current.leg_starter = side;
    current.turn = side;
    return {};
}

Result<void> Fixture::move_game(std::uint64_t from, std::uint64_t to,
                                const std::optional<Match>& current) {
    // The shorter of the two lists sets the range, so lists that disagree are never indexed past
    // either end.
    const std::size_t count = std::min(format.games.size(), lineups.size());
    if (from >= count || to >= count)
        return Error{"Unknown fixture game."};
    const std::size_t open = first_open_index(current.has_value());
    if (from < open || to < open)
        return Error{"Only games that have not started can be reordered."};
    // Removing at `from` and inserting at `to` is one rotation of the range
    // between them; games and lineups always move together.
    auto move = [from, to](auto& list) {
        auto at = [&list](std::size_t i) { return list.begin() + static_cast<std::ptrdiff_t>(i); };
        if (from < to) {
            // Example: moving from 1 to 3 over A B C D gives A C D B; moving from 3 to 1 gives A D
            // B C. When from equals to, nothing moves.
            std::rotate(at(from), at(from + 1), at(to + 1));
        } else if (to < from) {
            std::rotate(at(to), at(from), at(from + 1));
        }
    };
    move(format.games);
    move(lineups);
    return {};
}

}  // namespace veltrano
