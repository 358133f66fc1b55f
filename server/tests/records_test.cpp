/*
 * Tests how the stored records (Snapshot and the records nested in it: Controller, OverlaySettings
 * with its OverlayMode, FixtureFrame and SavedState) are written to JSON and read back. A few
 * builders make sample values, and full_snapshot combines them so that every field is set. The
 * writing tests check the compact text, the key order, the escaping and byte-for-byte round trips.
 * They also check that the game, fixture and saved-state pieces of a SnapshotText equal what each
 * record's own writer gives. The reading tests are tables of accepted and refused texts, compared
 * against the reader's exact messages.
 */
#include "store/records.hpp"

#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace veltrano {
namespace {

// A default Snapshot in its exact compact text: all eleven keys, absent optionals as null, empty
// lists as [], and overlay settings at mode auto and 100 percent. The writing test and the
// read-back test share it, so both directions must agree on one text.
constexpr std::string_view default_snapshot_text =
    R"({"revision":0,"record_id":null,"game":null,"controller":null,"can_undo":false,)"
    R"("fixture":null,"formats":[],"teams":[],"overlay_hold":null,)"
    R"("overlay_settings":{"mode":"auto","size_percent":100},"game_id":null})";

// A two-player 301 match, first to 2 legs, with one visit-style action and one single-dart action
// applied. Its history therefore holds both kinds of ScoreAction. The player names hold a quoted
// nickname and a non-ASCII letter for the escaping checks. EXPECT is used because gtest's fatal
// ASSERT macros only work in functions that return void.
Match played_match() {
    MatchConfig config;
    config.players = {"Ann \"The Arrow\"", "Zoë"};
    config.starting_score = 301;
    config.legs_to_win = 2;
    auto match = Match::create(config);
    EXPECT_TRUE(match) << match.error();
    EXPECT_TRUE(match->apply(ScoreAction{ScoreAction::Visit{60, 3, false, false}}));
    EXPECT_TRUE(match->apply(ScoreAction{ScoreAction::Dart{Dart{20, 3}}}));
    return *match;
}

// Two games: a 501 singles game, first to 2 legs and worth 1 point, and a copy of it made into
// doubles that also needs 2 sets and uses a straight finish.
FixtureFormat league_format() {
    GameFormat singles;
    singles.kind = GameKind::singles;
    singles.starting_score = 501;
    singles.legs_to_win = 2;
    singles.points = 1;
    GameFormat doubles = singles;
    doubles.kind = GameKind::doubles;
    doubles.sets_to_win = 2;
    doubles.finish_rule = FinishRule::straight;
    return FixtureFormat{"format-1", "Tuesday league", {singles, doubles}, 2, 1};
}

std::array<Team, 2> two_teams() {
    return {Team{"team-1", "Hawks", {"Ann", "Bo"}}, Team{"team-2", "Owls", {"Cy", "Dee"}}};
}

// The first lineup is filled in, so the fixture no longer equals what Fixture::create returned.
Fixture started_fixture() {
    auto fixture = Fixture::create(league_format(), two_teams(), "12 March");
    EXPECT_TRUE(fixture) << fixture.error();
    fixture->lineups[0] = Lineup{{std::vector<std::string>{"Ann"}, {"Cy"}}, 1};
    return *fixture;
}

// A snapshot with every field present and texts that need escaping.
Snapshot full_snapshot() {
    Snapshot s;
    // The largest u64 value, 18446744073709551615, checks that the revision is written and read
    // without loss.
    s.revision = 18446744073709551615ULL;
    // The quotes and the newline must be escaped, and the é must stay raw, as the escaping test
    // below checks.
    s.record_id = "id \"quoted\"\nnext line é";
    s.game = played_match();
    s.controller = Controller{"device-1", "Board \u00e9 1"};
    s.can_undo = true;
    s.fixture = started_fixture();
    s.formats = {league_format()};
    s.teams = {two_teams()[0], two_teams()[1]};
    s.overlay_hold = FixtureFrame{started_fixture(), played_match()};
    // 300 percent lies above the default 100, and the mode is not the default, so neither field
    // can pass by matching its default.
    s.overlay_settings = OverlaySettings{OverlayMode::between_games, 300};
    s.game_id = "game \"one\"";
    return s;
}

// The reader's message for `text` read as T (without the place).
template <class T>
std::string refusal(std::string_view text) {
    // The message comes without the " at line ... column ..." suffix that snapshot_from_json adds,
    // so tables can compare exact strings. When the text is accepted, "(accepted)" makes the
    // failing comparison show that.
    auto value = json::from_json<T>(text);
    EXPECT_FALSE(value.has_value()) << text;
    return value ? std::string("(accepted)") : value.error().message;
}

// ---- writing ----------------------------------------------------------------

TEST(SnapshotJson, DefaultSnapshotIsWrittenInTheCompactForm) {
    EXPECT_EQ(snapshot_to_json(Snapshot{}), default_snapshot_text);
}

TEST(SnapshotJson, DefaultTextReadsBackToTheDefault) {
    auto s = snapshot_from_json(default_snapshot_text);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(*s, Snapshot{});
}

// The second comparison checks that writing is deterministic: the read-back value must give the
// very same bytes.
TEST(SnapshotJson, FullSnapshotRoundTripsByteForByte) {
    const Snapshot original = full_snapshot();
    const std::string text = snapshot_to_json(original);
    auto back = snapshot_from_json(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, original);
    EXPECT_EQ(snapshot_to_json(*back), text);
}

TEST(SnapshotJson, TheSharedTextHoldsTheGameAndFixtureBytesInPlace) {
    // The saved session and the undo entries are cut from this one text, so
    // each cut must be exactly what the records' own writers give.
    Snapshot game_only;
    game_only.revision = 4;
    game_only.game = played_match();
    Snapshot fixture_only;
    fixture_only.fixture = started_fixture();
    fixture_only.overlay_hold = FixtureFrame{started_fixture(), played_match()};
    // Each case is tested in turn: neither record, all fields, game only, and fixture only. In
    // fixture_only the overlay_hold holds a game while the top-level game is null. So text.game()
    // must give "null" and not the nested game's bytes.
    for (const Snapshot& s : {Snapshot{}, full_snapshot(), game_only, fixture_only}) {
        const SnapshotText text = SnapshotText::of(s);
        EXPECT_EQ(text.revision, s.revision);
        EXPECT_EQ(text.json, snapshot_to_json(s));
        // An absent record cuts to the four-character literal null.
        EXPECT_EQ(text.game(), s.game ? match_to_json(*s.game) : "null");
        EXPECT_EQ(text.fixture(), s.fixture ? json::to_json(*s.fixture) : "null");
        // The saved state is the game and the fixture together, in the form SavedState's own
        // writer gives.
        EXPECT_EQ(text.saved_state(), json::to_json(SavedState{s.game, s.fixture}));
    }
}

TEST(SnapshotJson, ATextReusingAnEqualFixtureHasTheBytesOfAFreshOne) {
    // The earlier text differs in everything but the fixture, so a cut at a
    // wrong place shows.
    Snapshot earlier = full_snapshot();
    // Only the fixture is shared with later: the revision differs, and the game is dropped here
    // but present in later.
    earlier.revision = 1;
    earlier.game.reset();
    const SnapshotText earlier_text = SnapshotText::of(earlier);
    Snapshot later = full_snapshot();
    later.revision = 2;
    // Both fixtures come from started_fixture, so they must be equal; otherwise this test would
    // not cover the equal-fixture case.
    ASSERT_EQ(later.fixture, earlier.fixture);
    // The second argument offers the earlier text. Whatever is taken from it, the result must
    // match a text built from scratch in every cut.
    const SnapshotText text = SnapshotText::of(later, &earlier_text);
    const SnapshotText fresh = SnapshotText::of(later);
    EXPECT_EQ(text.json, fresh.json);
    EXPECT_EQ(text.game(), fresh.game());
    EXPECT_EQ(text.fixture(), fresh.fixture());
    EXPECT_EQ(text.saved_state(), fresh.saved_state());
}

TEST(SnapshotJson, TextsAreEscapedMinimallyAndNonAsciiStaysRaw) {
    const std::string text = snapshot_to_json(full_snapshot());
    EXPECT_NE(text.find(R"("record_id":"id \"quoted\"\nnext line é")"), std::string::npos);
    EXPECT_NE(text.find(R"("controller":{"id":"device-1","name":"Board é 1"})"), std::string::npos);
    EXPECT_NE(text.find(R"("players":["Ann \"The Arrow\"","Zoë"])"), std::string::npos);
    EXPECT_NE(text.find(R"("overlay_settings":{"mode":"between_games","size_percent":300},)"
                        R"("game_id":"game \"one\""})"),
              std::string::npos);
}

TEST(SnapshotJson, KeysAreWrittenInDeclarationOrder) {
    const std::string text = snapshot_to_json(full_snapshot());
    // Each fragment also holds the start of its value, such as {"config" after game. This pins
    // that full records are written there and not null.
    const std::array<std::string_view, 11> keys{
        R"({"revision":)",          R"(,"record_id":)", R"(,"game":{"config")",
        R"(,"controller":{)",       R"(,"can_undo":)",  R"(,"fixture":{"format")",
        R"(,"formats":[{)",         R"(,"teams":[{)",   R"(,"overlay_hold":{"fixture":{)",
        R"(,"overlay_settings":{)", R"(,"game_id":")"};
    std::size_t at = 0;
    // Each search starts just past the previous match, so the loop fails unless the keys appear in
    // exactly this order.
    for (const auto key : keys) {
        const std::size_t found = text.find(key, at);
        ASSERT_NE(found, std::string::npos) << key;
        at = found + key.size();
    }
}

TEST(RecordsJson, SmallRecordsAreWrittenInTheirKeyOrder) {
    struct Row {
        std::string written;
        std::string_view expected;
    };
    const Row rows[] = {
        {json::to_json(Controller{"D", "Board 1"}), R"({"id":"D","name":"Board 1"})"},
        {json::to_json(OverlaySettings{}), R"({"mode":"auto","size_percent":100})"},
        {json::to_json(OverlaySettings{OverlayMode::hidden, 50}),
         R"({"mode":"hidden","size_percent":50})"},
        {json::to_json(SavedState{}), R"({"game":null,"fixture":null})"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.written, row.expected);

    const std::string frame = json::to_json(FixtureFrame{started_fixture(), std::nullopt});
    // rfind with position 0 is a starts-with test.
    EXPECT_EQ(frame.rfind(R"({"fixture":{"format":)", 0), 0u) << frame;
    EXPECT_TRUE(frame.ends_with(R"(,"game":null})")) << frame;
}

TEST(RecordsJson, EveryOverlayModeRoundTripsUnderItsName) {
    // Mode automatic is written as "auto", not under its enumerator name. The rest are written
    // under their own names.
    const std::array<std::pair<OverlayMode, std::string_view>, 6> rows{{
        {OverlayMode::automatic, R"("auto")"},
        {OverlayMode::scoreboard, R"("scoreboard")"},
        {OverlayMode::starting_soon, R"("starting_soon")"},
        {OverlayMode::between_games, R"("between_games")"},
        {OverlayMode::results, R"("results")"},
        {OverlayMode::hidden, R"("hidden")"},
    }};
    for (const auto& [mode, text] : rows) {
        EXPECT_EQ(json::to_json(mode), text);
        auto back = json::from_json<OverlayMode>(text);
        ASSERT_TRUE(back) << back.error().to_string();
        EXPECT_EQ(*back, mode);
    }
}

TEST(RecordsJson, EveryRecordRoundTrips) {
    // T is deduced from the argument. A record passes only if it reads back equal and then writes
    // back to the same text.
    auto check = [](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        const std::string text = json::to_json(value);
        auto back = json::from_json<T>(text);
        ASSERT_TRUE(back) << back.error().to_string() << "\n" << text;
        EXPECT_EQ(*back, value) << text;
        EXPECT_EQ(json::to_json(*back), text);
    };
    check(Controller{"", ""});
    // A backslash, a control byte and a tab test the escaping of characters other than the quote
    // and the newline.
    check(Controller{"a\\b\x01", "tab\there"});
    // 65535 is the u16 maximum; the refusal table shows 70000 refused as out of u16 range.
    check(OverlaySettings{OverlayMode::results, 65535});
    check(OverlaySettings{OverlayMode::starting_soon, 0});
    check(FixtureFrame{started_fixture(), std::nullopt});
    check(FixtureFrame{started_fixture(), played_match()});
    check(SavedState{});
    check(SavedState{played_match(), std::nullopt});
    check(SavedState{std::nullopt, started_fixture()});
    check(SavedState{played_match(), started_fixture()});
    check(Snapshot{});
    check(full_snapshot());
}

TEST(RecordsJson, SavedStateTextRoundTripsThroughItsOwnFunctions) {
    const SavedState state{played_match(), started_fixture()};
    // saved_state_from_json must accept the text that json::to_json writes for a SavedState.
    auto back = saved_state_from_json(json::to_json(state));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, state);
}

// ---- reading stored snapshots -------------------------------------------------

TEST(SnapshotJson, OnlyRevisionAndCanUndoAreRequired) {
    // The keys come in reverse order, so member order is free. Every other field takes its
    // default, including overlay settings at automatic and 100.
    auto s = snapshot_from_json(R"({"can_undo":true,"revision":3})");
    ASSERT_TRUE(s) << s.error();
    Snapshot expected;
    expected.revision = 3;
    expected.can_undo = true;
    EXPECT_EQ(*s, expected);
    EXPECT_EQ(s->overlay_settings, (OverlaySettings{OverlayMode::automatic, 100}));
}

// A row pairs an accepted text with the overlay settings, record id and game id it must yield.
// Every other field must come out empty or null.
struct Accepted {
    std::string_view text;
    // What the snapshot must hold besides revision 1 and can_undo false.
    OverlaySettings settings;
    std::optional<std::string> record_id;
    std::optional<std::string> game_id;
};

class SnapshotAccepted : public ::testing::TestWithParam<Accepted> {};

TEST_P(SnapshotAccepted, ReadsAsExpected) {
    auto s = snapshot_from_json(GetParam().text);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->revision, 1u);
    EXPECT_FALSE(s->can_undo);
    EXPECT_EQ(s->overlay_settings, GetParam().settings);
    EXPECT_EQ(s->record_id, GetParam().record_id);
    EXPECT_EQ(s->game_id, GetParam().game_id);
    EXPECT_TRUE(s->formats.empty());
    EXPECT_TRUE(s->teams.empty());
    EXPECT_FALSE(s->game || s->controller || s->fixture || s->overlay_hold);
}

