/*
 * Turns error codes into text for users and captures errno in the generic category;
 * last_os_error_text must directly follow the failing call.
 */
#include "platform/os_error.hpp"

#include <cerrno>

namespace veltrano::platform {

std::string os_error_text(const std::error_code& error) {
    return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

std::string last_os_error_text() {
    return os_error_text(last_os_error());
}

std::error_code last_os_error() {
    return {errno, std::generic_category()};
}

}  // namespace veltrano::platform
