/*
 * Checks the JSON form of the fixture types from both ends: to_json writes members in declaration
 * order with absent options as null, and from_json reads either that object form, in any member
 * order with unknown members skipped, or a positional array of the same values. Readers check only
 * types, integer widths, lengths and duplicates, so values the rules refuse still read, while a
 * stored Fixture is also checked for lists that fit together. Refusals are compared by message
 * text, and to_string adds the line and column of the fault.
 */
#include <ostream>

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace veltrano {
namespace {

// Serves both as the writer's expected output for singles_game and as reader input; the absent
// sets_to_win is written as null.
constexpr const char* singles_501 =
    R"({"kind":"singles","starting_score":501,"finish_rule":"double","legs_to_win":2,"sets_to_win":null,"points":1})";

// Arguments follow the member order of singles_501: kind, starting score, finish rule, legs, sets,
// points.
GameFormat singles_game() {
    return GameFormat{GameKind::singles, 501, FinishRule::double_out, 2, std::nullopt, 1};
}

template <class T>
T read_ok(std::string_view text) {
    auto value = json::from_json<T>(text);
    // A failed read is recorded with its placed error, and a default T is returned so the test can
    // go on to its comparisons.
    EXPECT_TRUE(value) << text << ": " << (value ? "" : value.error().to_string());
    return value ? *value : T{};
}

template <class T>
std::string error_of(std::string_view text) {
    auto value = json::from_json<T>(text);
    EXPECT_FALSE(value) << text;
    // Only the message, without the line and column that to_string adds; empty when reading
    // succeeded, which no expected message matches.
    return value ? std::string() : value.error().message;
}

// Reads a value the way a command's payload is read: from an already-parsed
// document, where an enumeration may also be written {"name":{}}.
template <class T>
Result<T, json::JsonError> read_in_command(std::string_view text) {
    auto doc = json::parse(text);
    if (!doc)
        return Error{doc.error()};
    json::Reader r(*doc);
    // Without this flag {"doubles":{}} is refused as "invalid type: map, expected unit", as
    // GameKindForms checks.
    r.set_in_command(true);
    T value{};
    if (auto status = read(r, value); !status)
        return Error{status.error()};
    return value;
}

Fixture new_fixture() {
    // The trailing 0 and 1 are singles_limit and doubles_limit in the written form; two games give
    // two default lineups.
    FixtureFormat format{"f-1", "Cup", {singles_game(), singles_game()}, 0, 1};
    format.games[1].kind = GameKind::doubles;
    format.games[1].sets_to_win = 3;
    auto f = Fixture::create(
        format, {Team{"h", "Home \"Q\"", {"Zoë", "Al"}}, Team{"a", "Away", {"Bo", "Cy"}}},
        "2025-03-14");
    EXPECT_TRUE(f) << f.error();
    return *f;
}

// ---- writing ----------------------------------------------------------------

TEST(FixtureJsonWrite, GameFormatPutsLegsBeforeSets) {
    EXPECT_EQ(json::to_json(singles_game()), singles_501);
    // legs_to_win 3 must come out before sets_to_win 5, whatever the values.
    GameFormat sets{GameKind::doubles, 1001, FinishRule::straight, 3, 5, 10};
    EXPECT_EQ(
        json::to_json(sets),
        R"({"kind":"doubles","starting_score":1001,"finish_rule":"straight","legs_to_win":3,"sets_to_win":5,"points":10})");
}

TEST(FixtureJsonWrite, NewFixture) {
    const Fixture f = new_fixture();
    // Quotes are escaped as \" while non-ASCII text is written as raw UTF-8 bytes; each game gets
    // an empty lineup with starting_side 0, and completed starts empty.
    EXPECT_EQ(
        json::to_json(f),
        R"({"format":{"id":"f-1","name":"Cup","games":[)"
        R"({"kind":"singles","starting_score":501,"finish_rule":"double","legs_to_win":2,"sets_to_win":null,"points":1},)"
        R"({"kind":"doubles","starting_score":501,"finish_rule":"double","legs_to_win":2,"sets_to_win":3,"points":1}],)"
        R"("singles_limit":0,"doubles_limit":1},)"
        R"("teams":[{"id":"h","name":"Home \"Q\"","players":["Zoë","Al"]},{"id":"a","name":"Away","players":["Bo","Cy"]}],)"
        R"("date":"2025-03-14",)"
        R"("lineups":[{"players":[[],[]],"starting_side":0},{"players":[[],[]],"starting_side":0}],)"
        R"("completed":[]})");
    EXPECT_EQ(json::to_json(Lineup{}), R"({"players":[[],[]],"starting_side":0})");
}