// Besides plain objects, the reader accepts several other forms. A mode may be a single-key map
// with a null value, and overlay settings may be a two-element array. A whole snapshot may be a
// positional array of 9, 10 or 11 values: with 9 it keeps the default overlay settings, and with
// 10 it has no game id.
INSTANTIATE_TEST_SUITE_P(
    StoredTexts, SnapshotAccepted,
    ::testing::Values(
        Accepted{R"({"revision":1,"can_undo":false})", {}, {}, {}},
        // unknown members are skipped whatever they hold
        Accepted{R"({"extra":{"revision":9,"x":[1,{}]},"revision":1,"more":[[],{"a":null}],)"
                 R"("can_undo":false})",
                 {},
                 {},
                 {}},
        Accepted{" \t\r\n{\"revision\":1,\"can_undo\":false}\n\t ", {}, {}, {}},
        Accepted{R"({"revision":1,"can_undo":false,"formats":[],"teams":[],"game":null,)"
                 R"("controller":null,"fixture":null,"overlay_hold":null,"record_id":null})",
                 {},
                 {},
                 {}},
        Accepted{R"({"revision":1,"can_undo":false,"record_id":"r\u0041\"\n",)"
                 R"("overlay_settings":{"size_percent":300,"mode":{"results":null}}})",
                 {OverlayMode::results, 300},
                 "rA\"\n",
                 {}},
        Accepted{R"({"revision":1,"can_undo":false,"overlay_settings":["hidden",0]})",
                 {OverlayMode::hidden, 0},
                 {},
                 {}},
        // the array form: nine values take the default overlay settings
        Accepted{R"([1,null,null,null,false,null,[],[],null])", {}, {}, {}},
        Accepted{R"([1,"r",null,null,false,null,[],[],null,{"mode":"scoreboard",)"
                 R"("size_percent":125}])",
                 {OverlayMode::scoreboard, 125},
                 "r",
                 {}},
        // the game's id, absent from states stored before it was kept
        Accepted{R"({"revision":1,"can_undo":false,"game_id":"g"})", {}, {}, "g"},
        Accepted{R"({"revision":1,"can_undo":false,"game_id":null})", {}, {}, {}},
        Accepted{R"([1,null,null,null,false,null,[],[],null,{"mode":"auto","size_percent":100},)"
                 R"("g"])",
                 {},
                 {},
                 "g"}));

