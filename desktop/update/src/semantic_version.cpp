/*
 * Parses a strict MAJOR.MINOR.PATCH[-pre][+build] string into a SemanticVersion, answering nothing
 * on any malformed input. It cuts off the build suffix first, then the pre-release suffix, then
 * reads the three numbers left to right.
 */
#include "semantic_version.hpp"

#include <charconv>

namespace veltrano {
namespace {

// Accepts only a non-empty run of ASCII digits with no leading zero, so "0" and "10" pass but "01"
// and "" fail.
bool is_number(std::string_view text) {
    return !text.empty() && (text == "0" || text[0] != '0') &&
           text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
    SemanticVersion version;
    // The '+' split comes before the '-' split, so a dash inside the build stays there:
    // "1.0.0-rc+b-5" gives build "b-5" and pre-release "rc".
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        version.build = text.substr(plus + 1);
        if (version.build.empty())
            return std::nullopt;
        text = text.substr(0, plus);
    }
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        version.pre_release = text.substr(dash + 1);
        if (version.pre_release.empty())
            return std::nullopt;
        text = text.substr(0, dash);
    }
    unsigned* parts[] = {&version.major, &version.minor, &version.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto dot = text.find('.');
        const std::string_view part = i < 2 ? text.substr(0, dot) : text;
        if ((i < 2 && dot == std::string_view::npos) || !is_number(part))
            return std::nullopt;
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), *parts[i]);
        if (ec != std::errc{} || end != part.data() + part.size())
            return std::nullopt;
        if (i < 2)
            text = text.substr(dot + 1);
    }
    return version;
}

}  // namespace veltrano
