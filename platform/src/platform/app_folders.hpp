#pragma once

// The per-user folders of the application: the data folder stands where the
// system keeps each user's application data ($XDG_DATA_HOME, else
// ~/.local/share), joined with the application identifier.

#include <filesystem>
#include <string>
#include <string_view>

#include "expected.hpp"

namespace veltrano::platform {

// The application data folder for `identifier`, from the given environment
// values (each null when unset). Relative values do not count, as the XDG
// base directory rules say.
Result<std::filesystem::path> app_data_folder(std::string_view identifier,
                                              const char* xdg_data_home, const char* home);

// The same from this process's environment.
Result<std::filesystem::path> app_data_folder(std::string_view identifier);

// The folder that holds this process's executable: the application's
// resources are shipped beside it.
Result<std::filesystem::path> resource_folder();

}  // namespace veltrano::platform
