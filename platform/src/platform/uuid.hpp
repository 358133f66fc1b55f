#pragma once

// Random UUIDs from the kernel's random source.

#include <string>
#include <system_error>

#include "expected.hpp"

namespace veltrano::platform {

// A new random version-4 UUID text, 36 lower-case characters with hyphens.
// Fails only when the random source fails, and then no text is made up: the
// texts serve as access tokens.
Result<std::string, std::error_code> random_uuid();

}  // namespace veltrano::platform
