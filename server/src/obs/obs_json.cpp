/*
 * Turns Boost.JSON values into the compact text sent to OBS, and reads members out of OBS's
 * answers without failing on unexpected shapes. write_obs_json recurses through arrays and
 * objects. It writes integers with to_chars and doubles through write_json_number, and it sorts
 * each object's members by key before writing them, so equal values always produce the same text.
 * The look-up helpers all start from obs_member, which gives nullptr for a non-object or a missing
 * key. obs_text, obs_array and obs_is_true then narrow that result to one type, and a type
 * mismatch counts the same as a missing key.
 */
#include "obs/obs_json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "json/writer.hpp"

namespace veltrano {

void write_json_number(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // Shortest text that reads back to the same double.
    const std::string text = fmt::format("{}", value);
    out += text;
    // A double that prints as an integer gets ".0" appended: 3.0 prints as "3" and is written
    // "3.0", while 0.5 stays "0.5".
    if (text.find_first_of(".eE") == std::string::npos)
        out += ".0";
}

void write_obs_json(std::string& out, const bjson::value& value) {
    switch (value.kind()) {
        case bjson::kind::null:
            out += "null";
            return;
        case bjson::kind::bool_:
            out += value.get_bool() ? "true" : "false";
            return;
        case bjson::kind::int64: {
            // Twenty-four bytes hold the longest 64-bit integer text: 20 digits for the largest
            // uint64, or a minus sign and 19 digits for the smallest int64. So to_chars always
            // fits here.
            char buffer[24];
            auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value.get_int64());
            out.append(buffer, end);
            return;
        }
        case bjson::kind::uint64: {
            char buffer[24];
            auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value.get_uint64());
            out.append(buffer, end);
            return;
        }
        case bjson::kind::double_:
            write_json_number(out, value.get_double());
            return;
        case bjson::kind::string:
            json::write_string(out, std::string_view(value.get_string()));
            return;
        case bjson::kind::array: {
            out += '[';
            bool first = true;
            for (const auto& element : value.get_array()) {
                if (!first)
                    out += ',';
                first = false;
                write_obs_json(out, element);
            }
            out += ']';
            return;
        }
        case bjson::kind::object: {
            // The members are sorted through pointers, so the object itself is left in its own
            // order and no key or value is copied.
            std::vector<const bjson::key_value_pair*> members;
            members.reserve(value.get_object().size());
            for (const auto& member : value.get_object())
                members.push_back(&member);
            // string_view compares as unsigned bytes: ascending byte order.
            std::sort(members.begin(), members.end(),
                      [](const auto* a, const auto* b) { return a->key() < b->key(); });
            out += '{';
            bool first = true;
            for (const auto* member : members) {
                if (!first)
                    out += ',';
                first = false;
                json::write_string(out, member->key());
                out += ':';
                write_obs_json(out, member->value());
            }
            out += '}';
            return;
        }
    }
}

std::string obs_json_text(const bjson::value& value) {
    std::string out;
    write_obs_json(out, value);
    return out;
}

const bjson::value* obs_member(const bjson::value& value, std::string_view key) {
    const auto* object = value.if_object();
    if (object == nullptr)
        return nullptr;
    return object->if_contains(key);
}

const bjson::string* obs_text(const bjson::value& value, std::string_view key) {
    const auto* member = obs_member(value, key);
    return member == nullptr ? nullptr : member->if_string();
}

const bjson::array* obs_array(const bjson::value& value, std::string_view key) {
    const auto* member = obs_member(value, key);
    return member == nullptr ? nullptr : member->if_array();
}

bool obs_is_true(const bjson::value& value, std::string_view key) {
    const auto* member = obs_member(value, key);
    return member != nullptr && member->is_bool() && member->get_bool();
}

// An int64 is compared directly. A uint64 can match only a non-negative n, so a negative n never
// equals a huge unsigned value after conversion. Doubles never match, even 5.0.
bool obs_is_integer(const bjson::value* value, std::int64_t n) {
    if (value == nullptr)
        return false;
    if (value->is_int64())
        return value->get_int64() == n;
    if (value->is_uint64())
        return n >= 0 && value->get_uint64() == static_cast<std::uint64_t>(n);
    return false;
}

}  // namespace veltrano
