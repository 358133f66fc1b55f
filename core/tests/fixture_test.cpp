/*
 * Exercises the fixture model end to end: format, team and team-pair validation, fixture creation,
 * lineup assignment, starting games in sheet order, roster edits, un-starting or re-choosing the
 * first throw of the current game, and reordering games. Helpers build an eight-game league sheet
 * for two teams, give the first three games lineups and play matches to a win with visit totals,
 * so later tests can begin with two games completed and a third current. Most cases compare the
 * exact error text and, on refusal, check that the fixture (and match) still equal a copy taken
 * before the call. When a case holds two faults, the expected message names the one checked first,
 * which pins down the order of the checks.
 */
#include "fixture.hpp"

#include <cctype>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "text.hpp"

namespace veltrano {
namespace {

using Names = std::vector<std::string>;

// Builds a double-out game of the given kind and point award. The remaining rule fields are fixed
// at 1 and nullopt, so every helper game plays under the same match rules and differs only in
// kind, points and starting score.
GameFormat game(GameKind kind, std::uint8_t points, std::uint16_t starting_score = 301) {
    return GameFormat{kind, starting_score, FinishRule::double_out, 1, std::nullopt, points};
}

// Wraps the games in a format with a fixed id and name. Both appearance limits default to 0, which
// for singles means no limit, as SinglesLimitZeroMeansNoLimit shows.
FixtureFormat format_of(std::vector<GameFormat> games, std::uint8_t singles_limit = 0,
                        std::uint8_t doubles_limit = 0) {
    return FixtureFormat{"format-1", "League night", std::move(games), singles_limit,
                         doubles_limit};
}

// Five home players, one of them spelled with a non-ASCII letter, so that case-insensitive checks
// can be tried beyond ASCII.
Team red() {
    return Team{"team-red", "Red Lions", {"Ann", "Bea", "Cara", "Dora", "Éva"}};
}
// Four away players, so two full doubles lineups on the away side use every one of them.
Team blue() {
    return Team{"team-blue", "Blue Sharks", {"Xena", "Yara", "Zoe", "Wren"}};
}

// Short aliases that keep the game tables readable.
constexpr auto S = GameKind::singles;
constexpr auto D = GameKind::doubles;

// The sheet most tests play on: eight games of both kinds, each game worth a
// different number of points so that a moved game can be recognised.
FixtureFormat league_format() {
    // Singles sit at indexes 0, 1, 3, 5 and 7 and doubles at 2, 4 and 6, with points 1 to 8 in
    // sheet order. With a singles limit of 2 and a doubles limit of 1, a player can fill two
    // singles and one doubles slot. For example, Ann in games 0 and 1 has used her whole singles
    // allowance.
    return format_of({game(S, 1), game(S, 2), game(D, 3), game(S, 4), game(D, 5), game(S, 6),
                      game(D, 7), game(S, 8)},
                     2, 1);
}

// The teams array is home then away, so side 0 is the home team in every lineup and match below.
Fixture league() {
    auto fixture = Fixture::create(league_format(), {red(), blue()}, "Fri 14 March");
    EXPECT_TRUE(fixture) << fixture.error();
    return *fixture;
}

// players[0] holds the home names and players[1] the away names. A starting side of 0 means the
// home side throws first.
Lineup lineup(Names home, Names away, Side starting_side = 0) {
    return Lineup{{std::move(home), std::move(away)}, starting_side};
}

// Lineups for the first three games: two singles and a doubles.
Fixture league_with_lineups() {
    // After these three lineups, Ann has reached the singles limit of 2, and Bea, Cara, Zoe and
    // Wren have each reached the doubles limit of 1. Game 1 is the only one where the away side
    // throws first.
    Fixture f = league();
    const std::optional<Match> none;
    EXPECT_TRUE(f.set_lineup(0, lineup({"Ann"}, {"Xena"}), none));
    EXPECT_TRUE(f.set_lineup(1, lineup({"Ann"}, {"Yara"}, 1), none));
    EXPECT_TRUE(f.set_lineup(2, lineup({"Bea", "Cara"}, {"Zoe", "Wren"}), none));
    return f;
}

// Wraps a turn total as a Visit action. The checkout flag marks the visit that finishes the leg.
ScoreAction visit(std::uint16_t score, bool checkout = false) {
    return ScoreAction{ScoreAction::Visit{score, 3, checkout, false}};
}

// Plays a match to its end with turn totals, whoever wins.
void finish(Match& m) {
    // The guard caps the loop at 1000 actions, so a match that never ends fails the assertion
    // below instead of hanging the test.
    for (int guard = 0; guard < 1000 && !m.winner; ++guard) {
        // Once a leg is won, the next leg has to be opened before any more scores are accepted.
        if (m.leg_winner) {
            ASSERT_TRUE(m.apply(ScoreAction{ScoreAction::NextLeg{}}));
            continue;
        }
        // The remaining score of the side whose turn it is decides which visit to play.
        const std::uint16_t r = m.scores[m.turn];
        Result<void> ok;
        // A checkout is only claimed when the remaining score is reachable in three darts under
        // the game's finish rule.
        if (is_checkout_reachable(r, 3, m.config.finish_rule)) {
            ok = m.apply(visit(r, true));
        } else {
            // A 180 is played only when at least 182 remain, so the visit never leaves 0 or 1. For
            // example, 301 becomes 121 after one visit, and 60 is played once fewer than 182
            // remain.
            ok = m.apply(visit(r >= 182 ? 180 : 60));
        }
        // ASSERT_TRUE inside a void helper only returns from this helper; the calling test carries
        // on with whatever state the match has reached.
        ASSERT_TRUE(ok) << ok.error();
    }
    ASSERT_TRUE(m.winner);
}

// Starts the next game and plays it to the end.
void play_next(Fixture& f, std::optional<Match>& current) {
    // start_next_game receives the current match. Starting the next game files a finished current
    // match into completed, as BuildsEachGameFromItsLineup shows.
    auto next = f.start_next_game(current);
    ASSERT_TRUE(next) << next.error();
    current = std::move(*next);
    finish(*current);
}

// The league with games 0 and 1 played and game 2 current, untouched.
struct Played {
    // Holds the fixture and its current match together, because most fixture calls take the
    // current match alongside the fixture.
    Fixture fixture;
    std::optional<Match> current;
};

// Game 0 is filed when game 1 starts, and game 1 when game 2 starts. That leaves two completed
// games and the Bea and Cara against Zoe and Wren doubles current, with no dart thrown.
Played two_played_one_current() {
    Played p{league_with_lineups(), std::nullopt};
    play_next(p.fixture, p.current);
    play_next(p.fixture, p.current);
    auto third = p.fixture.start_next_game(p.current);
    EXPECT_TRUE(third) << third.error();
    p.current = std::move(*third);
    EXPECT_EQ(p.fixture.completed.size(), 2u);
    return p;
}

// Turns a Result into its error text, or an empty string on success, so the tables can use "" for
// accepted.
std::string message(const Result<void>& o) {
    return o ? std::string() : o.error();
}
template <class T>
std::string message(const Result<T>& e) {
    return e ? std::string() : e.error();
}

// Repeats the unit n times. With a multibyte unit the byte count is larger than the character
// count, so 21 of "é" is 42 bytes. This separates the limits that count characters from those that
// count bytes.
std::string name_of_length(std::size_t n, std::string_view unit = "a") {
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += unit;
    return s;
}

// ---- FixtureFormat::validate ------------------------------------------------

struct FormatCase {
    const char* label;
    // Applied to a fresh copy of the league format before validation; an empty body leaves the
    // valid sheet as it is.
    std::function<void(FixtureFormat&)> change;
    const char* message;  // "" for accepted
};

// Lets gtest print a failing case by its label instead of by the bytes of the struct.
void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.label;
}

class FormatValidate : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatValidate, ChecksInOrder) {
    // Each case starts from the valid league sheet, so the only fault present is the one its
    // change introduces.
    FixtureFormat f = league_format();
    GetParam().change(f);
    EXPECT_EQ(message(f.validate()), GetParam().message);
}

