/*
 * Checks the JSON layer in three parts: reading parsed text into typed records, telling syntax
 * faults from shape faults, and writing strings. The Probe record is read through its `read`
 * overload, whose `read_struct` descriptors give the member names, their array-form order and what
 * a missing member means. `from_json` and the `error_of` helper run whole texts through parsing
 * and reading, while `json::parse` alone is used where only syntax is in question. A parameterised
 * table pins the exact wording of each refusal.
 */
#include <ostream>

#include <gtest/gtest.h>

#include "json/document.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "match.hpp"

namespace veltrano {
namespace {

// A small record of every field kind, to exercise the reader on its own.
struct Probe {
    // A u8, so the refusal table can probe both ends of its range and every non-integer kind.
    std::uint8_t small = 0;
    std::optional<std::uint16_t> maybe;
    bool flag = false;
    std::array<std::string, 2> pair;
    std::vector<std::uint32_t> list;
    bool operator==(const Probe&) const = default;
};

// `flag` is set before reading because a `defaulted` member that is absent keeps whatever the
// target already holds, so a missing flag reads as true. The order of the descriptors is also the
// element order of the array form.
Result<void, json::JsonError> read(json::Reader& r, Probe& p) {
    p.flag = true;
    return json::read_struct(r, "struct Probe", json::required("small", p.small),
                             json::optional("maybe", p.maybe), json::defaulted("flag", p.flag),
                             json::required("pair", p.pair), json::required("list", p.list));
}

// Returns the refusal message, or an empty string if the text was wrongly accepted; the
// EXPECT_FALSE has already recorded that failure, so the comparison that follows fails as well.
std::string error_of(std::string_view text) {
    auto probe = json::from_json<Probe>(text);
    EXPECT_FALSE(probe.has_value()) << text;
    return probe ? std::string() : probe.error().message;
}

// The unknown members "extra" and "more" hold nested arrays and objects, which are skipped whole.
// `maybe` is absent, so it stays empty.
TEST(JsonReader, ReadsMembersInAnyOrderAndSkipsUnknownOnes) {
    auto p = json::from_json<Probe>(
        R"({"list":[1,2],"extra":{"deep":[1,{"x":null}]},"pair":["a","b"],"small":7,"more":[[]]})");
    ASSERT_TRUE(p) << p.error().to_string();
    EXPECT_EQ(p->small, 7);
    EXPECT_FALSE(p->maybe);
    EXPECT_TRUE(p->flag);  // the default
    EXPECT_EQ(p->pair[1], "b");
    EXPECT_EQ(p->list, (std::vector<std::uint32_t>{1, 2}));
}

// The elements follow the descriptor order in `read`: 255 goes to small (the largest u8), null to
// maybe, false to flag, then pair and list.
TEST(JsonReader, ArrayFormFollowsDeclarationOrder) {
    auto p = json::from_json<Probe>(R"([255,null,false,["a","b"],[]])");
    ASSERT_TRUE(p) << p.error().to_string();
    EXPECT_EQ(p->small, 255);
    EXPECT_FALSE(p->flag);
}

struct Refusal {
    const char* text;
    const char* message;
};

// Lets gtest show a failing case by its JSON text.
void PrintTo(const Refusal& r, std::ostream* os) {
    *os << r.text;
}

class JsonRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(JsonRefusals, NamesTheFault) {
    EXPECT_EQ(error_of(GetParam().text), GetParam().message);
}

// The -0 row shows that a minus sign is refused for an unsigned target even when the value is
// zero. The 3.0 and 3e0 rows show that a number with a fraction or exponent counts as floating
// point even when it is whole.
INSTANTIATE_TEST_SUITE_P(
    Shapes, JsonRefusals,
    ::testing::Values(
        Refusal{R"({"small":1,"small":1,"pair":["a","b"],"list":[]})", "duplicate field `small`"},
        Refusal{R"({"maybe":null,"maybe":3,"small":1,"pair":["a","b"],"list":[]})",
                "duplicate field `maybe`"},
        Refusal{R"({"list":[],"pair":["a","b"]})", "missing field `small`"},
        Refusal{R"({"small":1})", "missing field `pair`"},
        Refusal{R"({"small":256,"pair":["a","b"],"list":[]})",
                "invalid value: integer `256`, expected u8"},
        Refusal{R"({"small":-1,"pair":["a","b"],"list":[]})",
                "invalid value: integer `-1`, expected u8"},
        Refusal{R"({"small":-0,"pair":["a","b"],"list":[]})",
                "invalid value: integer `-0`, expected u8"},
        Refusal{R"({"small":3.0,"pair":["a","b"],"list":[]})",
                "invalid type: floating point `3.0`, expected u8"},
        Refusal{R"({"small":3e0,"pair":["a","b"],"list":[]})",
                "invalid type: floating point `3e0`, expected u8"},
        Refusal{R"({"small":"3","pair":["a","b"],"list":[]})",
                "invalid type: string \"3\", expected u8"},
        Refusal{R"({"small":true,"pair":["a","b"],"list":[]})",
                "invalid type: boolean `true`, expected u8"},
        Refusal{R"({"small":null,"pair":["a","b"],"list":[]})", "invalid type: null, expected u8"},
        Refusal{R"({"small":1,"pair":["a"],"list":[]})",
                "invalid length 1, expected an array of length 2"},
        Refusal{R"({"small":1,"pair":["a","b","c"],"list":[]})",
                "invalid length 3, expected an array of length 2"},
        Refusal{R"({"small":1,"pair":"ab","list":[]})",
                "invalid type: string \"ab\", expected an array of length 2"},
        Refusal{R"({"small":1,"pair":["a","b"],"list":null})",
                "invalid type: null, expected a sequence"},
        Refusal{R"({"small":1,"pair":["a","b"],"list":[],"flag":1})",
                "invalid type: integer `1`, expected a boolean"},
        Refusal{R"([1,null])", "invalid length 2, expected struct Probe with 5 elements"},
        Refusal{R"([1,null,true,["a","b"],[],9])",
                "invalid length 6, expected fewer elements in array"},
        Refusal{R"("probe")", "invalid type: string \"probe\", expected struct Probe"},
        // Escaped keys are compared after decoding.
        Refusal{R"({"sm\u0061ll":1,"small":2,"pair":["a","b"],"list":[]})",
                "duplicate field `small`"}));

// Two elements fill small and maybe. Pair comes after flag and is required, so the text is too
// short, and the message counts all five members.
TEST(JsonReader, DefaultedFieldMayBeMissingInArrayForm) {
    // The third element (flag) is defaulted, but the fourth is required.
    EXPECT_EQ(error_of("[1,null]"), "invalid length 2, expected struct Probe with 5 elements");
}

// Each text fails in `parse` before any record is read: an empty text, an unclosed object, a
// trailing comma, a leading byte-order mark, two top-level values, a lone surrogate escape,
// invalid UTF-8, a bare word, a leading zero, single quotes and a comment.
TEST(JsonReader, SyntaxFaultsAreToldApartFromShapeFaults) {
    for (const char* text : {"", "{", "{\"small\":1,}", "\xEF\xBB\xBF{}", "[1] [2]", "{} x",
                             "\"\\ud800\"", "\"\\udc00x\"", "\"\xff\"", "\"\xc0\xaf\"", "nul", "01",
                             "[1,]", "{'a':1}", "/* c */ {}"}) {
        auto doc = json::parse(text);
        ASSERT_FALSE(doc) << text;
        EXPECT_TRUE(doc.error().is_syntax()) << text << ": " << doc.error().message;
    }
    // All four JSON white-space characters are accepted on both sides of the value.
    EXPECT_TRUE(json::parse(" \t\r\n{} \n\t\r"));
    // 200 nested arrays are past the parser's depth limit, so the input is refused as a syntax
    // fault instead of being parsed to that depth.
    std::string deep(200, '[');
    deep += std::string(200, ']');
    auto doc = json::parse(deep);
    ASSERT_FALSE(doc);
    EXPECT_TRUE(doc.error().is_syntax());
    EXPECT_EQ(doc.error().message, "recursion limit exceeded");

    // "{}" parses, so the missing-field refusal is a shape fault.
    auto shape = json::from_json<Probe>("{}");
    ASSERT_FALSE(shape);
    EXPECT_FALSE(shape.error().is_syntax());
}

// Column 14 of the second line is the last digit of 300. The position is written after the
// message, which is why `to_string` is compared and not `message`.
TEST(JsonReader, ErrorsArePlacedByLineAndColumn) {
    auto p =
        json::from_json<Probe>("{\n  \"small\": 300,\n  \"pair\": [\"a\",\"b\"], \"list\": []\n}");
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().to_string(),
              "invalid value: integer `300`, expected u8 at line 2 column 14");
    auto trailing = json::parse("{}\n  x");
    ASSERT_FALSE(trailing);
    EXPECT_EQ(trailing.error().to_string(), "trailing characters at line 2 column 3");
}

// Reads a bare u64: 2^64 − 1 and 2^63 (beyond the signed range) are accepted, while 2^64 and a
// negative number are refused.
TEST(JsonReader, SixtyFourBitLimits) {
    std::uint64_t side = 0;
    auto read_side = [&](std::string_view text) {
        auto doc = json::parse(text);
        EXPECT_TRUE(doc);
        json::Reader r(*doc);
        return read(r, side);
    };
    EXPECT_TRUE(read_side("18446744073709551615"));
    EXPECT_EQ(side, 18446744073709551615ull);
    EXPECT_TRUE(read_side("9223372036854775808"));
    EXPECT_FALSE(read_side("18446744073709551616"));
    EXPECT_FALSE(read_side("-9223372036854775808"));
}

// `member(doc, 0, key)` searches only the direct members of node 0, the root. When a key repeats,
// the last value wins; a non-object root yields nothing.
TEST(JsonMember, FindsTheLastValueOfAKeyAmongItsOwnMembersOnly) {
    struct Row {
        std::string_view text;
        std::string_view key;
        std::optional<std::string_view> value;  // its text; none: no member
    };
    const Row rows[] = {
        {R"({"a":"1","b":"2"})", "b", "2"},
        {R"({"a":"1","a":"2"})", "a", "2"},
        {R"({"x":{"a":"inner"},"y":["a"]})", "a", std::nullopt},
        {R"({"x":{"a":"inner"},"a":"outer"})", "a", "outer"},
        {R"({})", "a", std::nullopt},
        {R"(["a","b"])", "a", std::nullopt},
        {R"("a")", "a", std::nullopt},
    };
    for (const Row& row : rows) {
        auto doc = json::parse(row.text);
        ASSERT_TRUE(doc) << row.text;
        const auto found = json::member(*doc, 0, row.key);
        ASSERT_EQ(found.has_value(), row.value.has_value()) << row.text;
        if (found) {
            // `text` gives a string's content without its quotes, as the expected values show.
            EXPECT_EQ(doc->text(doc->at(*found)), *row.value) << row.text;
        }
    }
}

TEST(JsonWriter, EscapesOnlyWhatMustBeEscaped) {
    std::string out;
    json::write_string(out, "q\"b\\n\nt\tb\bf\fr\r\x01\x1b\x1f/é\x7f\u200b");
    EXPECT_EQ(out, "\"q\\\"b\\\\n\\nt\\tb\\bf\\fr\\r\\u0001\\u001b\\u001f/é\x7f\u200b\"");
    std::string nul;
    json::write_string(nul, std::string_view("a\0b", 3));
    EXPECT_EQ(nul, "\"a\\u0000b\"");
}

TEST(JsonWriter, StringsRoundTrip) {
    // The text includes a four-byte UTF-8 character, so the round trip covers characters outside
    // the Basic Multilingual Plane.
    const std::string original = "q\"\\\n\t\x01 é ẞ \u00a0 \U0001F3AF";
    auto back = json::from_json<std::string>(json::to_json(original));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, original);
    // Escapes in the text decode to the characters themselves.
    auto decoded = json::from_json<std::string>(R"("\u00e9\/\ud83c\udfaf")");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, "é/\U0001F3AF");
}

}  // namespace
}  // namespace veltrano
