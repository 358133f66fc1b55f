#pragma once

// JSON as OBS speaks it: the compact, key-sorted text sent to OBS and the
// forgiving look-ups used on its answers (a missing key or a value of the
// wrong type simply counts as absent).

#include <cstdint>
#include <string>
#include <string_view>

#include "obs/obs_net.hpp"

namespace veltrano {

// Compact JSON with every object's keys in ascending byte order. Finite
// floating-point numbers always carry a fraction or an exponent (1.0, never
// 1 or 1E0), so OBS reads them as floats; a non-finite one is written null.
std::string obs_json_text(const bjson::value& value);
void write_obs_json(std::string& out, const bjson::value& value);
void write_json_number(std::string& out, double value);

// The member `key` of `value`, or nullptr when `value` is not an object or
// lacks it.
const bjson::value* obs_member(const bjson::value& value, std::string_view key);
// The member as a text, or nullptr when it is missing or not a text.
const bjson::string* obs_text(const bjson::value& value, std::string_view key);
// The member as an array, or nullptr.
const bjson::array* obs_array(const bjson::value& value, std::string_view key);
// True only for the JSON boolean true.
bool obs_is_true(const bjson::value& value, std::string_view key);
// True when `value` is a JSON integer (no fraction, no exponent) equal to `n`.
bool obs_is_integer(const bjson::value* value, std::int64_t n);

}  // namespace veltrano