// Read together, the cases show this check order: id and name, then the game count, then the
// appearance limits, then each game in sheet order with its rules before its points. Every range
// is inclusive at both ends, for example 1 to 32 games and 0 to 32 for each limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatValidate,
    ::testing::Values(
        FormatCase{"valid", [](FixtureFormat&) {}, ""},
        FormatCase{"no games", [](FixtureFormat& f) { f.games.clear(); },
                   "A fixture needs 1–32 games."},
        FormatCase{"33 games", [](FixtureFormat& f) { f.games.assign(33, game(S, 1)); },
                   "A fixture needs 1–32 games."},
        FormatCase{"no games whatever the limits",
                   [](FixtureFormat& f) {
                       // The limit of 200 goes unreported because an empty game list is caught
                       // first.
                       f.games.clear();
                       f.singles_limit = 200;
                   },
                   "A fixture needs 1–32 games."},
        FormatCase{"32 games of one kind",
                   [](FixtureFormat& f) { f.games.assign(32, game(D, 10)); }, ""},
        FormatCase{"limits before games",
                   [](FixtureFormat& f) {
                       // Game 0's zero points go unreported because the over-range singles limit
                       // is checked before any game.
                       f.singles_limit = 33;
                       f.games[0].points = 0;
                   },
                   "Appearance limits must be 0–32."},
        FormatCase{"doubles limit 33", [](FixtureFormat& f) { f.doubles_limit = 33; },
                   "Appearance limits must be 0–32."},
        FormatCase{"limits 0 and 32",
                   [](FixtureFormat& f) {
                       f.singles_limit = 0;
                       f.doubles_limit = 32;
                   },
                   ""},
        FormatCase{"games in order, rules before points",
                   [](FixtureFormat& f) {
                       // Game 0's points are reported although game 1's starting score is also
                       // bad, so each game is checked fully before the next one.
                       f.games[0].points = 0;
                       f.games[1].starting_score = 500;
                   },
                   "Award 1–10 points per game win."},
        FormatCase{"second game's starting score",
                   [](FixtureFormat& f) { f.games[1].starting_score = 500; },
                   "Choose 301, 501, 701 or 1001."},
        FormatCase{"rules of a game before its points",
                   [](FixtureFormat& f) {
                       // Within a single game, 26 sets is reported before 11 points.
                       f.games[3].points = 11;
                       f.games[3].sets_to_win = 26;
                   },
                   "Choose 1–25 sets to win."},
        FormatCase{"legs to win 0", [](FixtureFormat& f) { f.games[7].legs_to_win = 0; },
                   "Choose 1–25 legs to win and a valid starting player."},
        FormatCase{"11 points", [](FixtureFormat& f) { f.games[7].points = 11; },
                   "Award 1–10 points per game win."},
        FormatCase{"sets and legs 25",
                   [](FixtureFormat& f) {
                       // 25 sets and 25 legs with a straight finish are accepted, so 25 is within
                       // range.
                       f.games[0].sets_to_win = 25;
                       f.games[0].legs_to_win = 25;
                       f.games[0].finish_rule = FinishRule::straight;
                   },
                   ""},
        FormatCase{"blank id before the games",
                   [](FixtureFormat& f) {
                       // A tab-and-space id is blank once trimmed, and it is reported before the
                       // empty game list.
                       f.id = " \t";
                       f.games.clear();
                   },
                   "Names must contain 1–40 characters."},
        FormatCase{"41 characters", [](FixtureFormat& f) { f.name = name_of_length(41); },
                   "Names must contain 1–40 characters."},
        FormatCase{"40 characters of another script",
                   [](FixtureFormat& f) { f.name = name_of_length(40, "東"); }, ""}),
    [](const auto& info) {
        // gtest test names may only hold letters, digits and underscores, so every other character
        // of the label becomes '_'. For example, "33 games" becomes "33_games".
        std::string label;
        for (const char* c = info.param.label; *c; ++c)
            label += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return label;
    });

