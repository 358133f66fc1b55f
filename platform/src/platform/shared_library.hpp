#pragma once

// Whether shared libraries resolve on this system, checked by loading them
// into this process (they stay mapped, unused).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "expected.hpp"

namespace veltrano::platform {

// Loads each of `libraries` (names as the dynamic linker looks them up,
// "libobs.so.0"), then calls `version_function` of the first one, a C
// function without arguments that returns a 32-bit version. Fails with the dynamic linker's message
// for the first library or symbol that does not resolve.
Result<std::uint32_t> shared_library_version(std::span<const std::string_view> libraries,
                                             std::string_view version_function);

}  // namespace veltrano::platform
