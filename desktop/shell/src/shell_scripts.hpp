#pragma once

// The scripts the window's shell adds to every page at document start (the
// native-command bridge, the link opener, the dialog replacements, the drop
// guard), generated at build time with the digest of each text.

#include <span>
#include <string_view>

namespace veltrano {

struct ShellScript {
    std::string_view name;    // "ipc", "opener", "dialog", "drop"
    std::string_view source;  // the script's text
    std::string_view digest;  // "'sha256-…'" of the text
};

// In the order the shell injects them; the bridge comes first.
std::span<const ShellScript> shell_scripts();

}  // namespace veltrano