TEST(FormatValidate, TrimsIdAndNameInPlace) {
    // validate trims the id and name in place, and the trim also strips a non-breaking space and
    // an ideographic space, not only ASCII whitespace.
    FixtureFormat f = league_format();
    f.id = "  format-9\u00a0";
    f.name = "\u3000League night  ";
    ASSERT_TRUE(f.validate());
    EXPECT_EQ(f.id, "format-9");
    EXPECT_EQ(f.name, "League night");
}

// ---- Team::validate and validate_team_pair ----------------------------------

struct TeamCase {
    const char* label;
    Team team;
    const char* message;
};

void PrintTo(const TeamCase& c, std::ostream* os) {
    *os << c.label;
}

class TeamValidate : public ::testing::TestWithParam<TeamCase> {};

// The team is copied out of GetParam because validate trims its fields in place, and the parameter
// is const.
TEST_P(TeamValidate, ChecksInOrder) {
    Team t = GetParam().team;
    EXPECT_EQ(message(t.validate()), GetParam().message);
}

// The cases show that id and name are checked before roster size, and that roster size is checked
// before player names. An eleventh entry is refused for size even though it is blank. Duplicate
// players are found after trimming and without regard to case, also for non-ASCII letters. An
// empty roster and a full one of ten are both accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, TeamValidate,
    ::testing::Values(
        TeamCase{"valid", red(), ""}, TeamCase{"empty_roster", Team{"t", "Empty", {}}, ""},
        TeamCase{"ten_players",
                 Team{"t", "Full", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}}, ""},
        TeamCase{"eleven_with_a_blank",
                 Team{"t", "Crowd", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", " "}},
                 "A team can have up to 10 players."},
        TeamCase{"blank_player", Team{"t", "Red", {"Ann", "  "}},
                 "Names must contain 1–40 characters."},
        TeamCase{"repeat_after_trim", Team{"t", "Red", {"Anna", " anna"}},
                 "A team roster cannot repeat a player."},
        TeamCase{"repeat_beyond_ascii", Team{"t", "Red", {"ÉVA", "éva"}},
                 "A team roster cannot repeat a player."},
        TeamCase{"blank_id", Team{"", "Red", {}}, "Names must contain 1–40 characters."},
        TeamCase{"long_name", Team{"t", name_of_length(41), {}},
                 "Names must contain 1–40 characters."},
        TeamCase{"id_before_roster_size",
                 Team{" ", "Crowd", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"}},
                 "Names must contain 1–40 characters."}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(TeamValidate, TrimsEverythingInPlace) {
    // Whitespace is trimmed from the id, the name and every player, including tabs and newlines.
    Team t{" team-1 ", " Red Lions\t", {" Ann", "Bea\n"}};
    ASSERT_TRUE(t.validate());
    EXPECT_EQ(t, (Team{"team-1", "Red Lions", {"Ann", "Bea"}}));
}

// Two teams whose names differ only in case, also in Greek, count as the same team, while two
// teams sharing an id but not a name are accepted. A player may not appear in both rosters,
// compared without regard to case.
TEST(TeamPair, Rules) {
    struct Row {
        Team home;
        Team away;
        const char* message;
    };
    const Row rows[] = {
        {red(), blue(), ""},
        {Team{"a", "Red Lions", {}}, Team{"b", "red lions", {}}, "Choose two different teams."},
        {Team{"same", "Red Lions", {}}, Team{"same", "Blue Sharks", {}}, ""},
        {Team{"a", "Red", {"Ann", "Tom"}}, Team{"b", "Blue", {"TOM"}},
         "A player can only belong to one team in a fixture."},
        {Team{"a", "Red", {"ÉVA"}}, Team{"b", "Blue", {"Xena", "éva"}},
         "A player can only belong to one team in a fixture."},
        {Team{"a", "ΟΔΟΣ", {"Tom"}}, Team{"b", "οδος", {"TOM"}}, "Choose two different teams."},
    };
    // Each failure is tagged with both team names, because the rows carry no labels of their own.
    for (const Row& row : rows)
        EXPECT_EQ(message(validate_team_pair(row.home, row.away)), row.message)
            << row.home.name << " / " << row.away.name;
}

// ---- Fixture::create --------------------------------------------------------

TEST(FixtureCreate, ChecksInOrder) {
    // Each row changes fresh copies of the format, home team, away team and date.
    struct Row {
        const char* label;
        std::function<void(FixtureFormat&, Team&, Team&, std::string&)> change;
        const char* message;
    };
    // The rows show the order: format, home team, away team, the pair, then the date. The date
    // limit counts bytes, so 40 ASCII bytes pass but 21 two-byte characters do not. An empty date
    // and empty rosters are both accepted.
    const Row rows[] = {
        {"valid", [](auto&, auto&, auto&, auto&) {}, ""},
        {"format first",
         [](FixtureFormat& f, Team& h, Team&, std::string& d) {
             // The format fault masks the blank home name and the over-long date.
             f.games.clear();
             h.name = "";
             d = name_of_length(41);
         },
         "A fixture needs 1–32 games."},
        {"home before away",
         [](FixtureFormat&, Team& h, Team& a, std::string&) {
             // An eleven-player home roster is reported before the away team's blank name.
             h.players.assign(11, "x");
             a.name = "";
         },
         "A team can have up to 10 players."},
        {"away team",
         [](FixtureFormat&, Team&, Team& a, std::string&) {
             a.players = {"Xena", "xena"};
         },
         "A team roster cannot repeat a player."},
        {"pair before date",
         [](FixtureFormat&, Team&, Team& a, std::string& d) {
             // "RED LIONS" matches the home name without regard to case, so the pair check fails
             // before the over-long date is reached.
             a.name = "RED LIONS";
             d = name_of_length(41);
         },
         "Choose two different teams."},
        {"40 ASCII bytes", [](auto&, auto&, auto&, std::string& d) { d = name_of_length(40); }, ""},
        {"42 bytes in 21 characters",
         [](auto&, auto&, auto&, std::string& d) { d = name_of_length(21, "é"); },
         "Fixture date is too long."},
        {"empty date", [](auto&, auto&, auto&, std::string& d) { d.clear(); }, ""},
        {"empty rosters",
         [](FixtureFormat&, Team& h, Team& a, std::string&) {
             h.players.clear();
             a.players.clear();
         },
         ""},
    };
    for (const Row& row : rows) {
        FixtureFormat format = league_format();
        Team home = red();
        Team away = blue();
        std::string date = "Fri 14 March";
        row.change(format, home, away, date);
        // Each failure is tagged with the row's label.
        EXPECT_EQ(message(Fixture::create(format, {home, away}, date)), row.message) << row.label;
    }
}

// Creation gives each game an empty lineup whose starting side is 0 and starts with no completed
// games.
TEST(FixtureCreate, BuildsOneEmptyLineupPerGame) {
    FixtureFormat format = format_of({game(S, 1), game(D, 1), game(S, 1), game(S, 1), game(D, 1)});
    // The format name and the added player are trimmed on creation, but the date is stored exactly
    // as given.
    format.name = "  Five games ";
    Team home = red();
    home.players.push_back(" Fay ");
    auto f = Fixture::create(format, {home, blue()}, "  not trimmed ");
    ASSERT_TRUE(f) << f.error();
    EXPECT_EQ(f->lineups.size(), 5u);
    for (const Lineup& l : f->lineups)
        EXPECT_EQ(l, lineup({}, {}, 0));
    EXPECT_TRUE(f->completed.empty());
    EXPECT_EQ(f->format.name, "Five games");
    EXPECT_EQ(f->teams[0].players.back(), "Fay");
    EXPECT_EQ(f->date, "  not trimmed ");
    EXPECT_TRUE(f->check_invariants());
}

// ---- Fixture::set_lineup ----------------------------------------------------

struct LineupCase {
    const char* label;
    // A 64-bit index lets the table try the largest value against the bounds check.
    std::uint64_t index;
    Lineup lineup;
    const char* message;  // "" for accepted
};

void PrintTo(const LineupCase& c, std::ostream* os) {
    *os << c.label;
}

class SetLineup : public ::testing::TestWithParam<LineupCase> {};

TEST_P(SetLineup, OnAFixtureWithNothingStarted) {
    const LineupCase& c = GetParam();
    // Each case runs on the sheet where games 0 to 2 have lineups and nothing has started.
    Fixture f = league_with_lineups();
    const Fixture before = f;
    const Result<void> result = f.set_lineup(c.index, c.lineup, std::nullopt);
    EXPECT_EQ(message(result), c.message);
    // A refused lineup must leave the whole fixture equal to the copy taken before the call.
    if (!result) {
        EXPECT_EQ(f, before);
        return;
    }
    // Stored with trimmed names; nothing else changes.
    Lineup trimmed = c.lineup;
    // Builds the expected stored lineup by trimming every name in the case's input.
    for (auto& side : trimmed.players)
        for (auto& name : side)
            name = std::string(text::trim(name));
    EXPECT_EQ(f.lineups[c.index], trimmed);
    // After putting back the one changed slot, the rest of the fixture must be unchanged.
    f.lineups[c.index] = before.lineups[c.index];
    EXPECT_EQ(f, before);
}

// The check order shown is: game index, then starting side, then side sizes and roster membership
// side by side, home first. Roster matching is exact in case, unlike the case-folded checks in
// team validation. Limits count a player's other games of the same kind and ignore the game being
// replaced, so repeating game 1's lineup is accepted. Singles and doubles limits are counted
// apart, and a doubles lineup may stay half chosen.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetLineup,
    ::testing::Values(
        LineupCase{"unknown_game_before_side", 8, lineup({}, {}, 2), "Unknown fixture game."},
        LineupCase{"huge_index", std::numeric_limits<std::uint64_t>::max(), lineup({}, {}),
                   "Unknown fixture game."},
        LineupCase{"bad_side", 3, lineup({}, {}, 2), "Choose a valid starting team."},
        LineupCase{"huge_side", 3, lineup({}, {}, std::numeric_limits<Side>::max()),
                   "Choose a valid starting team."},
        LineupCase{"two_names_in_singles", 3, lineup({"Dora", "Éva"}, {}),
                   "Too many players for this game."},
        LineupCase{"three_names_in_doubles", 4, lineup({}, {"Xena", "Yara", "Zoe"}),
                   "Too many players for this game."},
        LineupCase{"home_names_before_away_size", 3, lineup({"Nobody"}, {"Xena", "Yara"}),
                   "Choose players from this team's roster."},
        LineupCase{"blank_name", 3, lineup({" "}, {}), "Names must contain 1–40 characters."},
        LineupCase{"case_differs_from_roster", 3, lineup({"dora"}, {}),
                   "Choose players from this team's roster."},
        LineupCase{"other_teams_player", 3, lineup({}, {"Dora"}),
                   "Choose players from this team's roster."},
        LineupCase{"twice_in_one_side", 4, lineup({"Dora", " Dora"}, {}),
                   "A player cannot appear twice in one game."},
        LineupCase{"singles_limit_reached", 3, lineup({"Ann"}, {}),
                   "Ann is already assigned to 2 singles game(s), the maximum allowed. Choose "
                   "another player or change a later lineup."},
        LineupCase{"limit_before_away_side", 5, lineup({" Ann "}, {"Xena", "Yara"}),
                   "Ann is already assigned to 2 singles game(s), the maximum allowed. Choose "
                   "another player or change a later lineup."},
        LineupCase{"doubles_limit_reached", 6, lineup({"Dora", "Bea"}, {}),
                   "Bea is already assigned to 1 doubles game(s), the maximum allowed. Choose "
                   "another player or change a later lineup."},
        LineupCase{"away_doubles_limit", 4, lineup({}, {"Wren"}),
                   "Wren is already assigned to 1 doubles game(s), the maximum allowed. Choose "
                   "another player or change a later lineup."},
        LineupCase{"same_lineup_again", 1, lineup({"Ann"}, {"Yara"}, 1), ""},
        LineupCase{"singles_player_free_in_doubles", 4, lineup({"Ann", "Dora"}, {"Xena"}), ""},
        LineupCase{"half_chosen_doubles", 4, lineup({"Dora"}, {}), ""},
        LineupCase{"trimmed_names", 3, lineup({"\tDora "}, {" Xena"}, 1), ""},
        LineupCase{"emptied", 0, lineup({}, {}), ""}),
    [](const auto& info) { return std::string(info.param.label); });

// With no singles limit, Ann takes three more singles on top of games 0 and 1, five in all.
TEST(SetLineup, SinglesLimitZeroMeansNoLimit) {
    Fixture f = league_with_lineups();
    f.format.singles_limit = 0;
    for (std::uint64_t index : {3, 5, 7})
        EXPECT_TRUE(f.set_lineup(index, lineup({"Ann"}, {}), std::nullopt));
    EXPECT_EQ(f.lineups[7].players[0], Names{"Ann"});
}

// Completed games and the current one both count toward the limits: Bea is in the current doubles
// game, and Ann is in both completed singles.
TEST(SetLineup, PlayedGamesCountTowardsTheLimit) {
    Played p = two_played_one_current();
    // Bea stood in game 2, the current doubles game; Ann in the two played singles.
    EXPECT_EQ(message(p.fixture.set_lineup(4, lineup({"Bea"}, {}), p.current)),
              "Bea is already assigned to 1 doubles game(s), the maximum allowed. Choose "
              "another player or change a later lineup.");
    EXPECT_EQ(message(p.fixture.set_lineup(7, lineup({"Ann"}, {}), p.current)),
              "Ann is already assigned to 2 singles game(s), the maximum allowed. Choose "
              "another player or change a later lineup.");
}

TEST(SetLineup, EmptyRosterAcceptsNoName) {
    // With an empty away roster, no away name can match, but an empty away side is still accepted.
    Team empty{"team-empty", "Empty", {}};
    auto f = Fixture::create(league_format(), {red(), empty}, "");
    ASSERT_TRUE(f) << f.error();
    EXPECT_EQ(message(f->set_lineup(0, lineup({"Ann"}, {"Ann"}), std::nullopt)),
              "Choose players from this team's roster.");
    EXPECT_TRUE(f->set_lineup(0, lineup({"Ann"}, {}), std::nullopt));
}

TEST(SetLineup, OnlyGamesThatHaveNotStarted) {
    Played p = two_played_one_current();
    const Lineup l = lineup({"Dora"}, {"Yara"});
    // Completed games 0 and 1 and the current game 2 are all refused, even with the invalid
    // starting side 7. So the started check comes before the side check.
    for (std::uint64_t index : {0, 1, 2}) {
        EXPECT_EQ(message(p.fixture.set_lineup(index, lineup({}, {}, 7), p.current)),
                  "Only future lineups can be changed.")
            << index;
    }
    EXPECT_TRUE(p.fixture.set_lineup(3, l, p.current));
    EXPECT_EQ(p.fixture.lineups[3], l);

    // Un-starting game 2 makes it a future game again, while game 1 stays completed.
    ASSERT_TRUE(p.fixture.unstart_game(p.current));
    ASSERT_FALSE(p.current);
    EXPECT_EQ(message(p.fixture.set_lineup(1, lineup({}, {}), p.current)),
              "Only future lineups can be changed.");
    // Xena has played singles, but that does not count against the doubles limit, so she can join
    // game 2.
    EXPECT_TRUE(p.fixture.set_lineup(2, lineup({"Bea", "Cara"}, {"Zoe", "Xena"}, 1), p.current));
}

// ---- Fixture::start_next_game -----------------------------------------------

TEST(StartNextGame, BuildsEachGameFromItsLineup) {
    Fixture f = league_with_lineups();
    std::optional<Match> current;

    // Nothing is filed yet because there was no current match.
    auto first = f.start_next_game(current);
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(f.completed.empty());
    EXPECT_EQ(first->config.players, (std::array<std::string, 2>{"Ann", "Xena"}));
    EXPECT_EQ(first->config.starting_player, 0u);
    EXPECT_EQ(first->config.starting_score, 301);
    // The started match equals a match freshly created from its config, so no action has been
    // applied to it.
    EXPECT_TRUE(Match::create(first->config) == *first);
    current = *first;

    // An unfinished current game blocks the next start.
    EXPECT_EQ(message(f.start_next_game(current)), "Finish the current game first.");
    finish(*current);
    const Match finished_first = *current;

    // Starting game 1 files the finished game 0 into completed exactly as it ended.
    auto second = f.start_next_game(current);
    ASSERT_TRUE(second) << second.error();
    ASSERT_EQ(f.completed.size(), 1u);
    EXPECT_EQ(f.completed[0], finished_first);
    EXPECT_EQ(second->config.players, (std::array<std::string, 2>{"Ann", "Yara"}));
    // The lineup's starting side 1 sets who throws first, who starts the leg and whose turn it is.
    EXPECT_EQ(second->config.starting_player, 1u);
    EXPECT_EQ(second->turn, 1u);
    EXPECT_EQ(second->leg_starter, 1u);
    EXPECT_EQ(second->scores, (std::array<std::uint16_t, 2>{301, 301}));
    current = *second;
    finish(*current);

    auto third = f.start_next_game(current);
    ASSERT_TRUE(third) << third.error();
    EXPECT_EQ(f.completed.size(), 2u);
    // A doubles game is played between the two teams.
    EXPECT_EQ(third->config.players, (std::array<std::string, 2>{"Red Lions", "Blue Sharks"}));
    EXPECT_TRUE(Match::create(third->config) == *third);
    // Set and leg counters start at 1.
    EXPECT_EQ(third->set, 1u);
    EXPECT_EQ(third->leg, 1u);
}

TEST(StartNextGame, TakesTheRulesOfTheGame) {
    // The game's starting score, finish rule, legs and sets pass into the match config, with the
    // sets value coming before the legs in the config. The points award stays with the fixture,
    // and the starting player comes from the lineup.
    FixtureFormat format = format_of({GameFormat{S, 701, FinishRule::straight, 3, 2, 4}});
    auto f = Fixture::create(format, {red(), blue()}, "");
    ASSERT_TRUE(f) << f.error();
    ASSERT_TRUE(f->set_lineup(0, lineup({"Éva"}, {"Zoe"}, 1), std::nullopt));
    auto m = f->start_next_game(std::nullopt);
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->config, (MatchConfig{{"Éva", "Zoe"}, 701, FinishRule::straight, 2, 3, 1}));
}

