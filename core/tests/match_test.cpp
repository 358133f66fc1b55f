// The X01 rules: creating a match, scoring it by totals and dart by dart,
// legs and sets, correcting a finished result and changing rules up front.

#include "match.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace veltrano {
namespace {

constexpr FinishRule double_out = FinishRule::double_out;
constexpr FinishRule straight = FinishRule::straight;

// Builds the configuration every test starts from: 501, double out, no sets, three legs to win,
// side 0 throwing first. Each test overrides only the values it is about. The two names differ, so
// the default always passes the name checks.
MatchConfig config(std::uint16_t score = 501, FinishRule rule = double_out,
                   std::optional<std::uint8_t> sets = std::nullopt, std::uint8_t legs = 3,
                   Side starter = 0) {
    MatchConfig c;
    c.players = {"Home", "Away"};
    c.starting_score = score;
    c.finish_rule = rule;
    c.sets_to_win = sets;
    c.legs_to_win = legs;
    c.starting_player = starter;
    return c;
}

// A failed creation is recorded as a non-fatal expectation with its error text. A default Match is
// then returned so the test keeps running and reports its own checks as well.
Match make(const MatchConfig& c) {
    auto m = Match::create(c);
    EXPECT_TRUE(m) << m.error();
    return m ? *m : Match{};
}

// Builds a turn entered as a total: the points scored, how many zivar were used, and whether the
// entry is marked as a checkout or a bust.
ScoreAction total(std::uint16_t score, std::uint8_t zivar, bool checkout = false,
                  bool bust = false) {
    return ScoreAction{ScoreAction::Visit{score, zivar, checkout, bust}};
}
// A bust is entered as a total of 0 with the bust flag set. The refusal table shows that a bust
// carrying points is refused.
ScoreAction bust(std::uint8_t zivar) {
    return total(0, zivar, false, true);
}
ScoreAction checkout(std::uint16_t score, std::uint8_t zivar) {
    return total(score, zivar, true);
}
// The multiplier defaults to 1, so dart(20) is a single 20 and dart(20, 3) a treble 20.
ScoreAction dart(std::uint8_t segment, std::uint8_t multiplier = 1) {
    return ScoreAction{ScoreAction::Dart{Dart{segment, multiplier}}};
}
ScoreAction next_leg() {
    return ScoreAction{ScoreAction::NextLeg{}};
}

// ASSERT_TRUE inside a void helper returns from this helper only, not from the calling test. The
// history size in the message shows how many turns were recorded before the failing input.
void play(Match& m, std::initializer_list<ScoreAction> inputs) {
    for (const ScoreAction& a : inputs) {
        auto ok = m.apply(a);
        ASSERT_TRUE(ok) << ok.error() << " after " << m.history.size() << " visits";
    }
}

// Plays the current leg to a checkout by `winner`; the other side scores nothing.
void win_leg(Match& m, Side winner) {
    // The loser always enters 0 with three zivar. The winner takes 60 while above 100, then checks
    // out whatever is left. From 301 that is 241, 181, 121, 61, then a checkout of 61. Scoring 60
    // from above 100 never leaves 1 or less, so the final checkout never needs to be a bust.
    while (!m.leg_winner) {
        if (m.turn != winner) {
            ASSERT_TRUE(m.apply(total(0, 3)));
        } else if (m.scores[winner] > 100) {
            ASSERT_TRUE(m.apply(total(60, 3)));
        } else {
            ASSERT_TRUE(m.apply(checkout(m.scores[winner], 3))) << m.scores[winner];
        }
    }
    // The loop can only end once some leg winner is set, so this catches a leg won by the wrong
    // side.
    ASSERT_EQ(m.leg_winner, winner);
}

// A refusal names its reason and leaves the match exactly as it was.
void expect_refused(Match& m, const ScoreAction& a, const std::string& message,
                    const std::string& context = "") {
    // Refusals are checked against a whole-state copy taken before the call. Any field the refused
    // action touched would make the Match comparison fail.
    const Match before = m;
    auto result = m.apply(a);
    ASSERT_FALSE(result) << context;
    EXPECT_EQ(result.error(), message) << context;
    EXPECT_EQ(m, before) << context;
}

// ---- creating a match --------------------------------------------------------

const char* const names_message = "Player names must contain between 1 and 40 characters.";
// These texts are compared exactly, dash characters included, so any change to the messages in the
// match code must be made here too.
const char* const same_names_message = "Choose different player names.";
const char* const score_message = "Choose 301, 501, 701 or 1001.";
const char* const sets_message = "Choose 1–25 sets to win.";
const char* const legs_message = "Choose 1–25 legs to win and a valid starting player.";

// One row of the creation table. change edits a copy of the default configuration. message is the
// exact refusal text, or nullptr when creation must succeed.
struct CreateCase {
    const char* name;
    std::function<void(MatchConfig&)> change;
    const char* message;  // nullptr: accepted
};

// gtest calls this to name a failing parameter in its output, instead of dumping the struct's
// bytes.
void PrintTo(const CreateCase& c, std::ostream* os) {
    *os << c.name;
}

class MatchCreate : public ::testing::TestWithParam<CreateCase> {};

// Several rows break two rules at once. The message expected then shows which check runs first:
// name length, then equal names, then starting score, then sets, then legs and starting player.
TEST_P(MatchCreate, ChecksInOrder) {
    const CreateCase& c = GetParam();
    MatchConfig cfg = config();
    c.change(cfg);
    auto m = Match::create(cfg);
    if (c.message) {
        ASSERT_FALSE(m) << c.name;
        EXPECT_EQ(m.error(), c.message) << c.name;
    } else {
        ASSERT_TRUE(m) << c.name << ": " << m.error();
        // Creating a match again from the stored configuration must give an equal match. The
        // stored names are already trimmed, so creation does not change them a second time.
        EXPECT_TRUE(Match::create(m->config) == *m);
    }
}

// The accepted rows mark the edges of each range: 301, 501, 701 and 1001 as starting scores, 1 and
// 25 for sets and legs, 0 and 1 for the starting player. The rows beside them (0, 26, 255, 2) are
// refused.
INSTANTIATE_TEST_SUITE_P(
    Table, MatchCreate,
    ::testing::Values(
        CreateCase{"valid", [](MatchConfig&) {}, nullptr},
        CreateCase{"empty first name and 500",
                   [](MatchConfig& c) {
                       // The empty name is checked before the invalid score of 500, so the name
                       // message wins.
                       c.players[0] = "";
                       c.starting_score = 500;
                   },
                   names_message},
        CreateCase{"blank second name and no sets",
                   [](MatchConfig& c) {
                       // Spaces and a tab trim down to an empty name, which counts as too short,
                       // the same as "".
                       c.players[1] = " \t ";
                       c.sets_to_win = 0;
                   },
                   names_message},
        CreateCase{"41 letters", [](MatchConfig& c) { c.players[1] = std::string(41, 'a'); },
                   names_message},
        CreateCase{"same names and 500",
                   [](MatchConfig& c) {
                       // After trimming and case folding, both names compare equal, and that is
                       // reported before the invalid score.
                       c.players = {" Anna ", "ANNA"};
                       c.starting_score = 500;
                   },
                   same_names_message},
        CreateCase{"500 and no sets",
                   [](MatchConfig& c) {
                       c.starting_score = 500;
                       c.sets_to_win = 0;
                   },
                   score_message},
        CreateCase{"0", [](MatchConfig& c) { c.starting_score = 0; }, score_message},
        CreateCase{"1000", [](MatchConfig& c) { c.starting_score = 1000; }, score_message},
        CreateCase{"301", [](MatchConfig& c) { c.starting_score = 301; }, nullptr},
        CreateCase{"701", [](MatchConfig& c) { c.starting_score = 701; }, nullptr},
        CreateCase{"1001", [](MatchConfig& c) { c.starting_score = 1001; }, nullptr},
        CreateCase{"sets 0 and legs 0",
                   [](MatchConfig& c) {
                       // The sets count is checked before legs, so a zero in both reports the sets
                       // message.
                       c.sets_to_win = 0;
                       c.legs_to_win = 0;
                   },
                   sets_message},
        CreateCase{"sets 26", [](MatchConfig& c) { c.sets_to_win = 26; }, sets_message},
        CreateCase{"sets 1", [](MatchConfig& c) { c.sets_to_win = 1; }, nullptr},
        CreateCase{"sets 25", [](MatchConfig& c) { c.sets_to_win = 25; }, nullptr},
        CreateCase{"legs 0", [](MatchConfig& c) { c.legs_to_win = 0; }, legs_message},
        CreateCase{"legs 26", [](MatchConfig& c) { c.legs_to_win = 26; }, legs_message},
        CreateCase{"legs 255", [](MatchConfig& c) { c.legs_to_win = 255; }, legs_message},
        CreateCase{"legs 1", [](MatchConfig& c) { c.legs_to_win = 1; }, nullptr},
        CreateCase{"legs 25", [](MatchConfig& c) { c.legs_to_win = 25; }, nullptr},
        CreateCase{"starting player 2", [](MatchConfig& c) { c.starting_player = 2; },
                   legs_message},
        CreateCase{"starting player 1", [](MatchConfig& c) { c.starting_player = 1; }, nullptr},
        CreateCase{"straight", [](MatchConfig& c) { c.finish_rule = straight; }, nullptr}));

// Arguments are 701, straight, three sets, two legs and side 1 first. The names carry a no-break
// space and a newline, which must be trimmed as well.
TEST(MatchCreateState, FreshMatchStartsEveryCounter) {
    MatchConfig cfg = config(701, straight, 3, 2, 1);
    cfg.players = {"  Anna\t", "\u00a0Bea\n"};
    const Match m = make(cfg);
    EXPECT_EQ(m.config.players[0], "Anna");
    EXPECT_EQ(m.config.players[1], "Bea");
    EXPECT_EQ(m.config.starting_score, 701);
    EXPECT_EQ(m.config.finish_rule, straight);
    EXPECT_EQ(m.config.sets_to_win, 3);
    EXPECT_EQ(m.config.legs_to_win, 2);
    // Both sides start on the configured starting score, not on a fixed 501.
    EXPECT_EQ(m.scores, (std::array<std::uint16_t, 2>{701, 701}));
    EXPECT_EQ(m.legs, (std::array<std::uint8_t, 2>{0, 0}));
    EXPECT_EQ(m.sets, (std::array<std::uint8_t, 2>{0, 0}));
    // Sets and legs are counted from 1. The side to throw and the leg starter both begin as the
    // configured starting player.
    EXPECT_EQ(m.set, 1u);
    EXPECT_EQ(m.leg, 1u);
    EXPECT_EQ(m.turn, 1u);
    EXPECT_EQ(m.leg_starter, 1u);
    // No winner of any kind and no corrected result exist until something is played.
    EXPECT_FALSE(m.set_winner || m.leg_winner || m.winner || m.corrected_result);
    EXPECT_TRUE(m.pending.empty());
    EXPECT_TRUE(m.history.empty());
}

// Names are trimmed of Unicode white space, counted in scalar values and
// compared by their full lower-case mapping.
TEST(MatchCreateNames, UnicodeNames) {
    // Forty copies of a two-byte character give 80 bytes but 40 scalar values. Acceptance shows
    // the limit counts scalar values, not bytes.
    const std::string two_byte_40 = [] {
        std::string s;
        for (int i = 0; i < 40; ++i)
            s += "\xc3\xa9";  // é
        return s;
    }();
    // One name pair. stored_first is checked only when the pair is accepted, so refused rows leave
    // it empty.
    struct Case {
        const char* name;
        std::string first;
        std::string second;
        const char* message;       // nullptr: accepted
        std::string stored_first;  // when accepted
    };
    // The sigma rows show that a trailing capital sigma matches the final form ς but not the
    // medial σ. The zero-width space is not white space, so it stays in the name and makes "Anna"
    // with it a different name. The emoji is one scalar value, so 39 letters plus it reach exactly
    // 40.
    const Case cases[] = {
        {"Anna in blanks vs ANNA", "  Anna ", "ANNA", same_names_message, ""},
        {"Greek final sigma", "ΟΔΥΣΣΕΥΣ", "οδυσσευς", same_names_message, ""},
        {"Greek without final sigma", "ΟΔΥΣΣΕΥΣ", "οδυσσευσ", nullptr, "ΟΔΥΣΣΕΥΣ"},
        {"capital sharp s", "ẞ", "ß", same_names_message, ""},
        {"Kelvin sign", "\u212A", "k", same_names_message, ""},
        {"no-break space trimmed", "\u00a0Anna\u00a0", "Bea", nullptr, "Anna"},
        {"no-break space only", "\u00a0", "Bea", names_message, ""},
        {"ideographic space trimmed", "\u3000Anna", "anna", same_names_message, ""},
        {"zero-width space kept", "Anna\u200b", "Anna", nullptr, "Anna\u200b"},
        {"40 two-byte letters", two_byte_40, "Bea", nullptr, two_byte_40},
        {"41 two-byte letters", two_byte_40 + "\xc3\xa9", "Bea", names_message, ""},
        {"40 letters inside blanks", "  " + two_byte_40 + "  ", "Bea", nullptr, two_byte_40},
        {"emoji counts once", std::string(39, 'x') + "\U0001F3AF", "Bea", nullptr,
         std::string(39, 'x') + "\U0001F3AF"},
    };
    // Each row builds a fresh configuration from the default, so rows do not affect one another.
    for (const Case& c : cases) {
        MatchConfig cfg = config();
        cfg.players = {c.first, c.second};
        auto m = Match::create(cfg);
        if (c.message) {
            ASSERT_FALSE(m) << c.name;
            EXPECT_EQ(m.error(), c.message) << c.name;
        } else {
            ASSERT_TRUE(m) << c.name << ": " << m.error();
            // Only the first name is checked for how it is stored; the second one varies only to
            // test comparison.
            EXPECT_EQ(m->config.players[0], c.stored_first) << c.name;
        }
    }
}

// validate_name edits its argument in place and reports its own shorter message, which differs
// from the match creation text.
TEST(ValidateName, TrimsInPlaceThenChecksTheLength) {
    const char* const message = "Names must contain 1–40 characters.";
    struct Case {
        std::string in;
        std::string trimmed;
        bool ok;
    };
    // Em and ideographic spaces are trimmed like ASCII blanks, but inner spaces are kept. A lone
    // zero-width space is not trimmed, so it counts as a valid one-character name.
    const Case cases[] = {
        {"  Falcons  ", "Falcons", true},
        {"\u2003Fal cons\u3000", "Fal cons", true},
        {"x", "x", true},
        {"", "", false},
        {" \t\n\u00a0", "", false},
        {std::string(40, 'a'), std::string(40, 'a'), true},
        {" " + std::string(41, 'a') + " ", std::string(41, 'a'), false},
        {"\u200b", "\u200b", true},
    };
    for (const Case& c : cases) {
        std::string name = c.in;
        auto result = validate_name(name);
        EXPECT_EQ(result.has_value(), c.ok) << c.in;
        if (!result) {
            EXPECT_EQ(result.error(), message) << c.in;
        }
        // The trim is checked on every row, including the refused ones, since the argument is
        // changed before the length is tested.
        EXPECT_EQ(name, c.trimmed) << c.in;  // trimmed even when refused
    }
}

// ---- scoring dart by dart ----------------------------------------------------

// Side 0 to throw with `left` points left in the first leg.
Match with_left(std::uint16_t left, FinishRule rule = double_out) {
    // Side 0 is set to `left` by writing the score directly rather than by playing. Side 0 throws
    // first under the default configuration, so the next input is side 0's.
    Match m = make(config(501, rule));
    m.scores[0] = left;
    return m;
}

// One dart-by-dart turn. darts are thrown in order, recorded is the single Visit expected
// afterwards, and the last three fields give side 0's score, the side to throw and whether the leg
// ended.
struct DartCase {
    const char* name;
    FinishRule rule;
    std::uint16_t left;
    std::vector<Dart> darts;
    Visit recorded;  // set, leg and player are 1, 1, 0
    std::uint16_t score_after;
    Side turn_after;
    bool leg_won;
};

void PrintTo(const DartCase& c, std::ostream* os) {
    *os << c.name;
}

class DartScoring : public ::testing::TestWithParam<DartCase> {};

// Before each dart the history must still be empty, which proves the turn has not closed early.
// The last dart must close it, by a third dart, a finish or a bust.
TEST_P(DartScoring, ClosesTheTurnAsExpected) {
    const DartCase& c = GetParam();
    Match m = with_left(c.left, c.rule);
    for (std::size_t i = 0; i < c.darts.size(); ++i) {
        ASSERT_TRUE(m.history.empty()) << c.name << ": the turn closed early";
        auto ok = m.apply(ScoreAction{ScoreAction::Dart{c.darts[i]}});
        ASSERT_TRUE(ok) << c.name << ": " << ok.error();
        // After every dart but the last, the dart waits in pending and side 0 keeps the throw.
        if (i + 1 < c.darts.size()) {
            EXPECT_EQ(m.pending.size(), i + 1) << c.name;
            EXPECT_EQ(m.turn, 0u) << c.name;
        }
    }
    ASSERT_EQ(m.history.size(), 1u) << c.name;
    EXPECT_EQ(m.history[0], c.recorded) << c.name;
    EXPECT_TRUE(m.pending.empty()) << c.name;
    EXPECT_EQ(m.scores[0], c.score_after) << c.name;
    // Side 1 never throws here, so its score stays at the 501 it started with.
    EXPECT_EQ(m.scores[1], 501) << c.name;
    EXPECT_EQ(m.turn, c.turn_after) << c.name;
    EXPECT_EQ(m.leg_winner.has_value(), c.leg_won) << c.name;
    // A won leg gives side 0 its first leg. With three legs needed, no match winner can exist yet.
    EXPECT_EQ(m.legs[0], c.leg_won ? 1 : 0) << c.name;
    EXPECT_EQ(m.winner, std::nullopt) << c.name;
}

// Builds the expected Visit for side 0 in set 1, leg 1. The number of zivar used is taken from how
// many darts were thrown, so the tables cannot get the two out of step.
Visit visit(std::uint16_t score, std::vector<Dart> darts, std::uint16_t remaining, bool is_bust,
            bool is_checkout) {
    const auto used = static_cast<std::uint8_t>(darts.size());
    return Visit{1, 1, 0, score, used, std::move(darts), remaining, is_bust, is_checkout};
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, DartScoring,
    ::testing::Values(
        //       name                                      rule        left  darts                          visit recorded                                         left after, turn after, leg won
        DartCase{"double 16 from 32",                      double_out, 32,  {{16, 2}},                      visit(32, {{16, 2}}, 0, false, true),                  0,  0, true},
        DartCase{"single 16 then double 8",                double_out, 32,  {{16, 1}, {8, 2}},              visit(32, {{16, 1}, {8, 2}}, 0, false, true),          0,  0, true},
        DartCase{"single 16 then single 15 leaves 1",      double_out, 32,  {{16, 1}, {15, 1}},             visit(0, {{16, 1}, {15, 1}}, 32, true, false),         32, 1, false},
        DartCase{"single 16 then single 16 is no double",  double_out, 32,  {{16, 1}, {16, 1}},             visit(0, {{16, 1}, {16, 1}}, 32, true, false),         32, 1, false},
        DartCase{"over the top on the third dart",         double_out, 32,  {{10, 1}, {0, 1}, {20, 3}},     visit(0, {{10, 1}, {0, 1}, {20, 3}}, 32, true, false), 32, 1, false},
        DartCase{"three darts without a finish",           double_out, 501, {{20, 3}, {20, 3}, {20, 3}},    visit(180, {{20, 3}, {20, 3}, {20, 3}}, 321, false, false), 321, 1, false},
        DartCase{"three misses",                           double_out, 40,  {{0, 1}, {0, 1}, {0, 1}},      visit(0, {{0, 1}, {0, 1}, {0, 1}}, 40, false, false),  40, 1, false},
        DartCase{"outer bull on 25 under double",          double_out, 25,  {{25, 1}},                      visit(0, {{25, 1}}, 25, true, false),                  25, 1, false},
        DartCase{"bull on 50 under double",                double_out, 50,  {{25, 2}},                      visit(50, {{25, 2}}, 0, false, true),                  0,  0, true},
        DartCase{"outer bull on 25 straight",              straight,   25,  {{25, 1}},                      visit(25, {{25, 1}}, 0, false, true),                  0,  0, true},
        DartCase{"treble to finish straight",              straight,   60,  {{20, 3}},                      visit(60, {{20, 3}}, 0, false, true),                  0,  0, true},
        DartCase{"treble to finish under double",          double_out, 60,  {{20, 3}},                      visit(0, {{20, 3}}, 60, true, false),                  60, 1, false},
        DartCase{"left on 1 straight, then single 1",      straight,   3,   {{2, 1}, {1, 1}},               visit(3, {{2, 1}, {1, 1}}, 0, false, true),            0,  0, true},
        DartCase{"double 1 from 2",                        double_out, 2,   {{1, 2}},                       visit(2, {{1, 2}}, 0, false, true),                    0,  0, true}));
// clang-format on

TEST(DartScoring, RefusedDartsChangeNothing) {
    // The refused darts show the board rules: segments 0–20 and 25 only; multipliers 1–3; 25 only
    // as single or double; and 0 only as a single. One valid dart is thrown first, so the refusal
    // must also leave it pending.
    for (const Dart& d : {Dart{21, 1}, Dart{25, 3}, Dart{0, 2}, Dart{0, 0}, Dart{5, 0}, Dart{5, 4},
                          Dart{255, 255}}) {
        Match m = with_left(100);
        ASSERT_TRUE(m.apply(dart(20, 1)));
        expect_refused(m, ScoreAction{ScoreAction::Dart{d}}, "Choose a valid dartboard segment.",
                       std::to_string(d.segment) + "x" + std::to_string(d.multiplier));
    }
}

// 100 minus a treble 20 leaves 40, and minus a double 19 leaves 2. A single 1 would leave 1, which
// cannot be finished on a double. The whole turn is then lost: score back to 100, visit score 0,
// remaining 100.
TEST(DartScoring, BustRestoresTheScoreAtTheStartOfTheTurn) {
    Match m = with_left(100);
    play(m, {dart(20, 3), dart(19, 2)});  // 40, then 2 left
    EXPECT_EQ(m.scores[0], 2);
    ASSERT_TRUE(m.apply(dart(1, 1)));  // leaves 1 under double: bust
    EXPECT_EQ(m.scores[0], 100);
    EXPECT_EQ(m.turn, 1u);
    ASSERT_EQ(m.history.size(), 1u);
    // The bust visit still lists all three darts thrown, though it scores nothing.
    EXPECT_EQ(m.history[0], visit(0, {{20, 3}, {19, 2}, {1, 1}}, 100, true, false));
}

// ---- scoring by totals -------------------------------------------------------

struct TotalRefusal {
    const char* name;
    FinishRule rule;
    std::uint16_t left;
    std::vector<ScoreAction> before;  // accepted inputs that set the stage
    ScoreAction input;
    const char* message;
};

void PrintTo(const TotalRefusal& c, std::ostream* os) {
    *os << c.name;
}

class TotalRefusals : public ::testing::TestWithParam<TotalRefusal> {};

// The accepted inputs in `before` are replayed first, so refusals can be tested with darts pending
// or after a finished leg.
TEST_P(TotalRefusals, RefuseAndChangeNothing) {
    const TotalRefusal& c = GetParam();
    Match m = with_left(c.left, c.rule);
    for (const ScoreAction& a : c.before)
        ASSERT_TRUE(m.apply(a)) << c.name;
    expect_refused(m, c.input, c.message, c.name);
}

// The refusal table relies on these exact texts. Its comment gives the order in which the checks
// run.
const char* const pending_message =
    "Complete or undo the current zivar before entering a turn total.";
const char* const zivar_message = "A visit must use between 1 and 3 zivar.";
const char* const bust_message = "A bust scores zero and cannot be a checkout.";
const char* const checkout_message =
    "That checkout is not possible with the selected number of zivar.";
const char* const confirm_message = "Confirm a valid double finish, or record a bust.";
const char* const total_message = "That total is not possible with the selected number of zivar.";
const char* const finished_message =
    "This leg has finished. Start the next leg or undo the finish.";
const char* const no_next_leg_message = "There is no next leg ready to start.";

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, TotalRefusals,
    ::testing::Values(
        // Checks in order: pending, zivar count, bust, checkout, then plain totals.
        TotalRefusal{"one dart pending",                 double_out, 501, {dart(20)},           total(60, 3),             pending_message},
        TotalRefusal{"two darts pending",                double_out, 501, {dart(20), dart(20)}, total(60, 3),             pending_message},
        TotalRefusal{"pending before zivar count",       double_out, 501, {dart(20)},           total(60, 0),             pending_message},
        TotalRefusal{"no zivar",                         double_out, 501, {},                   total(0, 0),              zivar_message},
        TotalRefusal{"four zivar",                       double_out, 501, {},                   total(60, 4),             zivar_message},
        TotalRefusal{"zivar count before bust",          double_out, 501, {},                   total(5, 4, false, true), zivar_message},
        TotalRefusal{"bust with a score",                double_out, 501, {},                   total(5, 3, false, true), bust_message},
        TotalRefusal{"bust and checkout",                double_out, 40,  {},                   total(0, 3, true, true),  bust_message},
        TotalRefusal{"bust with score and checkout",     double_out, 40,  {},                   total(40, 1, true, true), bust_message},
        TotalRefusal{"checkout below the score",         double_out, 100, {},                   checkout(60, 3),          checkout_message},
        TotalRefusal{"checkout above the score",         double_out, 40,  {},                   checkout(60, 3),          checkout_message},
        TotalRefusal{"170 with two darts",               double_out, 170, {},                   checkout(170, 2),         checkout_message},
        TotalRefusal{"169 with three darts",             double_out, 169, {},                   checkout(169, 3),         checkout_message},
        TotalRefusal{"odd finish with one dart",         double_out, 41,  {},                   checkout(41, 1),          checkout_message},
        TotalRefusal{"1 can never be checked out",       double_out, 1,   {},                   checkout(1, 1),           checkout_message},
        TotalRefusal{"reaching 0 unmarked",              double_out, 40,  {},                   total(40, 2),             confirm_message},
        TotalRefusal{"reaching 0 unmarked straight",     straight,   40,  {},                   total(40, 2),             confirm_message},
        TotalRefusal{"past 0",                           double_out, 40,  {},                   total(60, 3),             confirm_message},
        TotalRefusal{"past 0 straight",                  straight,   40,  {},                   total(60, 3),             confirm_message},
        TotalRefusal{"leaves 1 under double",            double_out, 41,  {},                   total(40, 2),             confirm_message},
        TotalRefusal{"finish check before reachability", double_out, 100, {},                   total(179, 3),            confirm_message},
        TotalRefusal{"179 with three darts",             double_out, 501, {},                   total(179, 3),            total_message},
        TotalRefusal{"61 with one dart",                 double_out, 501, {},                   total(61, 1),             total_message},
        TotalRefusal{"121 with two darts",               straight,   501, {},                   total(121, 2),            total_message},
        TotalRefusal{"next leg while the leg is on",     double_out, 501, {},                   next_leg(),               no_next_leg_message},
        TotalRefusal{"next leg with a dart pending",     double_out, 501, {dart(20)},           next_leg(),               no_next_leg_message},
        TotalRefusal{"total after the leg",              double_out, 40,  {checkout(40, 1)},    total(60, 3),             finished_message},
        TotalRefusal{"bust after the leg",               double_out, 40,  {checkout(40, 1)},    bust(3),                  finished_message},
        TotalRefusal{"dart after the leg",               double_out, 40,  {checkout(40, 1)},    dart(20),                 finished_message},
        TotalRefusal{"invalid dart after the leg",       double_out, 40,  {checkout(40, 1)},    dart(21, 3),              finished_message},
        TotalRefusal{"bad visit after the leg",          double_out, 40,  {checkout(40, 1)},    total(500, 9),            finished_message}));