TEST(FixtureJsonWrite, EveryDestinationGetsTheSameBytes) {
    const Fixture f = new_fixture();
    std::string buffer;
    // The write overload into a std::string must produce exactly the bytes to_json does.
    write(buffer, f);
    EXPECT_EQ(json::to_json(f), buffer);
}

// ---- reading: round trips and the two shapes ----------------------------------

TEST(FixtureJsonRead, RoundTripsByteForByte) {
    const GameFormat g = read_ok<GameFormat>(singles_501);
    EXPECT_EQ(g, singles_game());
    EXPECT_EQ(json::to_json(g), singles_501);

    Fixture f = new_fixture();
    // One player per side for the singles game, with side 1 starting.
    ASSERT_TRUE(
        f.set_lineup(0, Lineup{{std::vector<std::string>{"Zoë"}, {"Bo"}}, 1}, std::nullopt));
    auto game = f.start_next_game(std::nullopt);
    ASSERT_TRUE(game) << game.error();
    // Play the first game to its end so that the second start files it.
    for (int guard = 0; guard < 100 && !game->winner; ++guard) {
        if (game->leg_winner) {
            ASSERT_TRUE(game->apply(ScoreAction{ScoreAction::NextLeg{}}));
        } else if (game->scores[game->turn] > 141) {  // 501, then 321
            ASSERT_TRUE(game->apply(ScoreAction{ScoreAction::Visit{180, 3, false, false}}));
        } else {
            ASSERT_TRUE(game->apply(ScoreAction{ScoreAction::Visit{141, 3, true, false}}));
        }
    }
    ASSERT_TRUE(game->winner);
    ASSERT_TRUE(f.set_lineup(1, Lineup{{std::vector<std::string>{"Zoë", "Al"}, {"Cy", "Bo"}}, 1},
                             std::optional<Match>(*game)));
    // Starting the second game with the finished one moves that one into completed, which the size
    // check confirms.
    auto second = f.start_next_game(std::optional<Match>(*game));
    ASSERT_TRUE(second) << second.error();
    ASSERT_EQ(f.completed.size(), 1u);
    EXPECT_FALSE(f.completed[0].history.empty());

    const std::string text = json::to_json(f);
    const Fixture back = read_ok<Fixture>(text);
    // Equal after reading, and written again to the very same bytes.
    EXPECT_EQ(back, f);
    EXPECT_EQ(json::to_json(back), text);
}

TEST(FixtureJsonRead, MembersInAnyOrderUnknownOnesSkipped) {
    // Unknown members, nested objects and arrays included, are skipped, and the omitted
    // sets_to_win reads as absent.
    const GameFormat g = read_ok<GameFormat>(
        R"({"points":1,"extra":{"a":[1,{"b":null}]},"legs_to_win":2,"finish_rule":"double",)"
        R"("more":[[],{}],"starting_score":501,"kind":"singles"})");
    EXPECT_EQ(g, singles_game());
    EXPECT_EQ(json::to_json(g), singles_501);

    // The empty id and spaced name are kept exactly as given.
    const Team t = read_ok<Team>(R"({"players":["a b"],"junk":null,"name":" N ","id":""})");
    // Readers take texts as they are: trimming and limits belong to the rules.
    EXPECT_EQ(t, (Team{"", " N ", {"a b"}}));
}