TEST(StartNextGame, NeedsFullLineups) {
    Fixture f = league();
    // A singles game with only the home side chosen cannot start.
    ASSERT_TRUE(f.set_lineup(0, lineup({"Ann"}, {}), std::nullopt));
    EXPECT_EQ(message(f.start_next_game(std::nullopt)),
              "Assign both lineups before starting this game.");

    // A half-chosen doubles lineup is stored but cannot start.
    Fixture d = league();
    // Moving the doubles game to the front makes a half-chosen doubles lineup the next game to
    // start.
    ASSERT_TRUE(d.move_game(2, 0, std::nullopt));
    ASSERT_TRUE(d.set_lineup(0, lineup({"Ann"}, {}), std::nullopt));
    EXPECT_EQ(d.lineups[0].players[0], Names{"Ann"});
    const Fixture before = d;
    EXPECT_EQ(message(d.start_next_game(std::nullopt)),
              "Assign both lineups before starting this game.");
    // The refused start leaves the stored half lineup and everything else in place.
    EXPECT_EQ(d, before);
}

TEST(StartNextGame, RefusalFilesNothing) {
    Fixture f = league_with_lineups();
    std::optional<Match> current;
    play_next(f, current);
    // Only damaged data can hold a first thrower the match refuses.
    f.lineups[1].starting_side = 7;
    const Fixture before = f;
    // The match's own error passes through. The finished game 0 is not filed, since the fixture
    // still equals the copy taken before the call.
    EXPECT_EQ(message(f.start_next_game(current)),
              "Choose 1–25 legs to win and a valid starting player.");
    EXPECT_EQ(f, before);
}