// A row pairs a refused text with the expected message, without the place suffix.
struct Refused {
    std::string_view text;
    std::string_view message;
};

class SnapshotRefused : public ::testing::TestWithParam<Refused> {};

TEST_P(SnapshotRefused, NamesTheFault) {
    EXPECT_EQ(refusal<Snapshot>(GetParam().text), GetParam().message);
}

// The table shows that when both required fields are missing, revision is named first. The
// revision must be a non-negative integer: -1, 1.0, 1e2 and "1" are all refused. Mode names are
// case-sensitive. The positional form needs at least 9 values but reports 11 as the full count,
// and 12 values are too many.
INSTANTIATE_TEST_SUITE_P(
    StoredTexts, SnapshotRefused,
    ::testing::Values(
        Refused{"{}", "missing field `revision`"},
        Refused{R"({"revision":0})", "missing field `can_undo`"},
        Refused{R"({"can_undo":true})", "missing field `revision`"},
        Refused{R"({"revision":0,"can_undo":false,"game":null,"game":null})",
                "duplicate field `game`"},
        Refused{R"({"revision":0,"revision":0,"can_undo":false})", "duplicate field `revision`"},
        Refused{R"({"revision":0,"can_undo":false,"overlay_settings":{"mode":"auto"}})",
                "missing field `size_percent`"},
        Refused{R"({"revision":0,"can_undo":false,"overlay_settings":null})",
                "invalid type: null, expected struct OverlaySettings"},
        Refused{R"({"revision":0,"can_undo":false,"formats":null})",
                "invalid type: null, expected a sequence"},
        Refused{R"({"revision":0,"can_undo":false,"teams":{}})",
                "invalid type: map, expected a sequence"},
        Refused{R"({"revision":0,"can_undo":null})", "invalid type: null, expected a boolean"},
        Refused{R"({"revision":null,"can_undo":false})", "invalid type: null, expected u64"},
        Refused{R"({"revision":-1,"can_undo":false})", "invalid value: integer `-1`, expected u64"},
        Refused{R"({"revision":1.0,"can_undo":false})",
                "invalid type: floating point `1.0`, expected u64"},
        Refused{R"({"revision":1e2,"can_undo":false})",
                "invalid type: floating point `1e2`, expected u64"},
        Refused{R"({"revision":"1","can_undo":false})", "invalid type: string \"1\", expected u64"},
        Refused{R"({"revision":0,"can_undo":false,"record_id":5})",
                "invalid type: integer `5`, expected a string"},
        Refused{R"({"revision":0,"can_undo":false,"game_id":7})",
                "invalid type: integer `7`, expected a string"},
        Refused{R"({"revision":0,"can_undo":false,"controller":{"id":"D"}})",
                "missing field `name`"},
        Refused{R"({"revision":0,"can_undo":false,"overlay_hold":{"game":null}})",
                "missing field `fixture`"},
        Refused{R"({"revision":0,"can_undo":false,)"
                R"("overlay_settings":{"mode":"Results","size_percent":100}})",
                "unknown variant `Results`, expected one of `auto`, `scoreboard`, "
                "`starting_soon`, `between_games`, `results`, `hidden`"},
        // {} stands for null only inside a client's command
        Refused{R"({"revision":0,"can_undo":false,)"
                R"("overlay_settings":{"mode":{"results":{}},"size_percent":100}})",
                "invalid type: map, expected unit"},
        Refused{R"({"revision":0,"can_undo":false,)"
                R"("overlay_settings":{"mode":{"results":null,"hidden":null},"size_percent":1}})",
                "invalid value: map, expected map with a single key"},
        Refused{R"({"revision":0,"can_undo":false,)"
                R"("overlay_settings":{"mode":"auto","size_percent":70000}})",
                "invalid value: integer `70000`, expected u16"},
        Refused{"5", "invalid type: integer `5`, expected struct Snapshot"},
        Refused{"null", "invalid type: null, expected struct Snapshot"},
        Refused{R"([1,null,null,null,false,null,[],[]])",
                "invalid length 8, expected struct Snapshot with 11 elements"},
        Refused{R"([1,null,null,null,false,null,[]])",
                "invalid length 7, expected struct Snapshot with 11 elements"},
        Refused{R"([1,null,null,null,false])",
                "invalid length 5, expected struct Snapshot with 11 elements"},
        Refused{R"([1,null,null,null,false,null,[],[],null,)"
                R"({"mode":"auto","size_percent":100},1])",
                "invalid type: integer `1`, expected a string"},
        Refused{R"([1,null,null,null,false,null,[],[],null,)"
                R"({"mode":"auto","size_percent":100},null,1])",
                "invalid length 12, expected fewer elements in array"}));