// clang-format on

struct TotalCase {
    const char* name;
    FinishRule rule;
    std::uint16_t left;
    ScoreAction input;
    Visit recorded;  // set, leg and player are 1, 1, 0
    Side turn_after;
};

void PrintTo(const TotalCase& c, std::ostream* os) {
    *os << c.name;
}

class TotalScoring : public ::testing::TestWithParam<TotalCase> {};

// A single total always closes the turn, so exactly one visit follows any accepted input.
TEST_P(TotalScoring, RecordsTheVisit) {
    const TotalCase& c = GetParam();
    Match m = with_left(c.left, c.rule);
    auto ok = m.apply(c.input);
    ASSERT_TRUE(ok) << c.name << ": " << ok.error();
    ASSERT_EQ(m.history.size(), 1u) << c.name;
    EXPECT_EQ(m.history[0], c.recorded) << c.name;
    // Side 0's score after the turn equals the remaining value the visit recorded, for busts too,
    // where it is the unchanged score.
    EXPECT_EQ(m.scores[0], c.recorded.remaining) << c.name;
    EXPECT_EQ(m.turn, c.turn_after) << c.name;
    // A leg is won exactly when the recorded visit is a checkout.
    EXPECT_EQ(m.leg_winner.has_value(), c.recorded.checkout) << c.name;
}

