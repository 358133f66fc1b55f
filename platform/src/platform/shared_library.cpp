#include "platform/shared_library.hpp"

#include <memory>
#include <vector>

#include <dlfcn.h>

#include "expected.hpp"

namespace veltrano::platform {

namespace {

struct Unload {
    void operator()(void* handle) const { ::dlclose(handle); }
};
using Library = std::unique_ptr<void, Unload>;

std::string linker_error(std::string_view fallback) {
    const char* text = ::dlerror();
    return text != nullptr ? std::string(text) : std::string(fallback);
}

}  // namespace

Result<std::uint32_t> shared_library_version(std::span<const std::string_view> libraries,
                                             std::string_view version_function) {
    if (libraries.empty())
        return Error{"no library to check"};
    std::vector<Library> loaded;
    for (const std::string_view name : libraries) {
        const std::string text(name);
        // Lazy and local: nothing of the library is bound into this process.
        // Kept mapped after the close: the libraries' own start-up code keeps
        // memory that an unmapped library would leave behind unreachable, and
        // a later check then costs nothing.
        Library library(::dlopen(text.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE));
        if (!library)
            return Error{linker_error(text + ": cannot be loaded")};
        loaded.push_back(std::move(library));
    }
    const std::string symbol(version_function);
    ::dlerror();
    void* address = ::dlsym(loaded.front().get(), symbol.c_str());
    if (address == nullptr)
        return Error{linker_error(symbol + ": not found")};
    using VersionFunction = std::uint32_t (*)();
    return reinterpret_cast<VersionFunction>(address)();
}

}  // namespace veltrano::platform