TEST(StartNextGame, OneDoublesGamePlayedToTheEnd) {
    // A one-game fixture of 501 doubles, used to show what happens after the last game.
    auto f = Fixture::create(format_of({game(D, 2, 501)}), {red(), blue()}, "Sat");
    ASSERT_TRUE(f) << f.error();
    std::optional<Match> current;
    EXPECT_EQ(message(f->start_next_game(current)),
              "Assign both lineups before starting this game.");
    ASSERT_TRUE(f->set_lineup(0, lineup({"Ann", "Bea"}, {"Xena", "Yara"}, 1), current));

    auto m = f->start_next_game(current);
    ASSERT_TRUE(m) << m.error();
    current = std::move(*m);
    EXPECT_EQ(current->config.players, (std::array<std::string, 2>{"Red Lions", "Blue Sharks"}));
    // The lineup's starting side 1 hands the first turn to the away team.
    EXPECT_EQ(current->turn, 1u);
    ASSERT_TRUE(current->apply(visit(180)));
    // The last game, unfinished, is still the current one.
    EXPECT_EQ(message(f->start_next_game(current)), "Finish the current game first.");
    finish(*current);

    const Fixture before = *f;
    // With the last game finished, no next game remains, and the call changes nothing.
    EXPECT_EQ(message(f->start_next_game(current)), "The fixture is complete.");
    EXPECT_EQ(*f, before);
    EXPECT_TRUE(f->completed.empty());  // the last game never enters the list
    // Once turns are recorded, the finished last game cannot be un-started, and the current slot
    // keeps it.
    EXPECT_EQ(message(f->unstart_game(current)),
              "Only un-start a game before recording any zivar or turns.");
    EXPECT_TRUE(current);
}

