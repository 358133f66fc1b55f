#include "platform/kernel_modules.hpp"

#include <fstream>

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace veltrano::platform {

bool kernel_module_loaded(std::string_view name, const std::filesystem::path& modules) {
    std::ifstream list(modules);
    std::string line;
    while (std::getline(list, line)) {
        // The name is the first field; a module whose name only begins
        // with `name` (v4l2loopback_dc) is another module.
        const std::string_view entry = std::string_view(line).substr(0, line.find(' '));
        if (entry == name)
            return true;
    }
    return false;
}

std::string kernel_release() {
    utsname names{};
    if (::uname(&names) != 0)
        return {};
    return names.release;
}

bool executable_file(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

}  // namespace veltrano::platform
