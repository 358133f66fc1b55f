// The JSON form of the match records: the exact bytes written, and what the
// readers accept and refuse from stored text and from a client's command.

#include <ostream>

#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "match.hpp"

namespace veltrano {
namespace {

// A legs-only match between Home and Away, first to 3 legs of 501 double out.
constexpr std::string_view fresh_json =
    R"({"config":{"players":["Home","Away"],"starting_score":501,"finish_rule":"double",)"
    R"("sets_to_win":null,"legs_to_win":3,"starting_player":0},"scores":[501,501],"legs":[0,0],)"
    R"("sets":[0,0],"set":1,"set_winner":null,"turn":0,"leg":1,"leg_starter":0,)"
    R"("leg_winner":null,"winner":null,"pending":[],"history":[],"corrected_result":null})";

// The config behind `fresh_json`. `sets_to_win` is left unset, which is written as null.
MatchConfig home_away() {
    MatchConfig c;
    c.players = {"Home", "Away"};
    c.starting_score = 501;
    c.finish_rule = FinishRule::double_out;
    c.legs_to_win = 3;
    c.starting_player = 0;
    return c;
}

// The starting point of most tests; `match_to_json` of it equals `fresh_json` byte for byte.
Match fresh_match() {
    auto m = Match::create(home_away());
    EXPECT_TRUE(m) << m.error();
    return *m;
}

// `text` with its one occurrence of `from` replaced by `to`.
std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
    // The text must contain `from` exactly once, so a replacement cannot land in the wrong member.
    // The quotes make keys unique: `"winner":null` does not match inside `"leg_winner":null`. If
    // `from` is missing, the failure is recorded and the text comes back unchanged.
    std::string out(text);
    const auto at = out.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    EXPECT_EQ(out.find(from, at + 1), std::string::npos) << from;
    if (at != std::string::npos)
        out.replace(at, from.size(), to);
    return out;
}

// A visit entered as a turn total, written with members score, zivar_used, checkout and bust;
// total(60, 3) is 60 scored with three zivar.
ScoreAction total(std::uint16_t score, std::uint8_t zivar, bool checkout = false,
                  bool bust = false) {
    return ScoreAction{ScoreAction::Visit{score, zivar, checkout, bust}};
}

// One dart as segment and multiplier; dart(20, 3) is treble 20, worth 60.
ScoreAction dart(std::uint8_t segment, std::uint8_t multiplier) {
    return ScoreAction{ScoreAction::Dart{Dart{segment, multiplier}}};
}

// A value to read into. A ScoreAction has no empty state of its own.
template <class T>
T blank() {
    // The value a read starts from; `read` overwrites it.
    return T{};
}
template <>
ScoreAction blank<ScoreAction>() {
    // NextLeg is just a placeholder here; reading replaces it with whatever variant the text
    // names.
    return ScoreAction{ScoreAction::NextLeg{}};
}

// Reads a T the way a client's command payload is read.
template <class T>
Result<T, json::JsonError> from_command(std::string_view text) {
    // A syntax fault is returned as it stands, before any reader exists.
    auto doc = json::parse(text);
    if (!doc)
        return Error{doc.error()};
    json::Reader r(*doc);
    // Command mode is what lets a unit variant arrive as an empty object, e.g. {"straight":{}};
    // without it the same text is refused.
    r.set_in_command(true);
    T value = blank<T>();
    if (auto status = read(r, value); !status)
        return Error{status.error()};
    return value;
}

// ---- writing -----------------------------------------------------------------

TEST(MatchJsonWriting, FreshMatchIsWrittenByteForByte) {
    // Member order and the absence of white space are part of the written form, so any change to
    // the writer shows up here.
    EXPECT_EQ(match_to_json(fresh_match()), fresh_json);
}

// One input each way. A treble 20 dart takes side 0 from 501 to 441 at once, but the dart waits in
// `pending` and the turn stays 0. A total of 60 goes straight into history with remaining 441, an
// empty zivar list and the turn passed to side 1.
TEST(MatchJsonWriting, WorkedExamplesAfterOneInput) {
    struct Case {
        const char* name;
        ScoreAction input;
        std::string expected;
    };
    const std::string after_dart =
        replaced(replaced(fresh_json, R"("scores":[501,501])", R"("scores":[441,501])"),
                 R"("pending":[])", R"("pending":[{"segment":20,"multiplier":3}])");
    const std::string after_total =
        replaced(replaced(replaced(fresh_json, R"("scores":[501,501])", R"("scores":[441,501])"),
                          R"("turn":0)", R"("turn":1)"),
                 R"("history":[])",
                 R"("history":[{"set":1,"leg":1,"player":0,"score":60,"zivar_used":3,"zivar":[],)"
                 R"("remaining":441,"bust":false,"checkout":false}])");
    for (const Case& c : {Case{"treble 20 as the first dart", dart(20, 3), after_dart},
                          Case{"a turn total of 60", total(60, 3), after_total}}) {
        Match m = fresh_match();
        ASSERT_TRUE(m.apply(c.input)) << c.name;
        EXPECT_EQ(match_to_json(m), c.expected) << c.name;
    }
}

TEST(MatchJsonWriting, CorrectedResult) {
    // A MatchResult is written as legs, sets, then winner.
    EXPECT_EQ(json::to_json(MatchResult{{3, 1}, {0, 0}, 0}),
              R"({"legs":[3,1],"sets":[0,0],"winner":0})");

    // Inside a finished match it is the last member.
    Match m = fresh_match();
    // These fields are set by hand to give a match won 3–1 by side 0, which `correct_result` then
    // accepts.
    m.legs = {3, 1};
    m.leg_winner = 0;
    m.winner = 0;
    ASSERT_TRUE(m.correct_result({3, 1}, {0, 0}));
    const std::string text = match_to_json(m);
    const std::string tail = R"("corrected_result":{"legs":[3,1],"sets":[0,0],"winner":0}})";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

// The `type` tag comes first, then the variant's own members. A dart nests its Dart object under
// "dart", and next_leg carries the tag alone.
TEST(MatchJsonWriting, ScoreActionsLeadWithTheirTag) {
    EXPECT_EQ(json::to_json(total(60, 3)),
              R"({"type":"visit","score":60,"zivar_used":3,"checkout":false,"bust":false})");
    EXPECT_EQ(json::to_json(dart(20, 3)),
              R"({"type":"dart","dart":{"segment":20,"multiplier":3}})");
    EXPECT_EQ(json::to_json(ScoreAction{ScoreAction::NextLeg{}}), R"({"type":"next_leg"})");
}

// Every member is written, including an unset `sets_to_win` as null. MatchRules has the same
// members as a config without players and starting_player, and double_out is written as "double".
TEST(MatchJsonWriting, ConfigAndRulesWriteEveryMember) {
    MatchConfig c = home_away();
    c.finish_rule = FinishRule::straight;
    c.sets_to_win = 2;
    c.starting_player = 1;
    EXPECT_EQ(json::to_json(c),
              R"({"players":["Home","Away"],"starting_score":501,"finish_rule":"straight",)"
              R"("sets_to_win":2,"legs_to_win":3,"starting_player":1})");
    EXPECT_EQ(
        json::to_json(MatchRules{701, FinishRule::double_out, std::nullopt, 5}),
        R"({"starting_score":701,"finish_rule":"double","sets_to_win":null,"legs_to_win":5})");
}

TEST(MatchJsonWriting, NamesAreEscapedOnlyWhereJsonRequires) {
    MatchConfig c = home_away();
    // The literal is split after \x01 because a hex escape takes every following hex digit, so
    // "\x01f" would be one character. Only the quote, backslash, newline, tab and 0x01 need
    // escaping.
    c.players[0] =
        "a\"b\\c\nd\te\x01"
        "f\xc3\xa9/";
    auto m = Match::create(c);
    ASSERT_TRUE(m) << m.error();
    const std::string text = match_to_json(*m);
    EXPECT_NE(text.find(R"("players":["a\"b\\c\nd\te\u0001f)"
                        "\xc3\xa9"
                        R"(/","Away"])"),
              std::string::npos)
        << text;
}

// A match in the middle of a sets match, with darts, busts and a checkout on record.
Match played_match() {
    // The names carry non-ASCII text, a quote and a backslash, so the round trip also covers
    // escaping. Sets are switched on with two legs per set.
    MatchConfig c = home_away();
    c.players = {"Ελένη \"the eagle\"", "Jo\\Jo"};
    c.sets_to_win = 2;
    c.legs_to_win = 2;
    auto created = Match::create(c);
    EXPECT_TRUE(created);
    Match m = *created;
    // The inputs mix totals, single darts and a bust, and end on two darts, so the match has both
    // history and pending darts.
    for (const ScoreAction& a :
         {total(180, 3), dart(20, 1), dart(0, 1), dart(25, 2), total(140, 3),
          total(0, 2, false, true), total(100, 3), total(60, 3), dart(20, 3), dart(1, 1)}) {
        EXPECT_TRUE(m.apply(a));
    }
    return m;
}

TEST(MatchJsonWriting, EveryDestinationReceivesTheSameBytesAndTheyReadBack) {
    const Match m = played_match();
    ASSERT_FALSE(m.history.empty());
    ASSERT_FALSE(m.pending.empty());

    const std::string text = match_to_json(m);
    std::string buffer = "prefix:";
    // `write` appends to the buffer it is given and leaves earlier content alone.
    write(buffer, m);
    EXPECT_EQ(buffer, "prefix:" + text);

    auto back = match_from_json(text);
    ASSERT_TRUE(back) << back.error();
    // Reading back gives an equal match, and writing that again gives the same bytes.
    EXPECT_EQ(*back, m);
    EXPECT_EQ(match_to_json(*back), text);

    // A finished and corrected match round-trips too, with its optional members set.
    Match done = fresh_match();
    // A won match with every optional member set, so each one is read back from a non-null value.
    done.legs = {3, 2};
    done.leg_winner = 0;
    done.winner = 0;
    done.set_winner = 1;
    ASSERT_TRUE(done.correct_result({2, 3}, {0, 0}));
    auto done_back = match_from_json(match_to_json(done));
    ASSERT_TRUE(done_back) << done_back.error();
    EXPECT_EQ(*done_back, done);
}

// ---- reading -----------------------------------------------------------------

TEST(MatchJsonReading, FinishRuleDefaultsOnlyInAConfig) {
    // A config whose finish_rule is missing reads it as double_out, and its sets_to_win as absent.
    auto config = from_command<MatchConfig>(
        R"({"players":["Home","Away"],"starting_score":501,"legs_to_win":3,"starting_player":0})");
    ASSERT_TRUE(config) << config.error().to_string();
    EXPECT_EQ(config->finish_rule, FinishRule::double_out);
    EXPECT_FALSE(config->sets_to_win);

    // A config that starts from "straight" in memory still reads a missing rule as "double".
    MatchConfig reused;
    reused.finish_rule = FinishRule::straight;
    // In the array form, the six elements are players, starting_score, finish_rule, sets_to_win,
    // legs_to_win and starting_player.
    auto doc = json::parse(R"([["a","b"],301,"straight",null,3,1])");
    ASSERT_TRUE(doc);
    json::Reader r(*doc);
    ASSERT_TRUE(read(r, reused));
    EXPECT_EQ(reused.finish_rule, FinishRule::straight);
    // A missing rule is read as double_out even though the target held straight. Unlike Probe's
    // flag, the default is written into the target, not kept from it.
    auto doc2 = json::parse(
        R"({"players":["a","b"],"starting_score":301,"legs_to_win":3,"starting_player":1})");
    ASSERT_TRUE(doc2);
    json::Reader r2(*doc2);
    ASSERT_TRUE(read(r2, reused));
    EXPECT_EQ(reused.finish_rule, FinishRule::double_out);

    // MatchRules has no default for finish_rule, so leaving it out is refused.
    auto rules = from_command<MatchRules>(R"({"starting_score":501,"legs_to_win":3})");
    ASSERT_FALSE(rules);
    EXPECT_EQ(rules.error().message, "missing field `finish_rule`");
}

// Null and a missing member give the same config, and both write the same bytes as `home_away`.
TEST(MatchJsonReading, SetsToWinNullAndMissingAreBothAbsent) {
    for (
        const char* text :
        {R"({"players":["Home","Away"],"starting_score":501,"finish_rule":"double","sets_to_win":null,"legs_to_win":3,"starting_player":0})",
         R"({"players":["Home","Away"],"starting_score":501,"finish_rule":"double","legs_to_win":3,"starting_player":0})"}) {
        auto config = json::from_json<MatchConfig>(text);
        ASSERT_TRUE(config) << text;
        EXPECT_FALSE(config->sets_to_win) << text;
        EXPECT_EQ(json::to_json(*config), json::to_json(home_away()));
    }
}

// `in_command` picks `from_command` over `from_json`; `message` is compared only when `read_as` is
// empty.
struct FinishRuleCase {
    const char* text;
    bool in_command;
    std::optional<FinishRule> read_as;  // absent: refused with `message`
    const char* message;
};

// Lets gtest show a failing case by its JSON text.
void PrintTo(const FinishRuleCase& c, std::ostream* os) {
    *os << c.text;
}

class FinishRuleReading : public ::testing::TestWithParam<FinishRuleCase> {};

TEST_P(FinishRuleReading, AcceptsNamesAndUnitObjectsOnly) {
    const FinishRuleCase& c = GetParam();
    auto rule =
        c.in_command ? from_command<FinishRule>(c.text) : json::from_json<FinishRule>(c.text);
    if (c.read_as) {
        ASSERT_TRUE(rule) << c.text << ": " << rule.error().message;
        EXPECT_EQ(*rule, *c.read_as);
    } else {
        ASSERT_FALSE(rule) << c.text;
        EXPECT_EQ(rule.error().message, c.message) << c.text;
    }
}

// Names are matched case-sensitively. Besides a plain name, a one-key object whose value is null
// is accepted in both modes, while an empty-object value is accepted only in command mode. Objects
// with zero or two keys are refused in both modes.
INSTANTIATE_TEST_SUITE_P(
    Table, FinishRuleReading,
    ::testing::Values(FinishRuleCase{R"("double")", false, FinishRule::double_out, ""},
                      FinishRuleCase{R"("straight")", false, FinishRule::straight, ""},
                      FinishRuleCase{R"({"straight":null})", false, FinishRule::straight, ""},
                      FinishRuleCase{R"({"double":null})", true, FinishRule::double_out, ""},
                      FinishRuleCase{R"({"straight":{}})", true, FinishRule::straight, ""},
                      FinishRuleCase{R"({"straight":{}})", false, std::nullopt,
                                     "invalid type: map, expected unit"},
                      FinishRuleCase{R"({"straight":null,"double":null})", false, std::nullopt,
                                     "invalid value: map, expected map with a single key"},
                      FinishRuleCase{R"({})", false, std::nullopt,
                                     "invalid value: map, expected map with a single key"},
                      FinishRuleCase{R"({})", true, std::nullopt,
                                     "invalid value: map, expected map with a single key"},
                      FinishRuleCase{R"("Double")", false, std::nullopt,
                                     "unknown variant `Double`, expected `double` or `straight`"},
                      FinishRuleCase{R"({"Straight":null})", true, std::nullopt,
                                     "unknown variant `Straight`, expected `double` or `straight`"},
                      FinishRuleCase{R"(1)", false, std::nullopt,
                                     "invalid type: integer `1`, expected enum FinishRule"},
                      FinishRuleCase{R"(null)", false, std::nullopt,
                                     "invalid type: null, expected enum FinishRule"}));

// `message` is compared only when `read_as` is empty.
struct ActionCase {
    const char* text;
    std::optional<ScoreAction> read_as;  // absent: refused with `message`
    const char* message;
};

void PrintTo(const ActionCase& c, std::ostream* os) {
    *os << c.text;
}

class ScoreActionReading : public ::testing::TestWithParam<ActionCase> {};

// Each text is read the way a client's command is.
TEST_P(ScoreActionReading, ReadsTheTaggedUnion) {
    const ActionCase& c = GetParam();
    auto action = from_command<ScoreAction>(c.text);
    if (c.read_as) {
        ASSERT_TRUE(action) << c.text << ": " << action.error().message;
        EXPECT_EQ(*action, *c.read_as) << c.text;
    } else {
        ASSERT_FALSE(action) << c.text;
        EXPECT_EQ(action.error().message, c.message) << c.text;
    }
}

// In object form, "type" may appear anywhere among the members. A numeric tag is an index, 0
// visit, 1 dart, 2 next_leg, so 3 is out of range. Members that the variant does not use are
// ignored, and the nested dart may be an object or an array. In array form the tag comes first,
// and the length in a message counts only the elements after it: ["visit",60] has 1 of Visit's 4.
INSTANTIATE_TEST_SUITE_P(
    Table, ScoreActionReading,
    ::testing::Values(
        ActionCase{R"({"type":"visit","score":60,"zivar_used":3,"checkout":false,"bust":false})",
                   total(60, 3), ""},
        ActionCase{R"({"bust":false,"type":"visit","score":60,"zivar_used":3,"checkout":false})",
                   total(60, 3), ""},
        ActionCase{R"({"score":60,"zivar_used":3,"checkout":false,"bust":false,"type":"visit"})",
                   total(60, 3), ""},
        ActionCase{R"({"type":"visit","score":60})", std::nullopt, "missing field `zivar_used`"},
        ActionCase{R"({"type":"next_leg","score":60})", ScoreAction{ScoreAction::NextLeg{}}, ""},
        ActionCase{R"({"type":2,"anything":[1,{"x":null}]})", ScoreAction{ScoreAction::NextLeg{}},
                   ""},
        ActionCase{R"({"type":1,"dart":{"segment":20,"multiplier":3}})", dart(20, 3), ""},
        ActionCase{R"({"dart":[25,2],"type":"dart"})", dart(25, 2), ""},
        // The reader checks form only; whether a dart is real is for the rules.
        ActionCase{R"({"type":"dart","dart":{"segment":21,"multiplier":3}})", dart(21, 3), ""},
        ActionCase{R"({"score":60,"zivar_used":3,"checkout":false,"bust":false})", std::nullopt,
                   "missing field `type`"},
        ActionCase{R"({"type":"dart","type":"dart","dart":[20,3]})", std::nullopt,
                   "duplicate field `type`"},
        ActionCase{R"({"type":"Visit","score":60,"zivar_used":3,"checkout":false,"bust":false})",
                   std::nullopt,
                   "unknown variant `Visit`, expected one of `visit`, `dart`, `next_leg`"},
        ActionCase{R"({"type":3})", std::nullopt,
                   "invalid value: integer `3`, expected variant index 0 <= i < 3"},
        ActionCase{R"({"type":true})", std::nullopt,
                   "invalid type: boolean `true`, expected variant identifier"},
        ActionCase{R"({"type":"dart"})", std::nullopt, "missing field `dart`"},
        ActionCase{
            R"({"type":"visit","score":60,"score":60,"zivar_used":3,"checkout":false,"bust":false})",
            std::nullopt, "duplicate field `score`"},
        ActionCase{R"(["visit",60,3,false,false])", total(60, 3), ""},
        ActionCase{R"(["dart",[20,3]])", dart(20, 3), ""},
        ActionCase{R"(["next_leg"])", ScoreAction{ScoreAction::NextLeg{}}, ""},
        ActionCase{R"(["visit",60])", std::nullopt,
                   "invalid length 1, expected struct variant ScoreAction::Visit with 4 elements"},
        ActionCase{R"(["dart"])", std::nullopt,
                   "invalid length 0, expected struct variant ScoreAction::Dart with 1 element"},
        ActionCase{
            R"("next_leg")", std::nullopt,
            "invalid type: string \"next_leg\", expected internally tagged enum ScoreAction"},
        ActionCase{R"(null)", std::nullopt,
                   "invalid type: null, expected internally tagged enum ScoreAction"}));

// The cases are read by `from_json`, not in command mode.
struct ConfigRefusal {
    const char* name;
    std::string text;
    const char* message;
};

// Fixes players and starting_score and adds the given members. finish_rule is left out unless a
// case adds it, so it reads as double_out.
std::string config_with(std::string_view member_value) {
    return R"({"players":["Home","Away"],"starting_score":501,)" + std::string(member_value) + "}";
}

// Refusals are named by the field's width. A number too large for 64 bits is reported as floating
// point against starting_player's u64. A repeated member is refused even when both values are
// equal, and a first value of null still counts as present.
TEST(MatchJsonReading, IntegerFieldsTakePlainDigitsWithinTheirWidth) {
    const ConfigRefusal refusals[] = {
        {"256", config_with(R"("legs_to_win":256,"starting_player":0)"),
         "invalid value: integer `256`, expected u8"},
        {"-1", config_with(R"("legs_to_win":-1,"starting_player":0)"),
         "invalid value: integer `-1`, expected u8"},
        {"3.0", config_with(R"("legs_to_win":3.0,"starting_player":0)"),
         "invalid type: floating point `3.0`, expected u8"},
        {"3e0", config_with(R"("legs_to_win":3e0,"starting_player":0)"),
         "invalid type: floating point `3e0`, expected u8"},
        {"string", config_with(R"("legs_to_win":"3","starting_player":0)"),
         "invalid type: string \"3\", expected u8"},
        {"true", config_with(R"("legs_to_win":true,"starting_player":0)"),
         "invalid type: boolean `true`, expected u8"},
        {"side above 64 bits",
         config_with(R"("legs_to_win":3,"starting_player":18446744073709551616)"),
         "invalid type: floating point `18446744073709551616`, expected u64"},
        {"duplicate, equal values",
         config_with(R"("legs_to_win":3,"legs_to_win":3,"starting_player":0)"),
         "duplicate field `legs_to_win`"},
        {"duplicate after null",
         config_with(R"("sets_to_win":null,"sets_to_win":2,"legs_to_win":3,"starting_player":0)"),
         "duplicate field `sets_to_win`"},
        {"missing starting_player", config_with(R"("legs_to_win":3)"),
         "missing field `starting_player`"},
        {"null finish_rule",
         config_with(R"("finish_rule":null,"legs_to_win":3,"starting_player":0)"),
         "invalid type: null, expected enum FinishRule"},
        {"three players",
         R"({"players":["a","b","c"],"starting_score":501,"legs_to_win":3,"starting_player":0})",
         "invalid length 3, expected an array of length 2"},
        {"short array", R"([["a","b"],501])",
         "invalid length 2, expected struct MatchConfig with 6 elements"},
        {"not an object", R"("Home v Away")",
         "invalid type: string \"Home v Away\", expected struct MatchConfig"},
    };
    for (const ConfigRefusal& c : refusals) {
        auto config = json::from_json<MatchConfig>(c.text);
        ASSERT_FALSE(config) << c.name;
        EXPECT_EQ(config.error().message, c.message) << c.name;
    }

    // The widest values are read; the rules refuse them later.
    auto wide = json::from_json<MatchConfig>(config_with(
        R"("legs_to_win":255,"starting_player":18446744073709551615,"x":{"y":[1]},"z":[[]])"));
    ASSERT_TRUE(wide) << wide.error().message;
    EXPECT_EQ(wide->legs_to_win, 255);
    EXPECT_EQ(wide->starting_player, 18446744073709551615ull);
    // Reading only checks form; `Match::create` refuses the range.
    EXPECT_EQ(Match::create(*wide).error(), "Choose 1–25 legs to win and a valid starting player.");

    // 7 fits its width but is not one of the two sides, so only `create` refuses it.
    auto seven =
        json::from_json<MatchConfig>(config_with(R"("legs_to_win":3,"starting_player":7)"));
    ASSERT_TRUE(seven);
    EXPECT_EQ(seven->starting_player, 7u);
    EXPECT_EQ(Match::create(*seven).error(),
              "Choose 1–25 legs to win and a valid starting player.");
}

// Each message counts all members of the record: MatchRules 4, Dart 2, Visit 9, MatchResult 3,
// Match 14.
TEST(MatchJsonReading, RecordsInArrayFormNameTheirMemberCount) {
    struct Case {
        const char* text;
        const char* message;
    };
    auto expect_refused = [](auto result, const Case& c) {
        ASSERT_FALSE(result) << c.text;
        EXPECT_EQ(result.error().message, c.message) << c.text;
    };
    expect_refused(json::from_json<MatchRules>("[501]"),
                   {"[501]", "invalid length 1, expected struct MatchRules with 4 elements"});
    expect_refused(json::from_json<Dart>("[20]"),
                   {"[20]", "invalid length 1, expected struct Dart with 2 elements"});
    expect_refused(json::from_json<Visit>("[1,1,0]"),
                   {"[1,1,0]", "invalid length 3, expected struct Visit with 9 elements"});
    expect_refused(json::from_json<MatchResult>("[[3,1]]"),
                   {"[[3,1]]", "invalid length 1, expected struct MatchResult with 3 elements"});
    expect_refused(json::from_json<Match>("[]"),
                   {"[]", "invalid length 0, expected struct Match with 14 elements"});

    // In order: set 2, leg 3, player 1, score 32, zivar_used 2, darts single 16 and double 8 (16 +
    // 16 = 32), remaining 0, bust false, checkout true.
    auto visit = json::from_json<Visit>(R"([2,3,1,32,2,[[16,1],[8,2]],0,false,true])");
    ASSERT_TRUE(visit);
    EXPECT_EQ(*visit, (Visit{2, 3, 1, 32, 2, {{16, 1}, {8, 2}}, 0, false, true}));
}

// corrected_result is the last member, so its removal takes the comma before it rather than after
// it.
TEST(MatchJsonReading, StoredMatchWithoutOptionalMembers) {
    std::string text(fresh_json);
    for (std::string_view member : {R"("set_winner":null,)", R"("leg_winner":null,)",
                                    R"("winner":null,)", R"(,"corrected_result":null)"}) {
        text = replaced(text, member, "");
    }
    auto m = match_from_json(text);
    ASSERT_TRUE(m) << m.error();
    // Missing optional members read as absent. The writer always writes them, so the rewrite
    // equals `fresh_json` again.
    EXPECT_FALSE(m->set_winner || m->leg_winner || m->winner || m->corrected_result);
    EXPECT_EQ(match_to_json(*m), fresh_json);
}

// `match_from_json` places every refusal, including the later consistency checks that report a
// damaged match. The "winner 2" case also sets leg_winner, so only the out-of-range winner is left
// to refuse.
TEST(MatchJsonReading, StoredMatchRefusals) {
    struct Case {
        const char* name;
        std::string text;
        const char* message;  // the start of the refusal; the place follows it
    };
    const std::string fresh(fresh_json);
    const Case cases[] = {
        {"missing pending", replaced(fresh, R"("pending":[],)", ""), "missing field `pending`"},
        {"one score", replaced(fresh, "[501,501]", "[501]"),
         "invalid length 1, expected an array of length 2"},
        {"three scores", replaced(fresh, "[501,501]", "[501,501,501]"),
         "invalid length 3, expected an array of length 2"},
        {"history not a list", replaced(fresh, R"("history":[])", R"("history":{})"),
         "invalid type: map, expected a sequence"},
        {"second value after it", fresh + " {}", "trailing characters"},
        {"text after it", fresh + "x", "trailing characters"},
        {"not a match", "42", "invalid type: integer `42`, expected struct Match"},
        {"empty text", "", "EOF while parsing a value"},
        // Damaged data that no rule produces is refused as a whole.
        {"turn 2", replaced(fresh, R"("turn":0)", R"("turn":2)"),
         "The saved match is damaged: the side to throw must be 0 or 1."},
        {"leg starter 5", replaced(fresh, R"("leg_starter":0)", R"("leg_starter":5)"),
         "The saved match is damaged: the side to throw must be 0 or 1."},
        {"starting player 7", replaced(fresh, R"("starting_player":0)", R"("starting_player":7)"),
         "The saved match is damaged: the starting player must be 0 or 1."},
        {"winner 2",
         replaced(replaced(fresh, R"("winner":null)", R"("winner":2)"), R"("leg_winner":null)",
                  R"("leg_winner":0)"),
         "The saved match is damaged: a winning side must be 0 or 1."},
        {"winner without leg winner", replaced(fresh, R"("winner":null)", R"("winner":0)"),
         "The saved match is damaged: a won match must have a leg winner."},
        {"three pending", replaced(fresh, R"("pending":[])", R"("pending":[[20,1],[20,1],[20,1]])"),
         "The saved match is damaged: no more than two zivar can be pending."},
        {"invalid pending dart", replaced(fresh, R"("pending":[])", R"("pending":[[25,3]])"),
         "The saved match is damaged: a pending dart is not a valid dartboard segment."},
        {"pending after the leg",
         replaced(replaced(fresh, R"("pending":[])", R"("pending":[[20,1]])"),
                  R"("leg_winner":null)", R"("leg_winner":1)"),
         "The saved match is damaged: no zivar can be pending after a leg."},
    };
    for (const Case& c : cases) {
        auto m = match_from_json(c.text);
        ASSERT_FALSE(m) << c.name;
        EXPECT_EQ(m.error().substr(0, std::string_view(c.message).size()), c.message)
            << c.name << ": " << m.error();
        EXPECT_NE(m.error().find(" at line "), std::string::npos) << c.name << ": " << m.error();
    }
}

// White space before or after a stored match is accepted, and the match read equals a fresh one.
TEST(MatchJsonReading, TrailingWhiteSpaceIsAccepted) {
    for (const char* space : {" ", "\n", "\r\n", "\t \n "}) {
        auto m = match_from_json(std::string(fresh_json) + space);
        ASSERT_TRUE(m) << m.error();
        EXPECT_EQ(*m, fresh_match());
        auto leading = match_from_json(space + std::string(fresh_json));
        EXPECT_TRUE(leading);
    }
}

}  // namespace
}  // namespace veltrano