// ---- Fixture::set_rosters ---------------------------------------------------

TEST(SetRosters, KeepsEveryNameInUse) {
    struct Row {
        const char* label;
        Names home;
        Names away;
        const char* message;
    };
    // Each row starts from two completed games, game 2 current, and Zoe added to game 3's away
    // side.
    const Names away = blue().players;
    // Every name in a completed, current or future lineup must stay in its roster with the same
    // exact spelling; a rename that only changes case counts as dropping the player. Players in no
    // lineup, such as Dora and Éva, may be dropped. The rows also show roster-size, repeat,
    // cross-team and blank-name checks, with the home roster checked before the away one.
    const Row rows[] = {
        {"same rosters", red().players, away, ""},
        {"added and trimmed",
         {"Ann", "Bea", "Cara", " Gwen "},
         {"Xena", "Yara", "Zoe", "Wren", "Vi"},
         ""},
        {"played player dropped",
         {"Bea", "Cara"},
         away,
         "Keep players already assigned to games in the roster."},
        {"case-only rename",
         {"ANN", "Bea", "Cara"},
         away,
         "Keep players already assigned to games in the roster."},
        {"current game player dropped",
         {"Ann", "Cara"},
         away,
         "Keep players already assigned to games in the roster."},
        {"future away player dropped",
         red().players,
         {"Xena", "Yara", "Wren"},
         "Keep players already assigned to games in the roster."},
        {"eleventh player",
         red().players,
         {"Xena", "Yara", "Zoe", "Wren", "a", "b", "c", "d", "e", "f", "g"},
         "A team can have up to 10 players."},
        {"home before away",
         {"Ann", "ann"},
         {"x", "x", "x", "x", "x", "x", "x", "x", "x", "x", "x"},
         "A team roster cannot repeat a player."},
        {"home player in away roster",
         red().players,
         {"Xena", "Yara", "Zoe", "Wren", "bea"},
         "A player can only belong to one team in a fixture."},
        {"blank name",
         red().players,
         {"Xena", "Yara", "Zoe", "Wren", ""},
         "Names must contain 1–40 characters."},
    };
    for (const Row& row : rows) {
        Played p = two_played_one_current();
        // Puts Zoe into a future lineup, so that a future game also holds a name in use.
        ASSERT_TRUE(p.fixture.set_lineup(3, lineup({}, {"Zoe"}), p.current));
        const Fixture before = p.fixture;
        const Result<void> result = p.fixture.set_rosters(row.home, row.away);
        EXPECT_EQ(message(result), row.message) << row.label;
        // A refused roster change must leave the whole fixture unchanged.
        if (!result) {
            EXPECT_EQ(p.fixture, before) << row.label;
            continue;
        }
        // A successful change replaces only the players: team ids, team names and every lineup
        // stay as they were.
        EXPECT_EQ(p.fixture.teams[0].id, "team-red");
        EXPECT_EQ(p.fixture.teams[0].name, "Red Lions");
        EXPECT_EQ(p.fixture.teams[1].name, "Blue Sharks");
        EXPECT_EQ(p.fixture.lineups, before.lineups);
    }
}