// Totals carry no single darts, so the expected visit has an empty dart list and the zivar count
// is given directly.
Visit total_visit(std::uint16_t score, std::uint8_t used, std::uint16_t remaining, bool is_bust,
                  bool is_checkout) {
    return Visit{1, 1, 0, score, used, {}, remaining, is_bust, is_checkout};
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, TotalScoring,
    ::testing::Values(
        //        name              rule        left input             visit recorded                          turn after
        TotalCase{"60 with three",  double_out, 501, total(60, 3),     total_visit(60, 3, 441, false, false),  1},
        TotalCase{"180",            double_out, 501, total(180, 3),    total_visit(180, 3, 321, false, false), 1},
        TotalCase{"60 with one",    double_out, 501, total(60, 1),     total_visit(60, 1, 441, false, false),  1},
        TotalCase{"0 with one",     double_out, 501, total(0, 1),      total_visit(0, 1, 501, false, false),   1},
        TotalCase{"0 with two",     double_out, 501, total(0, 2),      total_visit(0, 2, 501, false, false),   1},
        TotalCase{"0 with three",   double_out, 501, total(0, 3),      total_visit(0, 3, 501, false, false),   1},
        TotalCase{"bust",           double_out, 40,  bust(2),          total_visit(0, 2, 40, true, false),     1},
        TotalCase{"leaves 2",       double_out, 42,  total(40, 2),     total_visit(40, 2, 2, false, false),    1},
        TotalCase{"leaves 1 straight", straight, 2,  total(1, 1),      total_visit(1, 1, 1, false, false),     1},
        TotalCase{"170 with three", double_out, 170, checkout(170, 3), total_visit(170, 3, 0, false, true),    0},
        TotalCase{"bull finish",    double_out, 50,  checkout(50, 1),  total_visit(50, 1, 0, false, true),     0},
        TotalCase{"3 with two",     double_out, 3,   checkout(3, 2),   total_visit(3, 2, 0, false, true),      0},
        TotalCase{"1 straight",     straight,   1,   checkout(1, 1),   total_visit(1, 1, 0, false, true),      0},
        TotalCase{"180 straight",   straight,   180, checkout(180, 3), total_visit(180, 3, 0, false, true),    0}));