TEST(FixtureJsonRead, ArrayForm) {
    // Array elements are taken in declaration order; enumerations may be strings or {"name":null}
    // there too.
    EXPECT_EQ(read_ok<GameFormat>(R"(["singles",501,"double",2,null,1])"), singles_game());
    EXPECT_EQ(read_ok<GameFormat>(R"([{"doubles":null},701,{"straight":null},3,4,9])"),
              (GameFormat{GameKind::doubles, 701, FinishRule::straight, 3, 4, 9}));
    EXPECT_EQ(read_ok<Team>(R"(["t","Team",["A","B"]])"), (Team{"t", "Team", {"A", "B"}}));
    EXPECT_EQ(read_ok<Lineup>(R"([[["A"],["B","C"]],2])"),
              (Lineup{{std::vector<std::string>{"A"}, {"B", "C"}}, 2}));
    EXPECT_EQ(read_ok<FixtureFormat>(R"(["f","F",[["singles",501,"double",2,null,1]],1,2])"),
              (FixtureFormat{"f", "F", {singles_game()}, 1, 2}));

    const Fixture f = new_fixture();
    // A Fixture array holds five values: format, teams, date, lineups and completed games.
    std::string as_array = "[" + json::to_json(f.format) + "," + json::to_json(f.teams) + "," +
                           json::to_json(f.date) + "," + json::to_json(f.lineups) + ",[]]";
    EXPECT_EQ(read_ok<Fixture>(as_array), f);
}

TEST(FixtureJsonRead, ValuesTheRulesRefuseAreStillRead) {
    GameFormat g = read_ok<GameFormat>(
        R"({"kind":"singles","starting_score":500,"finish_rule":"double","legs_to_win":255,"points":0})");
    EXPECT_EQ(g.points, 0);
    EXPECT_EQ(g.starting_score, 500);
    EXPECT_FALSE(g.sets_to_win);
    EXPECT_EQ(read_ok<Lineup>(R"({"players":[[],[]],"starting_side":2})").starting_side, 2u);
    // starting_side is read as a u64, so its maximum 18446744073709551615 still fits.
    EXPECT_EQ(read_ok<Lineup>(R"({"players":[[],[]],"starting_side":18446744073709551615})")
                  .starting_side,
              18446744073709551615ull);
    EXPECT_TRUE(read_ok<FixtureFormat>(
                    R"({"id":"f","name":"F","games":[],"singles_limit":255,"doubles_limit":0})")
                    .games.empty());
}

TEST(FixtureJsonRead, GameKindForms) {
    struct Row {
        const char* kind;
        // An empty message in a row checks only that the text is refused, not its wording.
        std::optional<GameKind> read;  // absent: refused
        const char* message;
    };
    const Row rows[] = {
        {R"("singles")", GameKind::singles, ""},
        {R"("doubles")", GameKind::doubles, ""},
        {R"({"doubles":null})", GameKind::doubles, ""},
        {R"("Singles")", std::nullopt,
         "unknown variant `Singles`, expected `singles` or `doubles`"},
        {R"({"triples":null})", std::nullopt,
         "unknown variant `triples`, expected `singles` or `doubles`"},
        {R"({"singles":null,"doubles":null})", std::nullopt, ""},
        {R"({})", std::nullopt, ""},
        {R"({"doubles":{}})", std::nullopt, "invalid type: map, expected unit"},
        {R"({"doubles":1})", std::nullopt, "invalid type: integer `1`, expected unit"},
        {R"(1)", std::nullopt, "invalid type: integer `1`, expected enum GameKind"},
        {R"(null)", std::nullopt, "invalid type: null, expected enum GameKind"},
        {R"(["singles"])", std::nullopt, "invalid type: sequence, expected enum GameKind"},
    };
    for (const Row& row : rows) {
        const std::string text =
            std::string(R"({"kind":)") + row.kind +
            R"(,"starting_score":501,"finish_rule":"double","legs_to_win":2,"points":1})";
        // Each kind form is spliced into an otherwise valid GameFormat object, so any refusal
        // comes from the kind alone.
        auto g = json::from_json<GameFormat>(text);
        ASSERT_EQ(g.has_value(), row.read.has_value()) << row.kind;
        if (g) {
            EXPECT_EQ(g->kind, *row.read) << row.kind;
        } else if (*row.message) {
            EXPECT_EQ(g.error().message, row.message) << row.kind;
        }
    }
}

