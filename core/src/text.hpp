#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace veltrano::text {

// True for the 25 code points with the Unicode White_Space property.
bool is_white_space(char32_t c);

// `s` without White_Space characters at either end. `s` must be valid UTF-8.
std::string_view trim(std::string_view s);

// Replaces `s` by its trimmed text.
void trim_in_place(std::string& s);

// Number of Unicode scalar values in valid UTF-8 text.
std::size_t count_scalar_values(std::string_view s);

// The full Unicode lower-case mapping of the whole text, in the root locale
// (never the process's own locale, which may be Turkish or Lithuanian).
std::string lower_case(std::string_view s);

// Two names are the same ignoring case when their full lower-case mappings are equal.
bool same_ignoring_case(std::string_view a, std::string_view b);

}  // namespace veltrano::text