// clang-format on

TEST(StraightOut, ASideMayBeLeftOnOne) {
    // Under straight out, scoring 1 from 2 leaves 1, which is allowed. Side 1 then scores 60, and
    // side 0 finishes with a single 1.
    Match m = with_left(2, straight);
    play(m, {total(1, 1), total(60, 3), dart(1, 1)});
    EXPECT_EQ(m.scores[0], 0);
    EXPECT_EQ(m.leg_winner, 0u);
    ASSERT_EQ(m.history.size(), 3u);
    // The finishing dart is recorded as a one-dart checkout of 1 from the third visit of the leg.
    EXPECT_EQ(m.history[2], visit(1, {{1, 1}}, 0, false, true));

    // The same total from 2 under double out would leave 1. That is refused with the message
    // asking for a double finish or a bust.
    Match d = with_left(2, double_out);
    expect_refused(d, total(1, 1), confirm_message);
}

// ---- legs and sets -----------------------------------------------------------

TEST(NextLeg, FirstThrowAlternatesByStarterNotByWinner) {
    struct Case {
        Side starter;
        Side winner;
        Side next_starter;
    };
    // All four pairs of starter and winner. The next starter is always the side that did not start
    // the previous leg, whoever won it.
    for (const Case& c : {Case{0, 1, 1}, Case{0, 0, 1}, Case{1, 1, 0}, Case{1, 0, 0}}) {
        Match m = make(config(501, double_out, std::nullopt, 3, c.starter));
        win_leg(m, c.winner);
        EXPECT_EQ(m.turn, c.winner);  // the turn stays with the leg's winner
        // next_leg resets both scores and the leg winner and moves the leg number up. The legs
        // already won are kept.
        ASSERT_TRUE(m.apply(next_leg()));
        EXPECT_EQ(m.leg, 2u);
        EXPECT_EQ(m.set, 1u);
        EXPECT_EQ(m.leg_starter, c.next_starter);
        EXPECT_EQ(m.turn, c.next_starter);
        EXPECT_EQ(m.scores, (std::array<std::uint16_t, 2>{501, 501}));
        EXPECT_FALSE(m.leg_winner);
        EXPECT_EQ(m.legs[c.winner], 1);
        // And again from the new starter.
        win_leg(m, c.winner);
        ASSERT_TRUE(m.apply(next_leg()));
        EXPECT_EQ(m.leg, 3u);
        // After two legs the start has passed back to the side that opened the first one.
        EXPECT_EQ(m.leg_starter, c.starter);
    }
}

