#pragma once

// The program's environment.

#include <optional>
#include <string>

namespace veltrano::platform {

// The value of the environment variable `name`; none when it is not set.
std::optional<std::string> environment_variable(const char* name);

}  // namespace veltrano::platform