TEST(FixtureJsonRead, GameKindInACommandTakesAnEmptyObject) {
    auto g = read_in_command<GameFormat>(
        R"({"kind":{"doubles":{}},"starting_score":501,"finish_rule":{"straight":{}},"legs_to_win":2,"points":1})");
    ASSERT_TRUE(g) << g.error().to_string();
    EXPECT_EQ(g->kind, GameKind::doubles);
    EXPECT_EQ(g->finish_rule, FinishRule::straight);
    auto non_empty = read_in_command<GameFormat>(
        R"({"kind":{"doubles":{"x":null}},"starting_score":501,"finish_rule":"double","legs_to_win":2,"points":1})");
    // The inner object must be empty; a member inside it is still refused.
    EXPECT_FALSE(non_empty);
}

// ---- reading: refusals ---------------------------------------------------------

struct Refusal {
    const char* label;
    // One of the error_of instantiations below: the refusal message, or empty if the text was
    // read.
    std::string (*read)(std::string_view);
    const char* text;
    const char* message;
};

void PrintTo(const Refusal& c, std::ostream* os) {
    *os << c.label;
}

class FixtureJsonRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(FixtureJsonRefusals, NameTheFault) {
    EXPECT_EQ(GetParam().read(GetParam().text), GetParam().message);
}

// Function pointers to the instantiations, so that each Refusal row can hold its reader as a plain
// value.
constexpr auto game_error = &error_of<GameFormat>;
constexpr auto format_error = &error_of<FixtureFormat>;
constexpr auto team_error = &error_of<Team>;
constexpr auto lineup_error = &error_of<Lineup>;
constexpr auto fixture_error = &error_of<Fixture>;