// 301 points, two sets of two legs, side 0 first. Each row gives the expected counters after its
// leg is won. Legs return to 0–0 at each new set. Each set opens with the side chosen by its
// number, and later legs in the set alternate from there.
TEST(Sets, AFullMatchToItsEnd) {
    Match m = make(config(301, double_out, 2, 2, 0));
    using Pair = std::array<std::uint8_t, 2>;
    struct Leg {
        std::uint32_t set;
        std::uint32_t leg;
        Side starter;
        Side winner;
        Pair legs_after;
        Pair sets_after;
        std::optional<Side> set_winner_after;
        std::optional<Side> winner_after;
    };
    // Set 3 leg 1 opens with side 0 again, since odd sets open with the first thrower, whoever won
    // the previous set.
    const Leg legs[] = {
        {1, 1, 0, 1, {0, 1}, {0, 0}, std::nullopt, std::nullopt},
        {1, 2, 1, 0, {1, 1}, {0, 0}, std::nullopt, std::nullopt},
        {1, 3, 0, 0, {2, 1}, {1, 0}, 0, std::nullopt},  // set 1 to side 0
        {2, 1, 1, 1, {0, 1}, {1, 0}, std::nullopt, std::nullopt},
        {2, 2, 0, 1, {0, 2}, {1, 1}, 1, std::nullopt},  // set 2 to side 1
        {3, 1, 0, 0, {1, 0}, {1, 1}, std::nullopt, std::nullopt},
        {3, 2, 1, 0, {2, 0}, {2, 1}, 0, 0},  // set 3 and the match to side 0
    };
    // Index of the first visit that belongs to the current leg, so each leg's visits can be
    // checked apart from the earlier ones.
    std::size_t first_visit = 0;
    for (const Leg& l : legs) {
        SCOPED_TRACE(testing::Message() << "set " << l.set << " leg " << l.leg);
        // The first leg starts when the match is created. Every later one needs an explicit
        // next_leg.
        if (&l != &legs[0]) {
            ASSERT_TRUE(m.apply(next_leg()));
        }
        EXPECT_EQ(m.set, l.set);
        EXPECT_EQ(m.leg, l.leg);
        EXPECT_EQ(m.leg_starter, l.starter);
        EXPECT_EQ(m.turn, l.starter);
        EXPECT_FALSE(m.set_winner);
        EXPECT_FALSE(m.leg_winner);
        EXPECT_EQ(m.scores, (std::array<std::uint16_t, 2>{301, 301}));
        // Legs are reset only when a set starts. Within a set, the tally carries over from the
        // legs before.
        if (l.leg == 1) {
            EXPECT_EQ(m.legs, (Pair{0, 0}));
        }

        win_leg(m, l.winner);
        EXPECT_EQ(m.leg_winner, l.winner);
        EXPECT_EQ(m.legs, l.legs_after);
        EXPECT_EQ(m.sets, l.sets_after);
        EXPECT_EQ(m.set_winner, l.set_winner_after);
        EXPECT_EQ(m.winner, l.winner_after);
        // Every visit of the leg carries its set and leg numbers.
        ASSERT_GT(m.history.size(), first_visit);
        for (std::size_t i = first_visit; i < m.history.size(); ++i) {
            EXPECT_EQ(m.history[i].set, l.set);
            EXPECT_EQ(m.history[i].leg, l.leg);
        }
        // Every leg ends with a checkout visit by the side that won it.
        EXPECT_TRUE(m.history.back().checkout);
        EXPECT_EQ(m.history.back().player, l.winner);
        first_visit = m.history.size();
    }
    // The set winner stays set once the match is over, and nothing more is accepted.
    EXPECT_EQ(m.set_winner, 0u);
    // After the match is won, next_leg is refused as unavailable, while scoring input gets the
    // finished-leg message.
    expect_refused(m, next_leg(), no_next_leg_message);
    expect_refused(m, total(60, 3), finished_message);
    expect_refused(m, dart(20, 3), finished_message);
}

