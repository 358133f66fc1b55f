/*
 * Classifies and decodes UTF-8 text by scalar value, trims Unicode White_Space from both ends, and
 * compares names either by ASCII case or by the full Unicode lower-case mapping through ICU.
 * decode_scalar is the single decoding step: for_each_scalar, is_valid_utf8, holds_white_space and
 * trim all walk text through it, so its strictness decides what each of them treats as ill-formed.
 * The ASCII helpers work byte by byte and never decode, while lower_case hands the whole text to
 * ICU in the root locale.
 */
#include "text.hpp"

#include <algorithm>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>

namespace veltrano::text {

bool is_white_space(char32_t c) {
    switch (c) {
        case 0x0009:
        case 0x000A:
        case 0x000B:
        case 0x000C:
        case 0x000D:
        case 0x0020:
        case 0x0085:
        case 0x00A0:
        case 0x1680:
        case 0x2000:
        case 0x2001:
        case 0x2002:
        case 0x2003:
        case 0x2004:
        case 0x2005:
        case 0x2006:
        case 0x2007:
        case 0x2008:
        case 0x2009:
        case 0x200A:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return false;
    }
}

namespace {

// Bytes of the form 10xxxxxx never start a sequence, so skipping or not counting them finds scalar
// boundaries.
bool is_continuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

}  // namespace

std::optional<Scalar> decode_scalar(std::string_view s) {
    if (s.empty())
        return std::nullopt;
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80)
        return Scalar{b0, 1};
    // The allowed range of the second byte is what rules out overlong forms
    // (E0, F0), surrogates (ED) and values past U+10FFFF (F4).
    std::size_t length = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    char32_t value = 0;
    // C0 and C1 are left out because they could only spell values below 0x80; 80-BF and F5-FF fall
    // to the last branch and are refused.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        value = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        value = b0 & 0x0F;
        if (b0 == 0xE0)
            lo = 0xA0;
        if (b0 == 0xED)
            hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        value = b0 & 0x07;
        if (b0 == 0xF0)
            lo = 0x90;
        if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        return std::nullopt;
    }
    // A sequence cut off by the end of `s` is refused rather than read past.
    if (s.size() < length)
        return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        // Only the second byte gets the narrowed range; later bytes take any continuation. E.g. E2
        // 82 AC: value 2, then (2<<6)|0x02 = 0x82, then (0x82<<6)|0x2C = 0x20AC.
        if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF))
            return std::nullopt;
        value = (value << 6) | (b & 0x3F);
    }
    return Scalar{value, length};
}

bool is_valid_utf8(std::string_view s) {
    // The lambda never stops the walk, so the result is false only when an ill-formed sequence is
    // reached.
    return for_each_scalar(s, [](char32_t) { return true; });
}

bool holds_white_space(std::string_view s) {
    bool found = false;
    for_each_scalar(s, [&](char32_t c) {
        // The walk stops at the first White_Space character; if an ill-formed sequence comes
        // first, found stays false from the last scalar read.
        found = is_white_space(c);
        return !found;
    });
    return found;
}

std::string_view trim(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        const auto scalar = decode_scalar(s.substr(begin));
        // Ill-formed text ends trimming at the front instead of being skipped over.
        if (!scalar || !is_white_space(scalar->value))
            break;
        begin += scalar->length;
    }
    std::size_t end = s.size();
    while (end > begin) {
        std::size_t start = end - 1;
        // Steps back over continuation bytes to the lead byte of the last scalar, never below
        // begin, so the back end cannot cross what the front loop kept.
        while (start > begin && is_continuation(static_cast<unsigned char>(s[start])))
            --start;
        const auto scalar = decode_scalar(s.substr(start, end - start));
        // The length check refuses a lead byte whose sequence does not end exactly at end, e.g.
        // when stray continuation bytes follow it.
        if (!scalar || scalar->length != end - start || !is_white_space(scalar->value))
            break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

void trim_in_place(std::string& s) {
    const std::string_view t = trim(s);
    // Equal sizes mean nothing was trimmed, so the string is left as it is and no copy is made.
    if (t.size() == s.size())
        return;
    s = std::string(t);
}

namespace {

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = ascii_lower(c);
    return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    // Texts of different byte lengths are never equal; only A-Z pair with a-z, and every other
    // byte must match exactly.
    return std::ranges::equal(a, b,
                              [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::size_t count_scalar_values(std::string_view s) {
    std::size_t n = 0;
    // Each scalar of valid UTF-8 has exactly one non-continuation byte, which is why the input
    // must be valid.
    for (char c : s)
        n += is_continuation(static_cast<unsigned char>(c)) ? 0 : 1;
    return n;
}

std::string lower_case(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    // "" is the root locale: no language-specific tailoring.
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(s.data(), static_cast<int32_t>(s.size())),
                              sink, nullptr, status);
    // On an ICU failure the input comes back unchanged rather than partly lowered.
    if (U_FAILURE(status))
        return std::string(s);
    return out;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
    // Full mappings can change a text's length, so whole lowered strings are compared rather than
    // character by character.
    return lower_case(a) == lower_case(b);
}

}  // namespace veltrano::text
