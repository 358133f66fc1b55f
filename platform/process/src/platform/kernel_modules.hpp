#pragma once

// The kernel's modules as a program without administrator rights sees them:
// which are loaded, and the release of the running kernel that a module
// package has to be built for.

#include <filesystem>
#include <string>
#include <string_view>

namespace veltrano::platform {

// Whether `modules` (the kernel's /proc/modules: one loaded module a line,
// its name first) lists the module `name`. A list that cannot be read counts
// as nothing loaded.
bool kernel_module_loaded(std::string_view name,
                          const std::filesystem::path& modules = "/proc/modules");

// The running kernel's release ("6.1.0-18-amd64"); empty when unknown.
std::string kernel_release();

// Whether `path` names a regular file that this process may execute.
bool executable_file(const std::filesystem::path& path);

}  // namespace veltrano::platform
