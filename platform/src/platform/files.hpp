#pragma once

// Files and folders whose permission bits must not depend on the umask, and
// the probe that tells whether a folder takes writes. Failures come back as
// the system's error code; callers turn them into their own sentences.

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/file_descriptor.hpp"

namespace veltrano::platform {

// Permission bits, as in 0600.
using FileMode = unsigned;

// Opens `path` read-write, creating it with `mode` when it is missing. An
// existing file keeps its mode: narrow it with `set_file_mode`.
std::expected<FileDescriptor, std::error_code> open_or_create_file(
    const std::filesystem::path& path, FileMode mode);

// Sets the mode of an open file to exactly `mode`.
std::error_code set_file_mode(const FileDescriptor& file, FileMode mode);

// Sets the mode of `path` to exactly `mode`; a missing path gives
// std::errc::no_such_file_or_directory.
std::error_code set_path_mode(const std::filesystem::path& path, FileMode mode);

// Creates `folder` and every missing parent with `mode`, and sets an existing
// `folder` to `mode` too; parents that already existed are left as they are.
// A file in the way gives std::errc::not_a_directory.
std::error_code create_folders(const std::filesystem::path& folder, FileMode mode);

// Sets `folder` and every folder below it to `folder_mode`, and every
// regular file below it to `file_mode`. Links are neither followed nor
// changed, other kinds of file are left alone, and an entry that vanishes
// meanwhile is passed over. A missing `folder` gives
// std::errc::no_such_file_or_directory.
std::error_code narrow_tree(const std::filesystem::path& folder, FileMode folder_mode,
                            FileMode file_mode);

// Creates `file` (which must not exist), writes `content`, flushes it to the
// disk, closes and removes it: true when every step succeeded. Blocking.
bool write_probe(const std::filesystem::path& file, std::string_view content);

}  // namespace veltrano::platform