TEST(SetRosters, ReplacesBothRostersTrimmed) {
    Fixture f = league_with_lineups();
    // Both rosters are stored with each name trimmed.
    ASSERT_TRUE(
        f.set_rosters({"Ann", "Bea", "Cara", " Gwen "}, {"Xena", "Yara", "Zoe", "Wren", "Vi\t"}));
    EXPECT_EQ(f.teams[0].players, (Names{"Ann", "Bea", "Cara", "Gwen"}));
    EXPECT_EQ(f.teams[1].players, (Names{"Xena", "Yara", "Zoe", "Wren", "Vi"}));
}

// ---- Fixture::unstart_game and Fixture::set_first_throw ----------------------

TEST(UnstartGame, OnlyAnUntouchedCurrentGame) {
    {
        Played p = two_played_one_current();
        std::optional<Match> none;
        // Without a current match there is nothing to un-start.
        EXPECT_EQ(message(p.fixture.unstart_game(none)), "Start a fixture game first.");
    }
    {
        Played p = two_played_one_current();
        // Even a single dart makes the game touched, and the refusal leaves the match unchanged.
        ASSERT_TRUE(p.current->apply(ScoreAction{ScoreAction::Dart{Dart{20, 3}}}));
        const auto before = p.current;
        EXPECT_EQ(message(p.fixture.unstart_game(p.current)),
                  "Only un-start a game before recording any zivar or turns.");
        EXPECT_EQ(p.current, before);
    }
    {
        // A first-throw change and a rules change before the first dart keep it untouched.
        Played p = two_played_one_current();
        // This changes the current match and also stores side 1 in game 2's lineup, as the check
        // below shows.
        ASSERT_TRUE(p.fixture.set_first_throw(*p.current, 1));
        ASSERT_TRUE(
            p.current->change_rules(MatchRules{501, FinishRule::straight, std::nullopt, 2}));
        // The copy is taken after the first-throw change, so un-starting must alter nothing
        // further in the fixture; the match's rules change is not written back to the sheet.
        const Fixture before = p.fixture;
        ASSERT_TRUE(p.fixture.unstart_game(p.current));
        EXPECT_FALSE(p.current);
        EXPECT_EQ(p.fixture, before);
        EXPECT_EQ(p.fixture.lineups[2], lineup({"Bea", "Cara"}, {"Zoe", "Wren"}, 1));
        // It is the next game to start again, with its lineup's first thrower.
        auto again = p.fixture.start_next_game(p.current);
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(again->turn, 1u);
        EXPECT_EQ(p.fixture.completed.size(), 2u);
    }
}

TEST(SetFirstThrow, BeforeTheFirstDartOnly) {
    struct Row {
        const char* label;
        std::function<void(Match&)> play;
        Side side;
        const char* message;
    };
    // A side out of range is reported before the recorded-turn check, as the "side 2 after a turn"
    // row shows. A recorded bust, a single pending dart, or a finished match each block the
    // change.
    const Row rows[] = {
        {"side 2", [](Match&) {}, 2, "Choose a valid starting team."},
        {"side 2 after a turn", [](Match& m) { ASSERT_TRUE(m.apply(visit(60))); }, 2,
         "Choose a valid starting team."},
        {"after a bust",
         [](Match& m) {
             // A bust visit scoring 0 still counts as a recorded turn.
             ASSERT_TRUE(m.apply(ScoreAction{ScoreAction::Visit{0, 3, false, true}}));
         },
         1, "Change the first throw before recording any zivar or turns."},
        {"one dart pending",
         [](Match& m) {
             ASSERT_TRUE(m.apply(ScoreAction{ScoreAction::Dart{Dart{1, 1}}}));
         },
         0, "Change the first throw before recording any zivar or turns."},
        {"won", [](Match& m) { finish(m); }, 0,
         "Change the first throw before recording any zivar or turns."},
        {"to away", [](Match&) {}, 1, ""},
        {"to home", [](Match&) {}, 0, ""},
    };
    for (const Row& row : rows) {
        Played p = two_played_one_current();
        row.play(*p.current);
        const Fixture fixture_before = p.fixture;
        const Match game_before = *p.current;
        // The chosen side is passed along with the current match; game 2's lineup is the one
        // updated.
        const Result<void> result = p.fixture.set_first_throw(*p.current, row.side);
        EXPECT_EQ(message(result), row.message) << row.label;
        if (!result) {
            EXPECT_EQ(p.fixture, fixture_before) << row.label;
            EXPECT_EQ(*p.current, game_before) << row.label;
            continue;
        }
        // On success the turn, the leg starter, the config's starting player and the lineup's
        // starting side all take the new side.
        EXPECT_EQ(p.current->turn, row.side);
        EXPECT_EQ(p.current->leg_starter, row.side);
        EXPECT_EQ(p.current->config.starting_player, row.side);
        EXPECT_EQ(p.fixture.lineups[2].starting_side, row.side);
        // The match equals one freshly created from its new config, so it is still untouched.
        EXPECT_TRUE(Match::create(p.current->config) == *p.current);
    }
}

