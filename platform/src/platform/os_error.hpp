#pragma once

// The system's own words for a failed call, as users see them.

#include <string>
#include <system_error>

namespace veltrano::platform {

// "{the system's message} (os error {number})", e.g. "Permission denied (os
// error 13)".
std::string os_error_text(const std::error_code& error);

// The same for the calling thread's errno.
std::string last_os_error_text();

// The calling thread's errno as an error code.
std::error_code last_os_error();

}  // namespace veltrano::platform
