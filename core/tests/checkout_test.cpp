// Reachable totals and checkouts, checked exhaustively against the known
// lists of what one, two and three darts can score and finish.

#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "match.hpp"

namespace veltrano {
namespace {

// Inclusive bounds; expand turns a list of them into the set of every total they cover.
struct Range {
    std::uint16_t lo;
    std::uint16_t hi;
};

std::set<std::uint16_t> expand(std::initializer_list<Range> ranges) {
    std::set<std::uint16_t> out;
    for (const Range& r : ranges) {
        // The 32-bit counter lets a range ending at 65535 stop; a 16-bit one would wrap to 0 and
        // loop forever.
        for (std::uint32_t n = r.lo; n <= r.hi; ++n)
            out.insert(static_cast<std::uint16_t>(n));
    }
    return out;
}

// What one dart can score: 0-20 singles, doubles, trebles and the bulls.
const std::initializer_list<Range> one_dart = {{0, 22},  {24, 28}, {30, 30}, {32, 34}, {36, 36},
                                               {38, 40}, {42, 42}, {45, 45}, {48, 48}, {50, 51},
                                               {54, 54}, {57, 57}, {60, 60}};
// Two- and three-dart totals are sums of one-dart values; the gaps are totals no such sum reaches,
// e.g. 103 for two darts.
const std::initializer_list<Range> two_darts = {{0, 102},   {104, 105}, {107, 108}, {110, 111},
                                                {114, 114}, {117, 117}, {120, 120}};
const std::initializer_list<Range> three_darts = {{0, 162},   {164, 165}, {167, 168}, {170, 171},
                                                  {174, 174}, {177, 177}, {180, 180}};

// One parameter row: with no rule it checks is_total_reachable, with a rule is_checkout_reachable;
// zivar matches the dart count in each row's name, and reachable lists every total up to 200 that
// must hold.
struct Expectation {
    const char* name;
    std::uint8_t zivar;
    std::optional<FinishRule> rule;  // absent: is_total_reachable
    std::set<std::uint16_t> reachable;
    std::uint16_t first = 0;  // the lists of straight-out finishes start at 1
};

// Lets gtest print a row by its name in failure output instead of its raw bytes.
void PrintTo(const Expectation& e, std::ostream* os) {
    *os << e.name;
}

// Straight-out rows drop 0 from the lists and start at first = 1, so 0 is never checked against
// them.
std::set<std::uint16_t> without_zero(std::set<std::uint16_t> s) {
    s.erase(0);
    return s;
}

class Reachability : public ::testing::TestWithParam<Expectation> {};

TEST_P(Reachability, MatchesTheListedTotalsOverTheWholeRange) {
    const Expectation& e = GetParam();
    auto holds = [&](std::uint16_t n) {
        return e.rule ? is_checkout_reachable(n, e.zivar, *e.rule) : is_total_reachable(n, e.zivar);
    };
    // Checks every total from first to 200 both ways: listed totals must hold and all others must
    // not, e.g. 179 for three darts.
    for (std::uint16_t n = e.first; n <= 200; ++n)
        EXPECT_EQ(holds(n), e.reachable.count(n) == 1) << e.name << ": " << n;
    // Totals past 200, up to the uint16 maximum, must all be refused.
    for (std::uint16_t n : {181, 250, 501, 1001, 65535})
        EXPECT_FALSE(holds(n)) << e.name << ": " << n;
}

std::vector<Expectation> expectations() {
    // One-dart double-out finishes: the doubles 2 to 40 and the bull worth 50.
    std::set<std::uint16_t> double_one;
    for (std::uint16_t n = 2; n <= 40; n += 2)
        double_one.insert(n);
    double_one.insert(50);
    // No dart reaches only the total 0 and finishes nothing under either rule.
    return {
        {"total, no dart", 0, std::nullopt, {0}},
        {"total, 1 dart", 1, std::nullopt, expand(one_dart)},
        {"total, 2 darts", 2, std::nullopt, expand(two_darts)},
        {"total, 3 darts", 3, std::nullopt, expand(three_darts)},
        {"double out, no dart", 0, FinishRule::double_out, {}},
        {"double out, 1 dart", 1, FinishRule::double_out, double_one},
        {"double out, 2 darts", 2, FinishRule::double_out,
         expand({{2, 98}, {100, 101}, {104, 104}, {107, 107}, {110, 110}})},
        {"double out, 3 darts", 3, FinishRule::double_out,
         expand({{2, 158}, {160, 161}, {164, 164}, {167, 167}, {170, 170}})},
        {"straight out, no dart", 0, FinishRule::straight, {}},
        {"straight out, 1 dart", 1, FinishRule::straight, without_zero(expand(one_dart)), 1},
        {"straight out, 2 darts", 2, FinishRule::straight, without_zero(expand(two_darts)), 1},
        {"straight out, 3 darts", 3, FinishRule::straight, without_zero(expand(three_darts)), 1},
    };
}

INSTANTIATE_TEST_SUITE_P(Lists, Reachability, ::testing::ValuesIn(expectations()));

TEST(Checkout, OneHundredSeventyIsTheLargestThreeDartDoubleOut) {
    EXPECT_TRUE(is_checkout_reachable(170, 3, FinishRule::double_out));
    for (std::uint16_t n = 171; n <= 180; ++n)
        EXPECT_FALSE(is_checkout_reachable(n, 3, FinishRule::double_out)) << n;
    // Below 170 some totals still have no three-dart finish ending on a double.
    for (std::uint16_t n : {159, 162, 163, 165, 166, 168, 169})
        EXPECT_FALSE(is_checkout_reachable(n, 3, FinishRule::double_out)) << n;
}

TEST(Checkout, FinishNeedsExactlyTheGivenDarts) {
    struct Case {
        std::uint16_t remaining;
        std::uint8_t zivar;
        FinishRule rule;
        bool reachable;
    };
    // Each case gives what is left, the darts allowed and whether a finish exists; misses fill
    // unused darts, as 4 with two darts shows.
    for (const Case& c : {
             Case{3, 1, FinishRule::double_out, false},  // no double is worth 3
             Case{3, 2, FinishRule::double_out, true},   // single 1, double 1
             Case{4, 1, FinishRule::double_out, true},   // double 2
             Case{4, 2, FinishRule::double_out, true},   // a miss, then double 2
             Case{1, 1, FinishRule::double_out, false},  // never from 1
             Case{1, 3, FinishRule::double_out, false},
             Case{1, 1, FinishRule::straight, true},
             Case{1, 3, FinishRule::straight, true},  // two misses, then single 1
             // Nothing left: a lone miss "finishes" it straight out, since its
             // value equals what is left; a side on 0 has always won its leg, so
             // the rules never ask.
             Case{0, 1, FinishRule::straight, true},
             Case{0, 2, FinishRule::straight, false},
             Case{0, 1, FinishRule::double_out, false},
             Case{25, 1, FinishRule::double_out, false},  // the outer bull is a single
             Case{25, 1, FinishRule::straight, true},
             Case{50, 1, FinishRule::double_out, true},  // the bull counts as a double
             Case{120, 2, FinishRule::double_out, false},
             Case{120, 2, FinishRule::straight, true},
             Case{170, 2, FinishRule::double_out, false},
             Case{170, 4, FinishRule::double_out, true},
             Case{180, 4, FinishRule::double_out, true},
             Case{181, 255, FinishRule::straight, false},
         }) {
        EXPECT_EQ(is_checkout_reachable(c.remaining, c.zivar, c.rule), c.reachable)
            << c.remaining << " with " << int(c.zivar)
            << (c.rule == FinishRule::straight ? " straight" : " double");
    }
}

// Four darts reach every total up to 180, yet 181 stays out even with 255, so totals never pass
// 180 whatever the count.
TEST(Checkout, MoreDartsReachEverythingUpTo180) {
    for (std::uint16_t n = 0; n <= 180; ++n)
        EXPECT_TRUE(is_total_reachable(n, 4)) << n;
    EXPECT_TRUE(is_total_reachable(180, 255));
    EXPECT_FALSE(is_total_reachable(181, 255));
}

// 63 darts: the miss 0x1, the three multipliers of segments 1 to 20 (60 darts), then 25x1 and
// 25x2, ordered by segment then multiplier.
TEST(Dartboard, ListsTheSixtyThreeValidDartsInOrder) {
    const std::vector<Dart> darts = dartboard_segments();
    ASSERT_EQ(darts.size(), 63u);
    EXPECT_EQ(darts.front(), (Dart{0, 1}));
    EXPECT_EQ(darts[1], (Dart{1, 1}));
    EXPECT_EQ(darts[2], (Dart{1, 2}));
    EXPECT_EQ(darts[3], (Dart{1, 3}));
    EXPECT_EQ(darts[60], (Dart{20, 3}));
    EXPECT_EQ(darts[61], (Dart{25, 1}));
    EXPECT_EQ(darts[62], (Dart{25, 2}));

    // Exactly the darts that Dart::value accepts, each once.
    std::set<std::pair<int, int>> listed;
    // Every listed dart must have a value no higher than 60, and the set catches a dart listed
    // twice.
    for (const Dart& d : darts) {
        ASSERT_TRUE(d.value()) << int(d.segment) << "x" << int(d.multiplier);
        EXPECT_LE(*d.value(), 60);
        listed.emplace(d.segment, d.multiplier);
    }
    EXPECT_EQ(listed.size(), 63u);
    int valid = 0;
    // int counters cover every uint8 pair without wrapping; each of the 65536 pairs must be valid
    // exactly when listed, and every other one gives the same error text.
    for (int segment = 0; segment <= 255; ++segment) {
        for (int multiplier = 0; multiplier <= 255; ++multiplier) {
            const Dart d{static_cast<std::uint8_t>(segment), static_cast<std::uint8_t>(multiplier)};
            const bool is_valid = d.value().has_value();
            valid += is_valid ? 1 : 0;
            EXPECT_EQ(is_valid, listed.count({segment, multiplier}) == 1)
                << segment << "x" << multiplier;
            if (!is_valid) {
                EXPECT_EQ(d.value().error(), "Choose a valid dartboard segment.");
            }
        }
    }
    EXPECT_EQ(valid, 63);
}

}  // namespace
}  // namespace veltrano
