#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace veltrano::text {

// True for the 25 code points with the Unicode White_Space property.
bool is_white_space(char32_t c);

// ---- UTF-8 -----------------------------------------------------------------
// The one decoder of the code base. It is strict: overlong forms, surrogates,
// values past U+10FFFF and cut-off sequences are all ill-formed.

// One decoded scalar value and the number of bytes it took.
struct Scalar {
    char32_t value = 0;
    std::size_t length = 0;
};

// The scalar value at the start of `s`; none when `s` is empty or starts
// with an ill-formed sequence.
std::optional<Scalar> decode_scalar(std::string_view s);

// Whether all of `s` is well-formed UTF-8.
bool is_valid_utf8(std::string_view s);

// Calls `f(char32_t)` on each scalar value of `s` in order until it returns
// false. False when an ill-formed sequence comes before `f` has stopped.
template <class F>
bool for_each_scalar(std::string_view s, F&& f) {
    while (!s.empty()) {
        const auto scalar = decode_scalar(s);
        if (!scalar)
            return false;
        if (!f(scalar->value))
            return true;
        s.remove_prefix(scalar->length);
    }
    return true;
}

// Whether `s` holds a White_Space character; ill-formed text is read up to
// its first ill-formed sequence.
bool holds_white_space(std::string_view s);

// ---- names and searches ------------------------------------------------------

// `s` without White_Space characters at either end. `s` must be valid UTF-8.
std::string_view trim(std::string_view s);

// Replaces `s` by its trimmed text.
void trim_in_place(std::string& s);

// `s` with the ASCII letters A-Z lowered and every other byte as it is: for
// the names that protocols and settings files compare without regard to
// ASCII case (never a locale's mapping).
std::string ascii_lower(std::string_view s);

// Whether `a` and `b` are equal once their ASCII letters are lowered.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// Number of Unicode scalar values in valid UTF-8 text.
std::size_t count_scalar_values(std::string_view s);

// The full Unicode lower-case mapping of the whole text, in the root locale
// (never the process's own locale, which may be Turkish or Lithuanian).
std::string lower_case(std::string_view s);

// Two names are the same ignoring case when their full lower-case mappings are equal.
bool same_ignoring_case(std::string_view a, std::string_view b);

}  // namespace veltrano::text