TEST(SnapshotJson, ErrorTextEndsWithThePlaceOfTheFault) {
    auto s = snapshot_from_json("{\"revision\":0,\n\"can_undo\":null}");
    ASSERT_FALSE(s);
    EXPECT_TRUE(std::regex_match(
        s.error(), std::regex("invalid type: null, expected a boolean at line 2 column [0-9]+")))
        << s.error();
}

TEST(SnapshotJson, AnythingButWhiteSpaceAfterTheTextIsRefused) {
    const std::string_view texts[] = {
        R"({"revision":0,"can_undo":false}x)",
        R"({"revision":0,"can_undo":false}{})",
        R"({"revision":0,"can_undo":false},)",
        R"({"revision":0,"can_undo":false} 1)",
    };
    // json::from_json classifies trailing content as a syntax error, and snapshot_from_json
    // refuses it as well.
    for (const auto text : texts) {
        auto s = json::from_json<Snapshot>(text);
        ASSERT_FALSE(s) << text;
        EXPECT_TRUE(s.error().is_syntax()) << text;
        EXPECT_FALSE(snapshot_from_json(text)) << text;
    }
}

TEST(SnapshotJson, StoredGameMustKeepTheMatchInvariants) {
    Snapshot s;
    s.game = played_match();
    // The match invariant is kept on reading, not writing: the text is still written, but the
    // reader refuses it.
    s.game->turn = 2;  // no such side
    EXPECT_FALSE(snapshot_from_json(snapshot_to_json(s)));
}