TEST(Sets, SetStartersFollowTheSetNumber) {
    // Set n opens with the first thrower when n is odd, with the other side when even.
    for (Side first : {Side{0}, Side{1}}) {
        // One leg wins a set and five sets are needed. Alternating the set winners leaves the
        // match at 2–2 after four sets, so no winner stops the loop.
        Match m = make(config(301, double_out, 5, 1, first));
        for (std::uint32_t set = 1; set <= 4; ++set) {
            EXPECT_EQ(m.set, set);
            // With side 0 first, set 1 gives (1+1+0)%2 = 0 and set 2 gives 1. With side 1 first
            // the results swap.
            EXPECT_EQ(m.leg_starter, (set + 1 + first) % 2) << "set " << set;
            // Side 1 wins odd sets and side 0 even ones.
            win_leg(m, set % 2);  // alternate set winners so the match goes on
            EXPECT_EQ(m.set_winner, set % 2);
            ASSERT_TRUE(m.apply(next_leg()));
        }
    }
}

// Without sets, the legs target ends the match directly. The set number stays 1, and no set tally
// or set winner is ever recorded.
TEST(Legs, MatchWithoutSetsEndsAtTheLegsTarget) {
    Match m = make(config(301, double_out, std::nullopt, 2, 0));
    win_leg(m, 1);
    EXPECT_FALSE(m.winner);
    ASSERT_TRUE(m.apply(next_leg()));
    win_leg(m, 1);
    EXPECT_EQ(m.winner, 1u);
    EXPECT_EQ(m.legs, (std::array<std::uint8_t, 2>{0, 2}));
    EXPECT_EQ(m.sets, (std::array<std::uint8_t, 2>{0, 0}));
    EXPECT_FALSE(m.set_winner);
    EXPECT_EQ(m.set, 1u);
    expect_refused(m, next_leg(), no_next_leg_message);
}

