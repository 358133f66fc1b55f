/*
 * Reads one environment variable into an owned copy, so the result does not depend on later
 * environment changes.
 */
#include "platform/environment.hpp"

#include <cstdlib>

namespace veltrano::platform {

std::optional<std::string> environment_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

}  // namespace veltrano::platform
