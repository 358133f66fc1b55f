#include "text.hpp"

#include <clocale>

#include <gtest/gtest.h>

namespace veltrano::text {
namespace {

TEST(Text, TrimsExactlyTheWhiteSpaceProperty) {
    struct Case {
        const char* in;
        const char* out;
    };
    for (const Case& c : {
             Case{"  Anna \t\n", "Anna"},
             Case{"\u00a0Anna\u3000", "Anna"},  // no-break and ideographic spaces
             Case{"\u2028\u0085Anna\u202f\u205f", "Anna"},
             Case{"\u200bAnna\u200b", "\u200bAnna\u200b"},  // zero-width space is not white space
             Case{"\ufeffAnna", "\ufeffAnna"},              // nor is the byte-order mark
             Case{"   ", ""},
             Case{"", ""},
             Case{"a b", "a b"},
         }) {
        EXPECT_EQ(trim(c.in), c.out) << c.in;
    }
    int count = 0;
    for (char32_t c = 0; c < 0x110000; ++c)
        count += is_white_space(c) ? 1 : 0;
    EXPECT_EQ(count, 25);
}

TEST(Text, DecodesOnlyWellFormedUtf8) {
    struct Case {
        std::string_view bytes;
        char32_t value;      // of the first scalar
        std::size_t length;  // of the first scalar; 0: ill-formed at the start
    };
    using namespace std::string_view_literals;
    // clang-format off
    for (const Case& c : {
             Case{"A"sv, U'A', 1},
             Case{"\xC2\xA0"sv, 0xA0, 2},
             Case{"\xE2\x80\xA8x"sv, 0x2028, 3},
             Case{"\xEF\xBF\xBF"sv, 0xFFFF, 3},
             Case{"\xF0\x9F\x8E\xAF"sv, 0x1F3AF, 4},
             Case{"\xF4\x8F\xBF\xBF"sv, 0x10FFFF, 4},
             Case{""sv, 0, 0},
             Case{"\x80"sv, 0, 0},              // a lone continuation byte
             Case{"\xC0\xA0"sv, 0, 0},          // overlong space
             Case{"\xC1\xBF"sv, 0, 0},          // overlong
             Case{"\xE0\x80\xA0"sv, 0, 0},      // overlong space in three bytes
             Case{"\xF0\x80\x80\xA0"sv, 0, 0},  // and in four
             Case{"\xED\xA0\x80"sv, 0, 0},      // a surrogate
             Case{"\xF4\x90\x80\x80"sv, 0, 0},  // past U+10FFFF
             Case{"\xF5\x80\x80\x80"sv, 0, 0},  // no such lead byte
             Case{"\xE2\x80"sv, 0, 0},          // cut off
             Case{"\xE2\x28\xA8"sv, 0, 0},      // not a continuation
         }) {
        // clang-format on
        const auto scalar = decode_scalar(c.bytes);
        if (c.length == 0) {
            EXPECT_FALSE(scalar) << ::testing::PrintToString(c.bytes);
            EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes.empty()) << ::testing::PrintToString(c.bytes);
            continue;
        }
        ASSERT_TRUE(scalar) << ::testing::PrintToString(c.bytes);
        EXPECT_EQ(scalar->value, c.value) << ::testing::PrintToString(c.bytes);
        EXPECT_EQ(scalar->length, c.length) << ::testing::PrintToString(c.bytes);
        EXPECT_TRUE(is_valid_utf8(c.bytes)) << ::testing::PrintToString(c.bytes);
    }
}

TEST(Text, FindsWhiteSpaceInWellFormedTextOnly) {
    EXPECT_TRUE(holds_white_space("key\u2028"));
    EXPECT_TRUE(holds_white_space("a b"));
    EXPECT_FALSE(holds_white_space("key\u200b"));
    // An overlong space is no space, and the text stops being read there.
    EXPECT_FALSE(holds_white_space("key\xC0\xA0"));
    EXPECT_FALSE(holds_white_space("\xFF "));
    // A walk that stops early reports well-formed text even after it.
    std::u32string seen;
    EXPECT_TRUE(for_each_scalar("ab\xFF", [&](char32_t c) {
        seen += c;
        return c != U'b';
    }));
    EXPECT_EQ(seen, U"ab");
    EXPECT_FALSE(for_each_scalar("ab\xFF", [](char32_t) { return true; }));
}

TEST(Text, AsciiCaseIsFoldedAndNothingElse) {
    struct Row {
        std::string_view a, b;
        bool equal;
    };
    // clang-format off
    const Row rows[] = {
        {"OBSWebSocket", "obswebsocket", true},
        {"Text/HTML",    "text/html",    true},
        {"",             "",             true},
        {"ABC",          "ABCD",         false},
        {"\xC3\x89",     "\xC3\xA9",     false},  // É is not ASCII: left as it is
        {"[",            "{",            false},  // 0x5B and 0x7B differ by the case bit only
    };
    // clang-format on
    for (const Row& row : rows) {
        EXPECT_EQ(equal_ignoring_ascii_case(row.a, row.b), row.equal) << row.a << " " << row.b;
        EXPECT_EQ(ascii_lower(row.a) == ascii_lower(row.b), row.equal) << row.a << " " << row.b;
    }
    EXPECT_EQ(ascii_lower("Obs Virtual CAMERA \xC3\x89"), "obs virtual camera \xC3\x89");
}

TEST(Text, TrimStopsAtIllFormedText) {
    EXPECT_EQ(trim(std::string_view("\xC0\xA0 a \xA0")), "\xC0\xA0 a \xA0");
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
             Case{"STRAẞE", "straße", true},    // capital sharp s
             Case{"STRASSE", "straße", false},  // lower-casing is not case folding
             Case{"\u212Aim", "kim", true},     // Kelvin sign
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