// ---- damaged matches ---------------------------------------------------------

TEST(DamagedMatch, IsRefusedBeforeAnyRuleIndexesIt) {
    // Every damage is tried with all four kinds of action and gives the same message each time.
    // The stored state is therefore checked before any action-specific rule, including the
    // finished-leg and pending checks.
    struct Case {
        const char* name;
        std::function<void(Match&)> damage;
        const char* message;
    };
    // A bad leg starter reports the same "side to throw" message as a bad turn. A bad leg winner
    // reports the winning-side message.
    const Case cases[] = {
        {"turn 2", [](Match& m) { m.turn = 2; },
         "The saved match is damaged: the side to throw must be 0 or 1."},
        {"turn far out", [](Match& m) { m.turn = 1'000'000'007; },
         "The saved match is damaged: the side to throw must be 0 or 1."},
        {"leg starter 9", [](Match& m) { m.leg_starter = 9; },
         "The saved match is damaged: the side to throw must be 0 or 1."},
        {"starting player 3", [](Match& m) { m.config.starting_player = 3; },
         "The saved match is damaged: the starting player must be 0 or 1."},
        {"leg winner 4", [](Match& m) { m.leg_winner = 4; },
         "The saved match is damaged: a winning side must be 0 or 1."},
        {"three pending",
         [](Match& m) {
             m.pending = {{20, 1}, {20, 1}, {20, 1}};
         },
         "The saved match is damaged: no more than two zivar can be pending."},
        {"invalid pending dart",
         [](Match& m) {
             m.pending = {{30, 1}};
         },
         "The saved match is damaged: a pending dart is not a valid dartboard segment."},
        {"pending while the leg is won",
         [](Match& m) {
             m.leg_winner = 0;
             m.pending = {{20, 1}};
         },
         "The saved match is damaged: no zivar can be pending after a leg."},
        {"winner without leg winner", [](Match& m) { m.winner = 1; },
         "The saved match is damaged: a won match must have a leg winner."},
    };
    for (const Case& c : cases) {
        for (const ScoreAction& a : {total(60, 3), dart(20, 3), next_leg(), bust(1)}) {
            // Each pair of damage and action gets its own fresh match, so one refusal cannot leave
            // state that affects the next.
            Match m = make(config());
            c.damage(m);
            expect_refused(m, a, c.message, c.name);
        }
    }
}

// ---- correcting a finished result --------------------------------------------

Match finished(std::optional<std::uint8_t> sets, std::uint8_t legs) {
    // Side 0 wins every leg until the match is won. With three legs needed, that is three legs
    // without sets, or six legs when two sets are needed.
    Match m = make(config(301, double_out, sets, legs, 0));
    while (!m.winner) {
        win_leg(m, 0);
        // next_leg is called only while the match is still on, since it is refused once a winner
        // exists.
        if (!m.winner) {
            EXPECT_TRUE(m.apply(next_leg()));
        }
    }
    return m;
}

// One attempted correction. winner is the side the corrected result must name. When it is absent,
// the correction must be refused with message.
struct Correction {
    const char* name;
    std::optional<std::uint8_t> sets_to_win;
    std::array<std::uint8_t, 2> legs;
    std::array<std::uint8_t, 2> sets;
    std::optional<Side> winner;  // absent: refused with `message`
    const char* message;
};

void PrintTo(const Correction& c, std::ostream* os) {
    *os << c.name;
}

class ResultCorrection : public ::testing::TestWithParam<Correction> {};

const char* const legs_target_message =
    "One player must reach the legs target and the other must be below it.";
const char* const sets_target_message =
    "One player must reach the sets target and the other must be below it.";

// A correction is stored in corrected_result only. The scored legs, sets and winner are compared
// with a copy from before the call.
TEST_P(ResultCorrection, RecordsOnlyAConsistentResult) {
    const Correction& c = GetParam();
    Match m = finished(c.sets_to_win, 3);
    const Match scored = m;
    auto result = m.correct_result(c.legs, c.sets);
    if (!c.winner) {
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.message) << c.name;
        EXPECT_EQ(m, scored) << c.name;
        return;
    }
    ASSERT_TRUE(result) << c.name << ": " << result.error();
    ASSERT_TRUE(m.corrected_result) << c.name;
    // The winner is worked out from the corrected legs and sets, not passed in. A 1–3 correction
    // names side 1, though side 0 won on the board.
    EXPECT_EQ(*m.corrected_result, (MatchResult{c.legs, c.sets, *c.winner})) << c.name;
    // What was scored stays as it was.
    Match without = m;
    // Removing the correction must give back exactly the match as scored, proving nothing else
    // changed.
    without.corrected_result.reset();
    EXPECT_EQ(without, scored) << c.name;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, ResultCorrection,
    ::testing::Values(
        //         name                                  sets to win   legs    sets    winner        message
        Correction{"3-1",                                std::nullopt, {3, 1}, {0, 0}, 0,            ""},
        Correction{"1-3",                                std::nullopt, {1, 3}, {0, 0}, 1,            ""},
        Correction{"3-0",                                std::nullopt, {3, 0}, {0, 0}, 0,            ""},
        Correction{"3-3",                                std::nullopt, {3, 3}, {0, 0}, std::nullopt, legs_target_message},
        Correction{"2-1",                                std::nullopt, {2, 1}, {0, 0}, std::nullopt, legs_target_message},
        Correction{"4-1",                                std::nullopt, {4, 1}, {0, 0}, std::nullopt, legs_target_message},
        Correction{"0-0",                                std::nullopt, {0, 0}, {0, 0}, std::nullopt, legs_target_message},
        Correction{"sets without sets",                  std::nullopt, {3, 1}, {0, 1}, std::nullopt, "This match is played in legs, not sets."},
        Correction{"wrong legs and sets without sets",   std::nullopt, {4, 1}, {0, 1}, std::nullopt, legs_target_message},
        Correction{"sets 2-1",                           2,            {3, 2}, {2, 1}, 0,            ""},
        Correction{"sets 1-2",                           2,            {2, 3}, {1, 2}, 1,            ""},
        Correction{"sets 2-0",                           2,            {3, 0}, {2, 0}, 0,            ""},
        Correction{"final set to the loser",             2,            {3, 2}, {1, 2}, std::nullopt, "The match winner must also win the final set."},
        Correction{"sets 2-2",                           2,            {3, 2}, {2, 2}, std::nullopt, sets_target_message},
        Correction{"sets 3-1",                           2,            {3, 2}, {3, 1}, std::nullopt, sets_target_message},
        Correction{"sets 0-0",                           2,            {3, 2}, {0, 0}, std::nullopt, sets_target_message},
        Correction{"wrong legs before wrong sets",       2,            {2, 2}, {2, 2}, std::nullopt, legs_target_message}));