// Fields that the text omits must be reset to their defaults, not kept from the earlier
// full_snapshot content.
TEST(SnapshotJson, ReadingIntoAUsedSnapshotLeavesNothingOfItBehind) {
    Snapshot target = full_snapshot();
    auto doc = json::parse(R"({"revision":4,"can_undo":false})");
    ASSERT_TRUE(doc);
    json::Reader r(*doc);
    ASSERT_TRUE(read(r, target));
    Snapshot expected;
    expected.revision = 4;
    EXPECT_EQ(target, expected);
}

// ---- the nested records on their own ---------------------------------------------

TEST(RecordsJson, NestedRecordsReadTheirOptionalAndRequiredFields) {
    // An unknown member is skipped, members may come in any order, and an empty name is accepted.
    auto controller = json::from_json<Controller>(R"({"name":"","id":"D","extra":[1]})");
    ASSERT_TRUE(controller) << controller.error().to_string();
    EXPECT_EQ(*controller, (Controller{"D", ""}));

    const std::string fixture = json::to_json(started_fixture());
    // Only the fixture is required; a missing game reads as absent.
    auto frame = json::from_json<FixtureFrame>(R"({"fixture":)" + fixture + "}");
    ASSERT_TRUE(frame) << frame.error().to_string();
    EXPECT_EQ(frame->fixture, started_fixture());
    EXPECT_FALSE(frame->game);

    // Both SavedState fields are optional in the object form. The array form needs exactly two
    // positions.
    auto empty = saved_state_from_json("{}");
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(*empty, SavedState{});

    auto pair = saved_state_from_json("[null,null]");
    ASSERT_TRUE(pair) << pair.error();
    EXPECT_EQ(*pair, SavedState{});
}

