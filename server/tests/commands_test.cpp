/*
 * Tests the JSON reading and writing of store commands and of the action requests that carry them.
 * A table of accepted command bodies drives a parameterized test. Each row gives a body, the
 * compact text the store keeps, and the kind index the body must read as. The test reads the body,
 * writes it back, and rereads the written text. The same table feeds a coverage check over all
 * kinds and a round trip at request level. Tables of refused bodies pin the exact error message
 * and whether the fault is syntax or value. Further tests check that spellings of one request give
 * one stored text, that any value change gives another, how names are escaped, where errors are
 * placed, and that the lenient enumeration form stays inside a command.
 */
#include "store/commands.hpp"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace veltrano {
namespace {

// Payload values in the form the writers produce.
const std::string config =
    R"({"players":["Ann","Bo"],"starting_score":501,"finish_rule":"double","sets_to_win":null,)"
    R"("legs_to_win":3,"starting_player":0})";
// A fixture format with one singles game. Both the save_format rows and the new_fixture rows reuse
// it as their payload.
const std::string format =
    R"({"id":"f1","name":"League","games":[{"kind":"singles","starting_score":501,)"
    R"("finish_rule":"double","legs_to_win":2,"sets_to_win":null,"points":1}],)"
    R"("singles_limit":0,"doubles_limit":0})";
// A team with two players. The new_fixture rows pair it with team_b because a fixture takes
// exactly two teams.
const std::string team_a = R"({"id":"t1","name":"Hawks","players":["Ann","Bo"]})";
// A second team with a single player, so the two teams differ in name, id and roster size.
const std::string team_b = R"({"id":"t2","name":"Owls","players":["Cy"]})";
// A lineup given as two per-side player lists plus the starting side. The fixture_lineup and
// scorer_lineup rows reuse it.
const std::string lineup = R"({"players":[["Ann"],["Cy"]],"starting_side":1})";
// Match rules with a non-null sets_to_win and a straight finish, so change_rules is checked away
// from the match config defaults.
const std::string rules =
    R"({"starting_score":701,"finish_rule":"straight","sets_to_win":2,"legs_to_win":3})";

// The list an unknown-variant error must quote. Its order matches kind indices 0 to 25 in the
// accepted table, where claim is 0 and set_overlay_size is 25. Adding a command kind changes this
// text and every refused row that appends it.
const std::string all_tags =
    "one of `claim`, `release`, `reset_pairing`, `new_match`, `restore_history`, `score`, "
    "`undo`, `correct_result`, `save_format`, `delete_format`, `save_team`, `delete_team`, "
    "`new_fixture`, `fixture_rosters`, `fixture_lineup`, `move_fixture_game`, "
    "`start_fixture_game`, `unstart_fixture_game`, `fixture_starting_side`, `scorer_lineup`, "
    "`scorer_start_game`, `scorer_starting_side`, `change_rules`, `hold_fixture_overlay`, "
    "`set_overlay_mode`, `set_overlay_size`";

// The six overlay mode names quoted when a set_overlay_mode body names an unknown mode.
const std::string all_modes =
    "one of `auto`, `scoreboard`, `starting_soon`, `between_games`, `results`, `hidden`";

// Wraps command text in a fixed request with id "I", revision 7, client "D" and name "Board 1".
// The fields are in stored order, so wrapping a row's stored command gives the exact text
// request_to_json must write for it.
std::string request_body(std::string_view command) {
    return R"({"id":"I","revision":7,"client_id":"D","client_name":"Board 1","command":)" +
           std::string(command) + "}";
}

// ---- commands that read --------------------------------------------------------

struct Accepted {
    // The input may use any field order, the array form, extra fields or lenient enumeration
    // spellings.
    std::string body;    // the command as a client may send it
    // Type comes first and the other fields follow in one fixed order, whatever order the body
    // used. Defaults such as force false and index null are written out, and unknown fields are
    // gone.
    std::string stored;  // the command as the stored request text holds it
    // The expected alternative, checked against kind_index() and used as an index into
    // command_tags. The values follow the order of all_tags.
    std::size_t kind;
};

// Lets gtest show the JSON body instead of a byte dump when a parameterized case fails.
void PrintTo(const Accepted& row, std::ostream* os) {
    *os << row.body;
}

// Every kind appears at least once, and the coverage test below relies on that. The rows show the
// reader's rules. A missing force becomes false. Unknown fields are dropped, such as extra on
// release, index on undo and score on next_leg. A missing index on correct_result becomes null. A
// string id keeps its spaces, as in " t1 ". The array form gives the tag first and then the fields
// by position.
std::vector<Accepted> accepted_rows() {
    // The config rows show that a missing finish_rule reads as "double" and a missing sets_to_win
    // as null, and that {"double":{}} reads like "double". The mode rows show {"results":{}} and
    // {"hidden":null} reading as the bare names. An index of 18446744073709551615 (the u64
    // maximum) is kept, and sizes 300 and 65535 pass because the reader only checks the u16 range.
    return {
        {R"({"type":"claim"})", R"({"type":"claim","force":false})", 0},
        {R"({"force":true,"type":"claim"})", R"({"type":"claim","force":true})", 0},
        {R"(["claim"])", R"({"type":"claim","force":false})", 0},
        {R"(["claim",true])", R"({"type":"claim","force":true})", 0},
        {R"({"type":"release","force":"x","extra":[1,{}]})", R"({"type":"release"})", 1},
        {R"({"type":"reset_pairing"})", R"({"type":"reset_pairing"})", 2},
        {R"(["reset_pairing"])", R"({"type":"reset_pairing"})", 2},
        {R"({"type":"new_match","config":)" + config + "}",
         R"({"type":"new_match","config":)" + config + "}", 3},
        // the config's own defaults, and {} for null in an enumeration inside a command
        {R"({"config":{"legs_to_win":3,"starting_player":0,"players":["Ann","Bo"],)"
         R"("starting_score":501},"type":"new_match"})",
         R"({"type":"new_match","config":)" + config + "}", 3},
        {R"({"type":"new_match","config":{"players":["Ann","Bo"],"starting_score":501,)"
         R"("finish_rule":{"double":{}},"legs_to_win":3,"starting_player":0}})",
         R"({"type":"new_match","config":)" + config + "}", 3},
        {R"({"type":"restore_history","id":"rec-1"})", R"({"type":"restore_history","id":"rec-1"})",
         4},
        {R"({"type":"score","input":{"type":"visit","score":60,"zivar_used":3,"checkout":false,)"
         R"("bust":false}})",
         R"({"type":"score","input":{"type":"visit","score":60,"zivar_used":3,"checkout":false,)"
         R"("bust":false}})",
         5},
        {R"({"input":{"dart":{"multiplier":3,"segment":20},"type":"dart"},"type":"score"})",
         R"({"type":"score","input":{"type":"dart","dart":{"segment":20,"multiplier":3}}})", 5},
        {R"({"type":"score","input":{"type":"next_leg","score":5}})",
         R"({"type":"score","input":{"type":"next_leg"}})", 5},
        {R"({"type":"undo","index":5})", R"({"type":"undo"})", 6},
        {R"({"type":"correct_result","legs":[3,1],"sets":[0,0]})",
         R"({"type":"correct_result","index":null,"legs":[3,1],"sets":[0,0]})", 7},
        {R"({"type":"correct_result","index":null,"legs":[3,1],"sets":[0,0]})",
         R"({"type":"correct_result","index":null,"legs":[3,1],"sets":[0,0]})", 7},
        {R"({"sets":[255,0],"legs":[0,2],"index":18446744073709551615,"type":"correct_result"})",
         R"({"type":"correct_result","index":18446744073709551615,"legs":[0,2],"sets":[255,0]})",
         7},
        {R"(["correct_result",null,[3,1],[0,0]])",
         R"({"type":"correct_result","index":null,"legs":[3,1],"sets":[0,0]})", 7},
        {R"({"type":"save_format","format":)" + format + "}",
         R"({"type":"save_format","format":)" + format + "}", 8},
        {R"({"type":"delete_format","id":"f1"})", R"({"type":"delete_format","id":"f1"})", 9},
        {R"({"type":"save_team","team":)" + team_a + "}",
         R"({"type":"save_team","team":)" + team_a + "}", 10},
        {R"({"type":"delete_team","id":" t1 "})", R"({"type":"delete_team","id":" t1 "})", 11},
        {R"({"date":"12 March","teams":[)" + team_a + "," + team_b + R"(],"format":)" + format +
             R"(,"type":"new_fixture"})",
         R"({"type":"new_fixture","format":)" + format + R"(,"teams":[)" + team_a + "," + team_b +
             R"(],"date":"12 March"})",
         12},
        {R"(["new_fixture",)" + format + ",[" + team_a + "," + team_b + R"(],""])",
         R"({"type":"new_fixture","format":)" + format + R"(,"teams":[)" + team_a + "," + team_b +
             R"(],"date":""})",
         12},
        {R"({"type":"fixture_rosters","players":[["Ann","Bo"],[]]})",
         R"({"type":"fixture_rosters","players":[["Ann","Bo"],[]]})", 13},
        {R"({"type":"fixture_lineup","index":0,"lineup":)" + lineup + "}",
         R"({"type":"fixture_lineup","index":0,"lineup":)" + lineup + "}", 14},
        {R"({"type":"move_fixture_game","to":0,"from":1})",
         R"({"type":"move_fixture_game","from":1,"to":0})", 15},
        {R"(["move_fixture_game",1,0])", R"({"type":"move_fixture_game","from":1,"to":0})", 15},
        {R"({"type":"start_fixture_game"})", R"({"type":"start_fixture_game"})", 16},
        {R"({"type":"unstart_fixture_game"})", R"({"type":"unstart_fixture_game"})", 17},
        // the side is checked by the rules, not by the reader
        {R"({"type":"fixture_starting_side","side":2})",
         R"({"type":"fixture_starting_side","side":2})", 18},
        {R"({"type":"scorer_lineup","lineup":)" + lineup + R"(,"index":3})",
         R"({"type":"scorer_lineup","index":3,"lineup":)" + lineup + "}", 19},
        {R"({"type":"scorer_start_game"})", R"({"type":"scorer_start_game"})", 20},
        {R"({"type":"scorer_starting_side","side":1})",
         R"({"type":"scorer_starting_side","side":1})", 21},
        {R"({"type":"change_rules","rules":)" + rules + "}",
         R"({"type":"change_rules","rules":)" + rules + "}", 22},
        {R"({"type":"hold_fixture_overlay","hold":true})",
         R"({"type":"hold_fixture_overlay","hold":true})", 23},
        {R"({"type":"set_overlay_mode","mode":"auto"})",
         R"({"type":"set_overlay_mode","mode":"auto"})", 24},
        {R"({"type":"set_overlay_mode","mode":{"results":{}}})",
         R"({"type":"set_overlay_mode","mode":"results"})", 24},
        {R"({"type":"set_overlay_mode","mode":{"hidden":null}})",
         R"({"type":"set_overlay_mode","mode":"hidden"})", 24},
        // the range 50-125 is the store's to check
        {R"({"type":"set_overlay_size","size_percent":300})",
         R"({"type":"set_overlay_size","size_percent":300})", 25},
        {R"(["set_overlay_size",65535])", R"({"type":"set_overlay_size","size_percent":65535})",
         25},
    };
}

// Runs once per Accepted row from accepted_rows().
class CommandAccepted : public ::testing::TestWithParam<Accepted> {};

TEST_P(CommandAccepted, ReadsAndIsStoredInTheCompactForm) {
    const Accepted& row = GetParam();
    // On failure, the assertion below prints the error text with its position.
    auto command = json::from_json<Command>(row.body);
    ASSERT_TRUE(command) << command.error().to_string();
    EXPECT_EQ(command->kind_index(), row.kind);
    // Ties the table to the tag list: the tag a command reports must be the command_tags entry at
    // its kind index.
    EXPECT_EQ(command->tag(), command_tags[row.kind]);
    // The comparison is byte for byte, so field order, defaults and spacing in the writer all
    // matter.
    EXPECT_EQ(json::to_json(*command), row.stored);

    // The stored form reads back to the same command.
    auto again = json::from_json<Command>(row.stored);
    // The writer's compact output must itself be accepted by the reader.
    ASSERT_TRUE(again) << again.error().to_string();
    // Equal commands after rereading show the stored form loses none of the values that were read.
    EXPECT_EQ(*again, *command);
}

// The row vector is built once when the suite is registered.
INSTANTIATE_TEST_SUITE_P(Bodies, CommandAccepted, ::testing::ValuesIn(accepted_rows()));

// Counts the distinct kind indices in the table. If Command gains a kind without a row, the count
// falls short of command_kind_count and this test fails.
TEST(CommandJson, TheAcceptedTableCoversEveryKind) {
    std::set<std::size_t> kinds;
    for (const auto& row : accepted_rows())
        kinds.insert(row.kind);
    EXPECT_EQ(kinds.size(), command_kind_count);
}

// ---- commands that are refused ----------------------------------------------------

struct Refused {
    // Each body is well-formed JSON, so any failure comes from value checks and not from the
    // tokenizer.
    std::string body;
    // The exact text of the error's message field, without the position that to_string adds.
    std::string message;
};

void PrintTo(const Refused& row, std::ostream* os) {
    *os << row.body;
}

class CommandRefused : public ::testing::TestWithParam<Refused> {};

// Besides the message, the test requires a non-syntax error, so a body that stopped parsing as
// JSON would fail here instead of passing by accident.
TEST_P(CommandRefused, NamesTheFault) {
    auto command = json::from_json<Command>(GetParam().body);
    ASSERT_FALSE(command) << GetParam().body;
    EXPECT_EQ(command.error().message, GetParam().message);
    EXPECT_FALSE(command.error().is_syntax());
}

// The rows fix these rules. Tags match exactly, with no case folding or trimming. A repeated field
// is refused. A null is not a default, even for force. Integers outside u8 or u16 are refused, and
// so is a floating point value with no fraction, such as 100.0 or 1e2. A mode given as a map needs
// exactly one key with an empty or null payload. In the array form, too few elements name the
// struct and its count, and too many give "fewer elements". The index of correct_result is
// positional, so leaving it out puts the legs array where a u64 is expected.
INSTANTIATE_TEST_SUITE_P(
    Bodies, CommandRefused,
    ::testing::Values(
        Refused{R"({"type":"Claim"})", "unknown variant `Claim`, expected " + all_tags},
        Refused{R"({"type":" claim"})", "unknown variant ` claim`, expected " + all_tags},
        Refused{R"({"Type":"claim"})", "missing field `type`"},
        Refused{R"({})", "missing field `type`"},
        Refused{R"({"type":"claim","type":"claim"})", "duplicate field `type`"},
        Refused{R"({"type":3})", "invalid type: integer `3`, expected variant identifier"},
        Refused{R"({"type":null})", "invalid type: null, expected variant identifier"},
        Refused{R"("claim")",
                "invalid type: string \"claim\", expected internally tagged enum "
                "Command"},
        Refused{"null", "invalid type: null, expected internally tagged enum Command"},
        Refused{R"({"type":"claim","force":null})", "invalid type: null, expected a boolean"},
        Refused{R"({"type":"claim","force":1})", "invalid type: integer `1`, expected a boolean"},
        Refused{R"({"type":"hold_fixture_overlay","hold":"true"})",
                "invalid type: string \"true\", expected a boolean"},
        Refused{R"({"type":"hold_fixture_overlay"})", "missing field `hold`"},
        Refused{R"({"type":"score"})", "missing field `input`"},
        Refused{R"({"type":"score","input":{"type":"visit","score":60}})",
                "missing field `zivar_used`"},
        Refused{R"({"type":"new_match","config":)" + config + R"(,"config":)" + config + "}",
                "duplicate field `config`"},
        Refused{R"({"type":"new_fixture","format":)" + format + R"(,"teams":[)" + team_a +
                    R"(],"date":"d"})",
                "invalid length 1, expected an array of length 2"},
        Refused{R"({"type":"new_fixture","format":)" + format + R"(,"teams":[)" + team_a + "," +
                    team_b + "," + team_a + R"(],"date":"d"})",
                "invalid length 3, expected an array of length 2"},
        Refused{R"({"type":"new_fixture","format":)" + format + R"(,"teams":[)" + team_a + "," +
                    team_b + "]}",
                "missing field `date`"},
        Refused{R"({"type":"correct_result","legs":[3],"sets":[0,0]})",
                "invalid length 1, expected an array of length 2"},
        Refused{R"({"type":"correct_result","legs":[256,0],"sets":[0,0]})",
                "invalid value: integer `256`, expected u8"},
        Refused{R"({"type":"correct_result","index":"1","legs":[3,1],"sets":[0,0]})",
                "invalid type: string \"1\", expected u64"},
        Refused{R"({"type":"correct_result","index":1})", "missing field `legs`"},
        Refused{R"({"type":"set_overlay_size","size_percent":70000})",
                "invalid value: integer `70000`, expected u16"},
        Refused{R"({"type":"set_overlay_size","size_percent":-1})",
                "invalid value: integer `-1`, expected u16"},
        Refused{R"({"type":"set_overlay_size","size_percent":100.0})",
                "invalid type: floating point `100.0`, expected u16"},
        Refused{R"({"type":"set_overlay_size","size_percent":1e2})",
                "invalid type: floating point `1e2`, expected u16"},
        Refused{R"({"type":"set_overlay_size"})", "missing field `size_percent`"},
        Refused{R"({"type":"set_overlay_mode","mode":{}})",
                "invalid value: map, expected map with a single key"},
        Refused{R"({"type":"set_overlay_mode","mode":{"results":null,"hidden":null}})",
                "invalid value: map, expected map with a single key"},
        Refused{R"({"type":"set_overlay_mode","mode":"Results"})",
                "unknown variant `Results`, expected " + all_modes},
        Refused{R"({"type":"set_overlay_mode","mode":{"results":{"a":1}}})",
                "invalid type: map, expected unit"},
        Refused{R"({"type":"set_overlay_mode","mode":4})",
                "invalid type: integer `4`, expected enum OverlayMode"},
        Refused{R"({"type":"move_fixture_game","from":1})", "missing field `to`"},
        Refused{R"({"type":"fixture_rosters","players":[["Ann"],[1]]})",
                "invalid type: integer `1`, expected a string"},
        Refused{R"({"type":"fixture_rosters","players":null})",
                "invalid type: null, expected an array of length 2"},
        Refused{R"({"type":"restore_history","id":null})", "invalid type: null, expected a string"},
        Refused{R"({"type":"fixture_lineup","index":0})", "missing field `lineup`"},
        Refused{R"({"type":"change_rules","rules":{"starting_score":501}})",
                "missing field `finish_rule`"},
        // array forms
        Refused{"[]", "missing field `type`"},
        Refused{R"(["new_match"])",
                "invalid length 0, expected struct variant Command::NewMatch with 1 element"},
        Refused{R"(["new_fixture",)" + format + "]",
                "invalid length 1, expected struct variant Command::NewFixture with 3 elements"},
        Refused{R"(["move_fixture_game",1])",
                "invalid length 1, expected struct variant Command::MoveFixtureGame with 2 "
                "elements"},
        Refused{R"(["correct_result",[3,1],[0,0]])", "invalid type: sequence, expected u64"},
        Refused{R"(["undo",1])", "invalid length 1, expected fewer elements in array"},
        Refused{R"(["claim",false,1])", "invalid length 2, expected fewer elements in array"},
        Refused{R"(["Undo"])", "unknown variant `Undo`, expected " + all_tags},
        Refused{R"([6])", "invalid type: integer `6`, expected variant identifier"}));

// ---- action requests ----------------------------------------------------------------

TEST(ActionRequestJson, StoredTextOfATurnTotalIsTheCompactForm) {
    // Spaces around every token and fields in reverse order at both levels. The expected text
    // shows none of this survives writing.
    const std::string body =
        R"({ "command" : { "input" : { "bust" : false, "checkout" : false, "zivar_used" : 3,)"
        R"( "score" : 60, "type" : "visit" }, "type" : "score" }, "client_name" : "Board 1",)"
        R"( "client_id" : "D", "revision" : 7, "id" : "I" })";
    // read_action_request parses the whole request, including the nested command, from one text.
    auto request = read_action_request(body);
    ASSERT_TRUE(request) << request.error().to_string();
    // The stored order is id, revision, client_id, client_name, command, with no spaces.
    EXPECT_EQ(request_to_json(*request),
              R"({"id":"I","revision":7,"client_id":"D","client_name":"Board 1","command":)"
              R"({"type":"score","input":{"type":"visit","score":60,"zivar_used":3,)"
              R"("checkout":false,"bust":false}}})");
}

// The type field of the command may follow its other fields. The reader does not need the tag
// first to choose the alternative.
TEST(ActionRequestJson, TypeMayStandAnywhere) {
    auto shuffled = read_action_request(
        R"({"revision":3,"command":{"force":true,"type":"claim"},"client_name":"Phone",)"
        R"("client_id":"D","id":"I"})");
    auto ordered =
        read_action_request(R"({"id":"I","revision":3,"client_id":"D","client_name":"Phone",)"
                            R"("command":{"type":"claim","force":true}})");
    ASSERT_TRUE(shuffled) << shuffled.error().to_string();
    ASSERT_TRUE(ordered) << ordered.error().to_string();
    // Requests compare equal by value, whatever the field order in their source.
    EXPECT_EQ(*shuffled, *ordered);
    EXPECT_EQ(shuffled->revision, 3u);
    // Reaching the alternative through std::get throws if the kind is not Claim, so this also
    // checks which alternative was chosen.
    EXPECT_EQ(std::get<Command::Claim>(shuffled->command.kind).force, true);
    // Equal requests must give identical stored text.
    EXPECT_EQ(request_to_json(*shuffled), request_to_json(*ordered));
}

TEST(ActionRequestJson, EverySpellingOfOneRequestGivesTheSameStoredText) {
    // A request split over lines on purpose.
    // NOLINTBEGIN(bugprone-suspicious-missing-comma)
    const std::vector<std::vector<std::string>> groups = {
        {
            R"({"id":"I","revision":7,"client_id":"D","client_name":"Phone","command":{"type":"claim","force":false}})",
            R"({"id":"I","revision":7,"client_id":"D","client_name":"Phone","command":{"type":"claim"}})",
            " \n{ \"command\" :\t[\"claim\"] , \"id\":\"I\",\"revision\":7,\"client_id\":\"D\","
            "\"client_name\":\"Phone\"}\r\n",
            R"({"id":"\u0049","revision":7,"client_id":"\u0044","client_name":"Ph\u006fne","command":{"force":false,"type":"\u0063laim"}})",
            R"({"x":{"id":"other"},"id":"I","revision":7,"client_id":"D","client_name":"Phone","command":{"type":"claim","y":[1]},"z":null})",
            R"(["I",7,"D","Phone",{"type":"claim"}])",
        },
        {
            request_body(R"({"type":"correct_result","legs":[3,1],"sets":[0,0]})"),
            request_body(R"({"sets":[0,0],"index":null,"type":"correct_result","legs":[3,1]})"),
            request_body(R"(["correct_result",null,[3,1],[0,0]])"),
        },
        {
            request_body(R"({"type":"undo"})"),
            request_body(R"({"type":"undo","index":5,"force":true})"),
            request_body(R"(["undo"])"),
        },
        {
            request_body(R"({"type":"delete_team","id":"a/b"})"),
            request_body(R"({"type":"delete_team","id":"a\/b"})"),
            request_body(R"({"type":"delete_team","id":"\u0061\u002f\u0062"})"),
        },
    };
    // NOLINTEND(bugprone-suspicious-missing-comma)
    std::set<std::string> texts;
    // For each group, the group's first written text becomes the reference that the group's other
    // spellings must equal.
    for (const auto& group : groups) {
        std::string first;
        for (const auto& body : group) {
            auto request = read_action_request(body);
            // Prints the failing body as well, because several bodies in a group look alike.
            ASSERT_TRUE(request) << request.error().to_string() << "\n" << body;
            const std::string text = request_to_json(*request);
            // The first body of a group only sets the reference, so its own comparison trivially
            // holds.
            if (first.empty())
                first = text;
            EXPECT_EQ(text, first) << body;
        }
        // Only one text per group goes into the set, so a clash between groups shows up as a
        // smaller set.
        texts.insert(first);
    }
    // This catches a writer that drops a value, which would make two different requests share a
    // text.
    EXPECT_EQ(texts.size(), groups.size()) << "different requests must give different texts";
}

// Each body after base changes exactly one value. The changes include a leading space and a
// lower-case letter in client_name, and force set to true instead of its default. No change may be
// lost in the stored text.
TEST(ActionRequestJson, AnyDifferenceOfValueGivesAnotherText) {
    const std::string base = R"({"id":"I","revision":7,"client_id":"D","client_name":"Phone",)"
                             R"("command":{"type":"claim"}})";
    // Eight bodies must give eight distinct texts. Any two that wrote the same text would shrink
    // the set.
    const std::vector<std::string> bodies = {
        base,
        R"({"id":"J","revision":7,"client_id":"D","client_name":"Phone","command":{"type":"claim"}})",
        R"({"id":"I","revision":8,"client_id":"D","client_name":"Phone","command":{"type":"claim"}})",
        R"({"id":"I","revision":7,"client_id":"E","client_name":"Phone","command":{"type":"claim"}})",
        R"({"id":"I","revision":7,"client_id":"D","client_name":" Phone","command":{"type":"claim"}})",
        R"({"id":"I","revision":7,"client_id":"D","client_name":"phone","command":{"type":"claim"}})",
        R"({"id":"I","revision":7,"client_id":"D","client_name":"Phone","command":{"type":"claim","force":true}})",
        R"({"id":"I","revision":7,"client_id":"D","client_name":"Phone","command":{"type":"release"}})",
    };
    std::set<std::string> texts;
    for (const auto& body : bodies) {
        auto request = read_action_request(body);
        ASSERT_TRUE(request) << request.error().to_string() << "\n" << body;
        texts.insert(request_to_json(*request));
    }
    // The set size equals the body count only if every written text is distinct.
    EXPECT_EQ(texts.size(), bodies.size());
}

TEST(ActionRequestJson, NamesAreStoredAsSentWithTheStandardEscapes) {
    struct Row {
        std::string_view name_in_body;
        std::string_view name_stored;
    };
    // Spaces are kept as sent: the first row shows the stored text is not trimmed.
    const Row rows[] = {
        {R"("  Board 1  ")", R"("  Board 1  ")"},
        {R"("\u0042oard")", R"("Board")"},
        {R"("Line\u000aFeed")", R"("Line\nFeed")"},
        {R"("Tab\tand\r\b\f")", R"("Tab\tand\r\b\f")"},
        {R"("bell\u0007")", R"("bell\u0007")"},
        {R"("unit\u001F")", R"("unit\u001f")"},
        {R"("del\u007f")", "\"del\x7f\""},
        {R"("Zo\u00eb \"Z\" \\ /")", R"("Zoë \"Z\" \\ /")"},
        {R"("\ud83c\udfaf")", "\"\xF0\x9F\x8E\xAF\""},
    };
    for (const auto& row : rows) {
        // Revision 0 and an undo command keep everything but the name fixed, so the whole stored
        // text can be compared.
        const std::string body = R"({"id":"I","revision":0,"client_id":"D","client_name":)" +
                                 std::string(row.name_in_body) + R"(,"command":{"type":"undo"}})";
        auto request = read_action_request(body);
        ASSERT_TRUE(request) << request.error().to_string() << "\n" << body;
        EXPECT_EQ(request_to_json(*request),
                  R"({"id":"I","revision":0,"client_id":"D","client_name":)" +
                      std::string(row.name_stored) + R"(,"command":{"type":"undo"}})");
    }
}

// Every accepted row, wrapped in a request, must write as the wrapped stored command. Rereading
// that text must give an equal request and the same text again, so writing is stable after one
// round.
TEST(ActionRequestJson, EveryKindRoundTripsThroughTheStoredText) {
    for (const auto& row : accepted_rows()) {
        // The row's body goes through read_action_request, so command reading is checked inside
        // the request reader too.
        auto request = read_action_request(request_body(row.body));
        ASSERT_TRUE(request) << request.error().to_string() << "\n" << row.body;
        const std::string text = request_to_json(*request);
        EXPECT_EQ(text, request_body(row.stored));
        auto again = read_action_request(text);
        ASSERT_TRUE(again) << again.error().to_string() << "\n" << text;
        EXPECT_EQ(*again, *request);
        EXPECT_EQ(request_to_json(*again), text);
    }
}

TEST(ActionRequestJson, BuiltRequestsRoundTrip) {
    // A config built in code rather than read, with values away from the defaults: a straight
    // finish, a sets_to_win, and starting player 1.
    MatchConfig match_config;
    match_config.players = {"A", "B"};
    match_config.starting_score = 1001;
    match_config.finish_rule = FinishRule::straight;
    match_config.sets_to_win = 3;
    match_config.legs_to_win = 2;
    match_config.starting_player = 1;
    // Commands built through their constructors. They include optional values, nested string
    // vectors, a default GameFormat, a next_leg score input and an enum value, all written and
    // then reread.
    const std::vector<Command> commands = {
        {Command::NewMatch{match_config}},
        {Command::CorrectResult{std::uint64_t{4}, {2, 0}, {1, 0}}},
        {Command::NewFixture{FixtureFormat{"f", "F", {GameFormat{}}, 1, 2},
                             {Team{"a", "A", {"x"}}, Team{"b", "B", {}}},
                             "d"}},
        {Command::FixtureRosters{{std::vector<std::string>{"x", "y"}, {"z"}}}},
        {Command::ScorerLineup{9, Lineup{{std::vector<std::string>{"x"}, {"z"}}, 1}}},
        {Command::ChangeRules{MatchRules{301, FinishRule::double_out, std::nullopt, 5}}},
        {Command::Score{ScoreAction{ScoreAction::NextLeg{}}}},
        {Command::SetOverlayMode{OverlayMode::starting_soon}},
    };
    for (const auto& command : commands) {
        // An id with quotes checks that escaping round-trips. Revision 18446744073709551615 is the
        // largest u64, which must survive writing and reading without turning into a floating
        // point value.
        const ActionRequest request{"id \"1\"", 18446744073709551615ULL, "dev", "name", command};
        const std::string text = request_to_json(request);
        auto back = read_action_request(text);
        ASSERT_TRUE(back) << back.error().to_string() << "\n" << text;
        // The comparison is with the built request itself, so reading must recover every value the
        // writer was given.
        EXPECT_EQ(*back, request) << text;
    }
}

struct RequestRefused {
    std::string body;
    // The message is empty when the fault is a syntax fault, because that wording is the
    // tokenizer's and only the syntax flag is checked.
    std::string message;  // empty for a syntax fault, whose wording is the tokenizer's
};

void PrintTo(const RequestRefused& row, std::ostream* os) {
    *os << row.body;
}

class ActionRequestRefused : public ::testing::TestWithParam<RequestRefused> {};

// Every refusal must name a line of at least 1, including refusals of empty input and of value
// faults.
TEST_P(ActionRequestRefused, NamesTheFault) {
    auto request = read_action_request(GetParam().body);
    ASSERT_FALSE(request) << GetParam().body;
    if (GetParam().message.empty()) {
        EXPECT_TRUE(request.error().is_syntax()) << request.error().to_string();
    } else {
        EXPECT_FALSE(request.error().is_syntax());
        EXPECT_EQ(request.error().message, GetParam().message);
    }
    EXPECT_GE(request.error().line, 1u) << "a refused body names the place of the fault";
}

// The rows fix these rules. Empty input, an unclosed brace and a trailing comma are syntax faults,
// and so is any text after a complete request. Missing and repeated fields are reported before the
// command is looked at. A revision of 18446744073709551616 is one past the u64 maximum, so it
// reads as floating point and is refused for its type. The request array form needs exactly five
// elements, and a bare scalar is refused as a whole request.
INSTANTIATE_TEST_SUITE_P(
    Bodies, ActionRequestRefused,
    ::testing::Values(
        RequestRefused{"", ""}, RequestRefused{"{", ""},
        RequestRefused{request_body(R"({"type":"undo"})") + "x", ""},
        RequestRefused{request_body(R"({"type":"undo"})") + "{}", ""},
        RequestRefused{"{\"id\":\"I\",}", ""}, RequestRefused{"{}", "missing field `id`"},
        RequestRefused{R"({"id":"I"})", "missing field `revision`"},
        RequestRefused{R"({"id":"I","revision":1,"client_id":"D","client_name":"N"})",
                       "missing field `command`"},
        RequestRefused{R"({"command":{"type":"undo"},"client_name":"N","revision":1,"id":"I"})",
                       "missing field `client_id`"},
        RequestRefused{R"({"id":"I","id":"I","revision":1,"client_id":"D","client_name":"N",)"
                       R"("command":{"type":"undo"}})",
                       "duplicate field `id`"},
        RequestRefused{R"({"id":1,"revision":1,"client_id":"D","client_name":"N",)"
                       R"("command":{"type":"undo"}})",
                       "invalid type: integer `1`, expected a string"},
        RequestRefused{R"({"id":"I","revision":-1,"client_id":"D","client_name":"N",)"
                       R"("command":{"type":"undo"}})",
                       "invalid value: integer `-1`, expected u64"},
        RequestRefused{R"({"id":"I","revision":1.5,"client_id":"D","client_name":"N",)"
                       R"("command":{"type":"undo"}})",
                       "invalid type: floating point `1.5`, expected u64"},
        RequestRefused{R"({"id":"I","revision":18446744073709551616,"client_id":"D",)"
                       R"("client_name":"N","command":{"type":"undo"}})",
                       "invalid type: floating point `18446744073709551616`, expected u64"},
        RequestRefused{R"({"id":"I","revision":"1","client_id":"D","client_name":"N",)"
                       R"("command":{"type":"undo"}})",
                       "invalid type: string \"1\", expected u64"},
        RequestRefused{R"({"id":"I","revision":1,"client_id":"D","client_name":null,)"
                       R"("command":{"type":"undo"}})",
                       "invalid type: null, expected a string"},
        RequestRefused{request_body(R"({"type":"Claim"})"),
                       "unknown variant `Claim`, expected " + all_tags},
        RequestRefused{request_body(R"({"Type":"claim"})"), "missing field `type`"},
        RequestRefused{request_body(R"(["new_match"])"),
                       "invalid length 0, expected struct variant Command::NewMatch with 1 "
                       "element"},
        RequestRefused{request_body("7"),
                       "invalid type: integer `7`, expected internally tagged enum Command"},
        RequestRefused{R"(["I",7,"D","N"])",
                       "invalid length 4, expected struct ActionRequest with 5 elements"},
        RequestRefused{R"(["I",7,"D","N",["undo"],1])",
                       "invalid length 6, expected fewer elements in array"},
        RequestRefused{"true", "invalid type: boolean `true`, expected struct ActionRequest"},
        RequestRefused{R"("I")", "invalid type: string \"I\", expected struct ActionRequest"}));

TEST(ActionRequestJson, ErrorTextNamesLineAndColumn) {
    const std::string body = "{\"id\":\"I\",\n\"revision\":-1}";
    auto request = read_action_request(body);
    ASSERT_FALSE(request);
    EXPECT_EQ(request.error().line, 2u);
    // to_string appends " at line L column C" to the message. Only the prefix is checked, which
    // leaves the column free.
    EXPECT_TRUE(request.error().to_string().starts_with(
        "invalid value: integer `-1`, expected u64 at line 2 column "))
        << request.error().to_string();
}

TEST(ActionRequestJson, EnumerationsOutsideACommandStayStrict) {
    // Reading a command switches on the lenient {"name":{}} form for its payload
    // only; the switch must not leak into the records read after it.
    auto doc = json::parse(R"([{"type":"undo"},{"results":{}}])");
    ASSERT_TRUE(doc);
    // A reader over the parsed array. advance is called once before the first read.
    json::Reader r(*doc);
    r.advance();
    Command command;
    // The command reads the first array element, {"type":"undo"}.
    ASSERT_TRUE(read(r, command));
    OverlayMode mode{};
    // The mode is read from the second element, outside any command. There {"results":{}} must be
    // refused, although the same spelling is accepted inside set_overlay_mode in the accepted
    // table.
    auto status = read(r, mode);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message, "invalid type: map, expected unit");
}

}  // namespace
}  // namespace veltrano