// clang-format on

TEST(ResultCorrection, RunningMatchCannotBeCorrected) {
    // A fresh match and one with a single leg won are both refused. Only a match with a winner can
    // be corrected.
    const char* const message = "Finish the match before correcting its result.";
    Match fresh = make(config());
    Match leg_won = make(config(301, double_out, std::nullopt, 3, 0));
    win_leg(leg_won, 0);  // a leg, not the match
    for (Match* m : {&fresh, &leg_won}) {
        const Match before = *m;
        auto result = m->correct_result({3, 1}, {0, 0});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), message);
        EXPECT_EQ(*m, before);
    }
}

// Side 0 won 3–0 on the board. The first correction says 3–1. The second says 2–3, naming side 1.
TEST(ResultCorrection, LaterCorrectionReplacesEarlierOne) {
    Match m = finished(std::nullopt, 3);
    ASSERT_EQ(m.winner, 0u);
    ASSERT_TRUE(m.correct_result({3, 1}, {0, 0}));
    ASSERT_TRUE(m.correct_result({2, 3}, {0, 0}));
    // The second correction fully replaces the first, including its winner.
    EXPECT_EQ(m.corrected_result, (MatchResult{{2, 3}, {0, 0}, 1}));
    EXPECT_EQ(m.winner, 0u);  // the scored winner stays
    EXPECT_EQ(m.legs, (std::array<std::uint8_t, 2>{3, 0}));
    // A refused correction keeps the earlier one.
    EXPECT_FALSE(m.correct_result({1, 1}, {0, 0}));
    // A 1–1 result reaches nobody's target, so it is refused and the 2–3 correction remains.
    EXPECT_EQ(m.corrected_result, (MatchResult{{2, 3}, {0, 0}, 1}));
}

// ---- changing rules ----------------------------------------------------------

TEST(ChangeRules, RebuildsAnUntouchedMatch) {
    // Starting player 1 and a name needing a trim show what change_rules keeps from the current
    // configuration. MatchRules gives the starting score, finish rule, sets to win and legs to
    // win, in that order.
    MatchConfig cfg = config(501, double_out, std::nullopt, 3, 1);
    cfg.players = {" Anna ", "Bea"};
    Match m = make(cfg);
    ASSERT_TRUE(m.change_rules(MatchRules{701, straight, 2, 3}));
    EXPECT_EQ(m.config.players, (std::array<std::string, 2>{"Anna", "Bea"}));
    EXPECT_EQ(m.config.starting_player, 1u);
    EXPECT_EQ(m.config.starting_score, 701);
    EXPECT_EQ(m.config.finish_rule, straight);
    EXPECT_EQ(m.config.sets_to_win, 2);
    EXPECT_EQ(m.config.legs_to_win, 3);
    // Scores are reset to the new starting score, so the match looks newly created.
    EXPECT_EQ(m.scores, (std::array<std::uint16_t, 2>{701, 701}));
    EXPECT_EQ(m.set, 1u);
    EXPECT_EQ(m.leg, 1u);
    EXPECT_EQ(m.turn, 1u);
    // The changed match must equal one created from its new configuration.
    EXPECT_TRUE(Match::create(m.config) == m);
}

// The rows show the order of checks. An invalid current configuration is reported first, then a
// match that differs from a new one, then invalid new rules.
TEST(ChangeRules, RefusalsInOrder) {
    const char* const touched = "Change rules before recording any zivar or turns.";
    const MatchRules good{701, straight, 2, 3};
    struct Case {
        const char* name;
        std::function<void(Match&)> setup;
        MatchRules rules;
        const char* message;  // nullptr: accepted
    };
    const Case cases[] = {
        {"after one visit", [](Match& m) { ASSERT_TRUE(m.apply(total(60, 3))); }, good, touched},
        {"with a dart pending", [](Match& m) { ASSERT_TRUE(m.apply(dart(20, 1))); }, good, touched},
        {"after a bust", [](Match& m) { ASSERT_TRUE(m.apply(bust(3))); }, good, touched},
        {"after the visit was undone",
         [](Match& m) {
             // A visit is recorded and then the earlier copy is put back. The match counts as
             // untouched again, because nothing of the visit remains.
             const Match before = m;
             ASSERT_TRUE(m.apply(total(60, 3)));
             m = before;  // undo puts back the earlier copy
         },
         good, nullptr},
        {"after the first throw moved",
         [](Match& m) { m.config.starting_player = m.turn = m.leg_starter = 1; }, good, nullptr},
        {"500 on an untouched match", [](Match&) {}, MatchRules{500, straight, 2, 3},
         score_message},
        {"sets 0", [](Match&) {}, MatchRules{501, straight, 0, 3}, sets_message},
        {"legs 0", [](Match&) {}, MatchRules{501, straight, std::nullopt, 0}, legs_message},
        {"current config invalid", [](Match& m) { m.config.starting_score = 500; }, good,
         score_message},
        {"current names the same", [](Match& m) { m.config.players[1] = "HOME"; }, good,
         same_names_message},
        {"untrimmed names", [](Match& m) { m.config.players[0] = " Home"; }, good, touched},
        {"touched and new rules invalid", [](Match& m) { ASSERT_TRUE(m.apply(total(60, 3))); },
         MatchRules{500, straight, 2, 3}, touched},
    };
    for (const Case& c : cases) {
        // Each row starts from its own fresh default match.
        Match m = make(config());
        c.setup(m);
        const Match before = m;
        auto result = m.change_rules(c.rules);
        if (c.message) {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error(), c.message) << c.name;
            EXPECT_EQ(m, before) << c.name;
        } else {
            ASSERT_TRUE(result) << c.name << ": " << result.error();
            EXPECT_EQ(m.config.starting_score, c.rules.starting_score) << c.name;
            // The new rules never change who throws first. That value comes from the current
            // configuration.
            EXPECT_EQ(m.config.starting_player, before.config.starting_player) << c.name;
            EXPECT_TRUE(Match::create(m.config) == m) << c.name;
        }
    }
}

}  // namespace
}  // namespace veltrano