TEST(SetFirstThrow, NeverIndexesPastTheLineups) {
    Fixture f;  // no games at all: only damaged data looks like this
    auto m =
        Match::create(MatchConfig{{"A", "B"}, 501, FinishRule::double_out, std::nullopt, 1, 0});
    ASSERT_TRUE(m);
    // Every operation refuses with a message instead of indexing the empty lineup list.
    EXPECT_EQ(message(f.set_first_throw(*m, 1)), "The fixture is complete.");
    std::optional<Match> slot = *m;
    EXPECT_EQ(message(f.unstart_game(slot)), "The fixture is complete.");
    EXPECT_EQ(message(f.start_next_game(std::nullopt)), "The fixture is complete.");
    EXPECT_EQ(message(f.set_lineup(0, Lineup{}, std::nullopt)), "Unknown fixture game.");
    EXPECT_EQ(message(f.move_game(0, 0, std::nullopt)), "Unknown fixture game.");
}

// ---- Fixture::move_game -----------------------------------------------------

// The points of the games in sheet order identify them.
std::vector<int> points_order(const Fixture& f) {
    std::vector<int> out;
    out.reserve(f.format.games.size());
    for (const GameFormat& g : f.format.games)
        out.push_back(g.points);
    return out;
}

// A move takes a game out of its slot and inserts it at the target index, shifting the games in
// between, and its lineup travels with it. For example, moving 5 to 2 turns points 1..8 into
// 1,2,6,3,4,5,7,8.
TEST(MoveGame, MovesGameAndLineupTogether) {
    struct Row {
        const char* label;
        std::uint64_t from;
        std::uint64_t to;
        std::vector<int> order;  // points of the games afterwards
    };
    const Row rows[] = {
        {"forward 5 to 2", 5, 2, {1, 2, 6, 3, 4, 5, 7, 8}},
        {"back 2 to 5", 2, 5, {1, 2, 4, 5, 6, 3, 7, 8}},
        {"first to last", 0, 7, {2, 3, 4, 5, 6, 7, 8, 1}},
        {"last to first", 7, 0, {8, 1, 2, 3, 4, 5, 6, 7}},
        {"in place", 4, 4, {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const Row& row : rows) {
        Fixture f = league();
        // Lineups of their own, to follow their games around.
        f.lineups[5] = lineup({"Dora"}, {"Zoe"}, 1);
        f.lineups[2] = lineup({"Bea", "Cara"}, {}, 0);
        const Fixture before = f;
        ASSERT_TRUE(f.move_game(row.from, row.to, std::nullopt)) << row.label;
        EXPECT_EQ(points_order(f), row.order) << row.label;
        for (std::size_t i = 0; i < 8; ++i) {
            // League points run 1 to 8 in sheet order, so a game's points minus one give its index
            // before the move.
            const std::size_t was = static_cast<std::size_t>(row.order[i] - 1);
            EXPECT_EQ(f.format.games[i], before.format.games[was]) << row.label;
            EXPECT_EQ(f.lineups[i], before.lineups[was]) << row.label << " lineup " << i;
        }
    }
}

TEST(MoveGame, EachDirectionUndoesTheOther) {
    // Forward and back shift the games in between in opposite directions, so
    // each move is undone by the move the other way, never by repeating it.
    for (auto [from, to] : {std::pair<std::uint64_t, std::uint64_t>{5, 2}, {2, 5}, {0, 7}}) {
        Fixture f = league_with_lineups();
        ASSERT_TRUE(f.move_game(from, to, std::nullopt));
        Fixture twice = f;
        ASSERT_TRUE(twice.move_game(from, to, std::nullopt));
        // For example, moving 5 to 2 twice gives 1,2,5,6,3,4,7,8 rather than the starting order.
        EXPECT_NE(twice, league_with_lineups());
        ASSERT_TRUE(f.move_game(to, from, std::nullopt));
        EXPECT_EQ(f, league_with_lineups());
    }
}

TEST(MoveGame, OnlyOpenGamesOfTheSheet) {
    struct Row {
        std::uint64_t from;
        std::uint64_t to;
        const char* message;
    };
    constexpr auto huge = std::numeric_limits<std::uint64_t>::max();
    // Any index beyond game 7 is unknown and is reported before the started check. Game 0
    // (completed) and game 1 (current) can be neither source nor target, and even moving game 0
    // onto itself is refused instead of being treated as a no-op.
    const Row rows[] = {
        {8, 2, "Unknown fixture game."},
        {2, 8, "Unknown fixture game."},
        {huge, 0, "Unknown fixture game."},
        {0, huge, "Unknown fixture game."},
        {1, 5, "Only games that have not started can be reordered."},
        {5, 1, "Only games that have not started can be reordered."},
        {0, 0, "Only games that have not started can be reordered."},
        {7, 2, ""},
        {2, 7, ""},
    };
    for (const Row& row : rows) {
        Fixture f = league_with_lineups();
        std::optional<Match> current;
        play_next(f, current);  // game 0 played, game 1 current
        auto next = f.start_next_game(current);
        ASSERT_TRUE(next);
        current = *next;
        const Fixture before = f;
        const Result<void> result = f.move_game(row.from, row.to, current);
        EXPECT_EQ(message(result), row.message) << row.from << " -> " << row.to;
        // A refused move must leave the fixture unchanged.
        if (!result) {
            EXPECT_EQ(f, before);
        }
    }
}

}  // namespace
}  // namespace veltrano
