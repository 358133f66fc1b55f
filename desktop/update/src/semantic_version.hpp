#pragma once

// Versions as the application and its update feed write them.

#include <optional>
#include <string>
#include <string_view>

namespace veltrano {

struct SemanticVersion {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned patch = 0;
    std::string pre_release;
    std::string build;
    bool operator==(const SemanticVersion&) const = default;
};
// Strict MAJOR.MINOR.PATCH[-pre][+build] without leading zeros.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

}  // namespace veltrano
