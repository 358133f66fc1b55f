#include <gtest/gtest.h>

#include <clocale>

#include "text.hpp"

namespace veltrano::text {
namespace {

TEST(Text, TrimsExactlyTheWhiteSpaceProperty) {
    struct Case {
        const char* in;
        const char* out;
    };
    for (const Case& c : {
             Case{"  Anna \t\n", "Anna"},
             Case{"\u00a0Anna\u3000", "Anna"},        // no-break and ideographic spaces
             Case{"\u2028\u0085Anna\u202f\u205f", "Anna"},
             Case{"\u200bAnna\u200b", "\u200bAnna\u200b"},  // zero-width space is not white space
             Case{"\ufeffAnna", "\ufeffAnna"},        // nor is the byte-order mark
             Case{"   ", ""},
             Case{"", ""},
             Case{"a b", "a b"},
         }) {
        EXPECT_EQ(trim(c.in), c.out) << c.in;
    }
    int count = 0;
    for (char32_t c = 0; c < 0x110000; ++c) count += is_white_space(c) ? 1 : 0;
    EXPECT_EQ(count, 25);
}

TEST(Text, CountsScalarValuesNotBytes) {
    EXPECT_EQ(count_scalar_values("Anna"), 4u);
    EXPECT_EQ(count_scalar_values("Ελένη"), 5u);
    EXPECT_EQ(count_scalar_values("\U0001F3AF"), 1u);
}

TEST(Text, ComparesByFullLowerCaseMapping) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    for (const Case& c : {
             Case{"ANNA", "anna", true},
             Case{"ΟΔΥΣΣΕΥΣ", "οδυσσευς", true},  // final sigma
             Case{"ΟΔΥΣΣΕΥΣ", "οδυσσευσ", false},
             Case{"STRAẞE", "straße", true},      // capital sharp s
             Case{"STRASSE", "straße", false},    // lower-casing is not case folding
             Case{"\u212Aim", "kim", true},       // Kelvin sign
             Case{"IVAN", "ivan", true},
             Case{"Anna", "Anne", false},
         }) {
        EXPECT_EQ(same_ignoring_case(c.a, c.b), c.same) << c.a << " / " << c.b;
    }
}

TEST(Text, LowerCasingIgnoresTheProcessLocale) {
    // A Turkish locale must not turn I into dotless i.
    const char* old = std::setlocale(LC_ALL, nullptr);
    std::string saved = old ? old : "C";
    std::setlocale(LC_ALL, "tr_TR.UTF-8");
    EXPECT_EQ(lower_case("IVAN"), "ivan");
    std::setlocale(LC_ALL, saved.c_str());
}

}  // namespace
}  // namespace veltrano::text
