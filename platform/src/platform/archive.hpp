#pragma once

// Unpacking an archive (zip, tar and the other formats libarchive reads)
// into a folder, refusing every entry that could land outside it.

#include <filesystem>
#include <string>

#include "expected.hpp"

namespace veltrano::platform {

// Unpacks `archive` into the existing folder `destination`: regular files
// and folders only, their permission bits kept without set-id bits or write
// access for others. An entry with an absolute name, a ".." component, a
// link of either kind or any other file type stops the unpacking with a
// sentence naming it; what was written before stays. Blocking.
Result<void> extract_archive(const std::filesystem::path& archive,
                             const std::filesystem::path& destination);

}  // namespace veltrano::platform
