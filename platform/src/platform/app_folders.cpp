/*
 * Finds the per-user data folder from XDG_DATA_HOME or HOME, and the resource folder from where
 * the running executable lies.
 */
#include "platform/app_folders.hpp"

#include <cstdlib>

#include "expected.hpp"
#include "platform/os_error.hpp"

namespace veltrano::platform {

namespace {

// Null and relative values are unusable; an empty string fails too, its first character being the
// terminator.
bool usable(const char* value) {
    return value != nullptr && value[0] == '/';
}

}  // namespace

Result<std::filesystem::path> app_data_folder(std::string_view identifier,
                                              const char* xdg_data_home, const char* home) {
    if (usable(xdg_data_home))
        return std::filesystem::path(xdg_data_home) / identifier;
    // Reached when XDG_DATA_HOME is unset or relative: HOME "/home/u" gives
    // "/home/u/.local/share/<identifier>".
    if (usable(home))
        return std::filesystem::path(home) / ".local" / "share" / identifier;
    return Error{
        "Neither XDG_DATA_HOME nor HOME names an absolute folder for the application data."};
}

Result<std::filesystem::path> app_data_folder(std::string_view identifier) {
    return app_data_folder(identifier, std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
}

Result<std::filesystem::path> resource_folder() {
    std::error_code ec;
    // On Linux /proc/self/exe links to the running executable's path.
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return Error{"Cannot locate the application's executable: " + os_error_text(ec)};
    return executable.parent_path();
}

}  // namespace veltrano::platform