INSTANTIATE_TEST_SUITE_P(
    Cases, FixtureJsonRefusals,
    ::testing::Values(
        Refusal{
            "no_finish_rule_default", game_error,
            R"({"kind":"singles","starting_score":501,"legs_to_win":2,"sets_to_win":null,"points":1})",
            "missing field `finish_rule`"},
        Refusal{"first_missing_in_declaration_order", game_error,
                R"({"starting_score":501,"finish_rule":"double","legs_to_win":2})",
                "missing field `kind`"},
        Refusal{
            "duplicate_after_null", game_error,
            R"({"kind":"singles","starting_score":501,"finish_rule":"double","legs_to_win":2,"sets_to_win":null,"sets_to_win":null,"points":1})",
            "duplicate field `sets_to_win`"},
        Refusal{
            "duplicate_equal_values", format_error,
            R"({"id":"f","name":"F","name":"F","games":[],"singles_limit":0,"doubles_limit":0})",
            "duplicate field `name`"},
        Refusal{"points_256", game_error, R"(["singles",501,"double",2,null,256])",
                "invalid value: integer `256`, expected u8"},
        Refusal{"points_negative", game_error, R"(["singles",501,"double",2,null,-1])",
                "invalid value: integer `-1`, expected u8"},
        Refusal{"points_fraction", game_error, R"(["singles",501,"double",2,null,1.5])",
                "invalid type: floating point `1.5`, expected u8"},
        Refusal{"points_string", game_error, R"(["singles",501,"double",2,null,"1"])",
                "invalid type: string \"1\", expected u8"},
        Refusal{"points_null", game_error, R"(["singles",501,"double",2,null,null])",
                "invalid type: null, expected u8"},
        Refusal{"starting_score_65536", game_error, R"(["singles",65536,"double",2,null,1])",
                "invalid value: integer `65536`, expected u16"},
        Refusal{"sets_exponent", game_error, R"(["singles",501,"double",2,1e0,1])",
                "invalid type: floating point `1e0`, expected u8"},
        Refusal{"finish_rule_null", game_error, R"(["singles",501,null,2,null,1])",
                "invalid type: null, expected enum FinishRule"},
        Refusal{"game_array_of_five", game_error, R"(["singles",501,"double",2,null])",
                "invalid length 5, expected struct GameFormat with 6 elements"},
        Refusal{"game_array_of_seven", game_error, R"(["singles",501,"double",2,null,1,0])",
                "invalid length 7, expected fewer elements in array"},
        Refusal{"game_string", game_error, R"("singles")",
                "invalid type: string \"singles\", expected struct GameFormat"},
        Refusal{"games_null", format_error,
                R"({"id":"f","name":"F","games":null,"singles_limit":0,"doubles_limit":0})",
                "invalid type: null, expected a sequence"},
        Refusal{"format_short_array", format_error, R"(["f","F",[]])",
                "invalid length 3, expected struct FixtureFormat with 5 elements"},
        Refusal{"format_number", format_error, "7",
                "invalid type: integer `7`, expected struct FixtureFormat"},
        Refusal{"format_no_limits", format_error, R"({"id":"f","name":"F","games":[]})",
                "missing field `singles_limit`"},
        Refusal{"team_players_missing", team_error, R"({"id":"t","name":"T"})",
                "missing field `players`"},
        Refusal{"team_players_null", team_error, R"({"id":"t","name":"T","players":null})",
                "invalid type: null, expected a sequence"},
        Refusal{"team_player_number", team_error, R"(["t","T",["A",1]])",
                "invalid type: integer `1`, expected a string"},
        Refusal{"team_short_array", team_error, R"(["t"])",
                "invalid length 1, expected struct Team with 3 elements"},
        Refusal{"team_null", team_error, "null", "invalid type: null, expected struct Team"},
        Refusal{"lineup_one_side", lineup_error, R"({"players":[["A"]],"starting_side":0})",
                "invalid length 1, expected an array of length 2"},
        Refusal{"lineup_three_sides", lineup_error, R"({"players":[[],[],[]],"starting_side":0})",
                "invalid length 3, expected an array of length 2"},
        Refusal{"lineup_side_not_a_list", lineup_error,
                R"({"players":["A","B"],"starting_side":0})",
                "invalid type: string \"A\", expected a sequence"},
        Refusal{"lineup_no_side", lineup_error, R"({"players":[[],[]]})",
                "missing field `starting_side`"},
        Refusal{"lineup_negative_side", lineup_error, R"([[[],[]],-1])",
                "invalid value: integer `-1`, expected u64"},
        Refusal{"lineup_short_array", lineup_error, R"([[[],[]]])",
                "invalid length 1, expected struct Lineup with 2 elements"},
        Refusal{"lineup_bool", lineup_error, "true",
                "invalid type: boolean `true`, expected struct Lineup"},
        Refusal{
            "fixture_one_team", fixture_error,
            R"({"format":["f","F",[],0,0],"teams":[["t","T",[]]],"date":"","lineups":[],"completed":[]})",
            "invalid length 1, expected an array of length 2"},
        Refusal{
            "fixture_three_teams", fixture_error,
            R"({"format":["f","F",[],0,0],"teams":[["t","T",[]],["u","U",[]],["v","V",[]]],"date":"","lineups":[],"completed":[]})",
            "invalid length 3, expected an array of length 2"},
        Refusal{
            "fixture_no_completed", fixture_error,
            R"({"format":["f","F",[],0,0],"teams":[["t","T",[]],["u","U",[]]],"date":"","lineups":[]})",
            "missing field `completed`"},
        Refusal{"fixture_short_array", fixture_error, R"([["f","F",[],0,0]])",
                "invalid length 1, expected struct Fixture with 5 elements"},
        Refusal{"fixture_string", fixture_error, R"("fixture")",
                "invalid type: string \"fixture\", expected struct Fixture"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(FixtureJsonRead, StoredTextErrorsArePlaced) {
    auto f = json::from_json<Team>("{\"id\":\"t\",\n \"name\":\"T\",\n \"players\":[\"A\",\n 5]}");
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().to_string(),
              "invalid type: integer `5`, expected a string at line 4 column 2");
}

// ---- stored fixtures whose lists do not fit together ----------------------------

TEST(FixtureJsonRead, RefusesListsThatDoNotFitTogether) {
    auto finished = [] {
        // Straight out from 301 with one leg to win: side 0 throws 180, the other side's visit of
        // 0 has its last flag set, and side 0 then finishes on 121, winning the match.
        auto m =
            Match::create(MatchConfig{{"A", "B"}, 301, FinishRule::straight, std::nullopt, 1, 0});
        EXPECT_TRUE(m);
        EXPECT_TRUE(m->apply(ScoreAction{ScoreAction::Visit{180, 3, false, false}}));
        EXPECT_TRUE(m->apply(ScoreAction{ScoreAction::Visit{0, 3, false, true}}));
        EXPECT_TRUE(m->apply(ScoreAction{ScoreAction::Visit{121, 3, true, false}}));
        EXPECT_TRUE(m->winner);
        return *m;
    }();
    struct Row {
        const char* label;
        void (*damage)(Fixture&, const Match&);
        const char* message;
    };
    // Each row damages a new fixture and checks the read-back; an empty message means the fixture
    // must read back equal.
    const Row rows[] = {
        {"sound", [](Fixture& f, const Match& m) { f.completed.push_back(m); }, ""},
        {"missing lineup", [](Fixture& f, const Match&) { f.lineups.pop_back(); },
         "The saved fixture is damaged: it must have one lineup per game."},
        {"extra lineup", [](Fixture& f, const Match&) { f.lineups.emplace_back(); },
         "The saved fixture is damaged: it must have one lineup per game."},
        {"every game completed", [](Fixture& f, const Match& m) { f.completed.assign(2, m); },
         "The saved fixture is damaged: it must have fewer completed games than games."},
        {"more completed than games", [](Fixture& f, const Match& m) { f.completed.assign(3, m); },
         "The saved fixture is damaged: it must have fewer completed games than games."},
        {"no games",
         [](Fixture& f, const Match&) {
             // Clearing both lists keeps lineups matching games at 0, so the refusal comes from 0
             // completed games not being fewer than 0 games.
             f.format.games.clear();
             f.lineups.clear();
         },
         "The saved fixture is damaged: it must have fewer completed games than games."},
        {"unfinished completed game",
         [](Fixture& f, const Match& m) {
             Match unfinished = m;
             unfinished.winner.reset();
             f.completed.push_back(unfinished);
         },
         "The saved fixture is damaged: every completed game must have a winner."},
    };
    for (const Row& row : rows) {
        Fixture f = new_fixture();
        row.damage(f, finished);
        auto back = json::from_json<Fixture>(json::to_json(f));
        if (*row.message == '\0') {
            ASSERT_TRUE(back) << back.error().to_string();
            EXPECT_EQ(*back, f);
            continue;
        }
        ASSERT_FALSE(back) << row.label;
        EXPECT_EQ(back.error().message, row.message) << row.label;
        EXPECT_EQ(back.error().to_string(), std::string(row.message) + " at line 1 column 1");
    }
}

TEST(FixtureJsonRead, DamagedCompletedMatchIsRefused) {
    Fixture f = new_fixture();
    auto m =
        Match::create(MatchConfig{{"A", "B"}, 301, FinishRule::double_out, std::nullopt, 1, 0});
    ASSERT_TRUE(m);
    m->winner = 0;
    // turn 4 is not a side; reading a completed match also checks that the side to throw is 0 or
    // 1.
    m->leg_winner = 0;
    m->turn = 4;  // a side the rules would index with
    f.completed.push_back(*m);
    auto back = json::from_json<Fixture>(json::to_json(f));
    ASSERT_FALSE(back);
    EXPECT_EQ(back.error().message,
              "The saved match is damaged: the side to throw must be 0 or 1.");
}

}  // namespace
}  // namespace veltrano
