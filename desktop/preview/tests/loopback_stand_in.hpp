#pragma once

// LoopbackStandIn-ins for what the video loopback setup asks of the system: the
// kernel's module list, modinfo and pkexec, as small scripts that answer as
// the real programs do and note how they were run.

#include <filesystem>
#include <string>
#include <string_view>

#include "preview_registrar.hpp"
#include "temp_folder.hpp"

namespace veltrano::test_support {

inline constexpr std::string_view loaded_line = "v4l2loopback 49152 0 - Live 0x0000000000000000\n";
inline constexpr std::string_view other_modules =
    "videodev 290816 1 v4l2loopback, Live 0x0\n"
    "v4l2loopback_dc 40960 0 - Live 0x0\n";

// A stand-in system in a folder of its own: the module list (not loaded),
// a modinfo that knows the module, and a pkexec that loads it.
class LoopbackStandIn {
  public:
    LoopbackStandIn() {
        system.modules = folder / "modules";
        system.modinfo = folder / "modinfo";
        system.pkexec = folder / "pkexec";
        system.modprobe = "/usr/sbin/modprobe";
        system.kernel_release = "6.1.0-18-amd64";
        write_text(system.modules, other_modules);
        program(system.modinfo, "exit 0");
        // Notes its arguments, then "loads" the module into the list.
        program(system.pkexec, "echo \"$@\" > '" + (folder / "pkexec-ran").string() + "'\necho '" +
                                   std::string(loaded_line) + "' >> '" + system.modules.string() +
                                   "'");
    }

    void program(const std::filesystem::path& path, const std::string& body) {
        write_text(path, "#!/bin/sh\n" + body + "\n");
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }
    // A pkexec that notes it ran, then does `then` (and loads nothing).
    void pkexec_then(const std::string& then) {
        program(system.pkexec, "touch '" + (folder / "pkexec-ran").string() + "'\n" + then);
    }
    bool pkexec_ran() const { return std::filesystem::exists(folder / "pkexec-ran"); }
    std::string pkexec_arguments() const { return read_text(folder / "pkexec-ran"); }

    TempFolder folder{"veltrano-loopback-test"};
    VideoLoopbackSystem system;
};

}  // namespace veltrano::test_support
