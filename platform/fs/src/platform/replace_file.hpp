#pragma once

// Replaces a file as a whole: the bytes go into a new temporary file beside
// the target, are flushed to disk, and the temporary file is then renamed
// over the target. Readers see either the old file or the complete new one.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "expected.hpp"

namespace veltrano::platform {

// The steps of a replacement, in order, as named to the fault seam.
enum class ReplaceStep { create, write, flush, rename };

// Test seam: called before each step; a non-zero answer is taken as the
// errno with which that step fails. Production passes nothing.
using ReplaceFault = std::function<int(ReplaceStep)>;

// Writes `bytes` to `target` through the temporary file `temporary_name`
// (a plain file name, created new in the target's folder; an existing file
// of that name is never opened or removed). On any failure the temporary file
// is removed and an existing target is left untouched; the error names the
// failed step and the system's reason.
Result<void> replace_file(const std::filesystem::path& target, const std::string& temporary_name,
                          std::span<const std::byte> bytes, const ReplaceFault& fault = {});

// What the new file gets besides its bytes.
struct ReplaceOptions {
    unsigned mode = 0666;  // permission bits; narrowed by the umask unless `exact_mode`
    bool exact_mode = false;
    // The modification time, whole seconds since the epoch; none: the write's own.
    std::optional<std::int64_t> modified_seconds{};
    // Flush the file and its folder to disk. Without it the replacement is
    // still atomic for readers but may not survive a power loss: for files
    // that are rewritten all the time and worthless after a restart.
    bool flush = true;
};

// As above, with the new file's mode and modification time set before it
// takes the target's place.
Result<void> replace_file(const std::filesystem::path& target, const std::string& temporary_name,
                          std::span<const std::byte> bytes, const ReplaceOptions& options,
                          const ReplaceFault& fault = {});

}  // namespace veltrano::platform
