#pragma once

// Files and folders whose permission bits must not depend on the umask, and
// the probe that tells whether a folder takes writes. Failures come back as
// the system's error code; callers turn them into their own sentences.

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "expected.hpp"
#include "platform/file_descriptor.hpp"

namespace veltrano::platform {

// Permission bits, as in 0600.
using FileMode = unsigned;

// Opens `path` read-write, creating it with `mode` when it is missing. An
// existing file keeps its mode: narrow it with `set_file_mode`.
Result<FileDescriptor, std::error_code> open_or_create_file(const std::filesystem::path& path,
                                                            FileMode mode);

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

// Opens `path` read-only.
Result<FileDescriptor, std::error_code> open_file_for_reading(const std::filesystem::path& path);

// Reads the next bytes of `file` into `buffer`: how many, 0 at the end. An
// interrupted read is retried.
Result<std::size_t, std::error_code> read_some(const FileDescriptor& file, std::span<char> buffer);

// The whole content of `path`; std::errc::file_too_large once it passes
// `limit` bytes.
Result<std::string, std::error_code> read_file(const std::filesystem::path& path,
                                               std::size_t limit);

// What `create_file` does with a file already at its path.
enum class ExistingFile { truncate, refuse };

// Opens `path` write-only, creating it with `mode` (narrowed by the umask).
// A link at `path` is never followed.
Result<FileDescriptor, std::error_code> create_file(const std::filesystem::path& path,
                                                    FileMode mode, ExistingFile existing);

// Writes every byte of `bytes` to `file`, going on after interrupted and
// short writes; a write that takes nothing gives std::errc::io_error.
std::error_code write_all(const FileDescriptor& file, std::string_view bytes);

// Flushes what was written to `file` to the disk.
std::error_code flush_file(const FileDescriptor& file);

// Creates a new folder only its owner can enter (0700) in `parent`, named
// `prefix` and six random characters.
Result<std::filesystem::path, std::error_code> create_private_folder(
    const std::filesystem::path& parent, std::string_view prefix);

// Creates `file` (which must not exist), writes `content`, flushes it to the
// disk, closes and removes it: true when every step succeeded. Blocking.
bool write_probe(const std::filesystem::path& file, std::string_view content);

}  // namespace veltrano::platform