TEST(RecordsJson, NestedRecordsRefuseWhatTheirFormsDoNotAllow) {
    // Both controller fields are required. The positional form takes exactly two elements: one is
    // too few and three too many.
    const Refused controller_rows[] = {
        {R"({"id":"D"})", "missing field `name`"},
        {R"({"name":"N"})", "missing field `id`"},
        {R"({"id":"D","name":"N","id":"E"})", "duplicate field `id`"},
        {R"(["D"])", "invalid length 1, expected struct Controller with 2 elements"},
        {R"(["D","N","X"])", "invalid length 3, expected fewer elements in array"},
        {"true", "invalid type: boolean `true`, expected struct Controller"},
    };
    for (const auto& row : controller_rows)
        EXPECT_EQ(refusal<Controller>(row.text), row.message) << row.text;

    // An OverlaySettings object must name its mode. A mode given as a map must have exactly one
    // key, so an empty map is refused.
    const Refused settings_rows[] = {
        {R"({"size_percent":100})", "missing field `mode`"},
        {R"(["auto"])", "invalid length 1, expected struct OverlaySettings with 2 elements"},
        {R"("auto")", "invalid type: string \"auto\", expected struct OverlaySettings"},
        {R"({"mode":5,"size_percent":100})",
         "invalid type: integer `5`, expected enum OverlayMode"},
        {R"({"mode":{},"size_percent":100})", "invalid value: map, expected map with a single key"},
    };
    for (const auto& row : settings_rows)
        EXPECT_EQ(refusal<OverlaySettings>(row.text), row.message) << row.text;

    // The game may be null, but the fixture may not be null.
    const Refused frame_rows[] = {
        {R"({"game":null})", "missing field `fixture`"},
        {R"({"fixture":null})", "invalid type: null, expected struct Fixture"},
        {"[]", "invalid length 0, expected struct FixtureFrame with 2 elements"},
        {"1", "invalid type: integer `1`, expected struct FixtureFrame"},
    };
    for (const auto& row : frame_rows)
        EXPECT_EQ(refusal<FixtureFrame>(row.text), row.message) << row.text;

    const Refused saved_rows[] = {
        {"[null]", "invalid length 1, expected struct SavedState with 2 elements"},
        {"[null,null,null]", "invalid length 3, expected fewer elements in array"},
        {R"({"game":null,"game":null})", "duplicate field `game`"},
        {R"("state")", "invalid type: string \"state\", expected struct SavedState"},
    };
    for (const auto& row : saved_rows)
        EXPECT_EQ(refusal<SavedState>(row.text), row.message) << row.text;
}

TEST(RecordsJson, SavedStateErrorTextCarriesThePlace) {
    // saved_state_from_json appends the line and column to the reader's message, just as
    // snapshot_from_json does.
    auto state = saved_state_from_json("[null]");
    ASSERT_FALSE(state);
    EXPECT_TRUE(std::regex_match(
        state.error(),
        std::regex("invalid length 1, expected struct SavedState with 2 elements at line 1 "
                   "column [0-9]+")))
        << state.error();
}

}  // namespace
}  // namespace veltrano
