/*
 * Wraps POSIX file and folder calls so that a failure comes back as the errno of the call that
 * failed, either plain or inside a Result. Each descriptor opened here is close-on-exec. Modes
 * given to open and mkdir pass through the umask, so create_folders and narrow_tree follow up with
 * chmod-style calls that set the bits exactly. A created file that needs an exact mode must go
 * through set_file_mode afterwards. read_file is built from open_file_for_reading and read_some,
 * and write_probe from write_all and flush_file.
 */
#include "platform/files.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "expected.hpp"

namespace veltrano::platform {

namespace {

// Reads errno, so it must run straight after the failing call, before anything else can overwrite
// it.
std::error_code last_error() {
    return {errno, std::generic_category()};
}

}  // namespace

Result<FileDescriptor, std::error_code> open_or_create_file(const std::filesystem::path& path,
                                                            FileMode mode) {
    // The mode applies only when the file is created, and the umask still narrows it; an existing
    // file is opened as it is.
    FileDescriptor file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode));
    if (!file.valid())
        return Error{last_error()};
    return file;
}

std::error_code set_file_mode(const FileDescriptor& file, FileMode mode) {
    if (::fchmod(file.get(), mode) != 0)
        return last_error();
    return {};
}

std::error_code set_path_mode(const std::filesystem::path& path, FileMode mode) {
    if (::chmod(path.c_str(), mode) != 0)
        return last_error();
    return {};
}

std::error_code create_folders(const std::filesystem::path& folder, FileMode mode) {
    if (folder.empty())
        return std::make_error_code(std::errc::no_such_file_or_directory);
    // Walk down from the first missing ancestor so that every folder made
    // here gets the mode too, not only the last one.
    std::vector<std::filesystem::path> missing;
    // The path is made absolute first so that the upward walk ends at the root. For example, with
    // /a/b/c asked for and only /a present, the loop collects /a/b/c and then /a/b, and stops at
    // /a.
    std::error_code ec;
    for (std::filesystem::path p = std::filesystem::absolute(folder, ec); !ec;
         p = p.parent_path()) {
        if (std::filesystem::exists(p, ec) || ec)
            break;
        missing.push_back(p);
        // The root is its own parent, so this ends the walk there.
        if (p == p.parent_path())
            break;
    }
    if (ec)
        return ec;
    // Parents are made before their children, so each mkdir finds its parent in place. EEXIST is
    // accepted: a folder that appeared after the existence check counts as made.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), mode) != 0 && errno != EEXIST)
            return last_error();
        // mkdir's mode passes through the umask.
        if (auto narrowed = set_path_mode(*it, mode))
            return narrowed;
    }
    // This also catches a file standing at `folder`, which the walk counted as existing.
    if (!std::filesystem::is_directory(folder, ec))
        return ec ? ec : std::make_error_code(std::errc::not_a_directory);
    // An existing folder may be wider.
    return set_path_mode(folder, mode);
}

namespace {

// chmod without following a link; an entry gone meanwhile is no failure.
std::error_code set_mode_here(const std::filesystem::path& path, FileMode mode) {
    if (::fchmodat(AT_FDCWD, path.c_str(), mode, AT_SYMLINK_NOFOLLOW) != 0 && errno != ENOENT)
        return last_error();
    return {};
}

}  // namespace

std::error_code narrow_tree(const std::filesystem::path& folder, FileMode folder_mode,
                            FileMode file_mode) {
    std::error_code ec;
    // symlink_status is used rather than status, so a link to a folder is refused here instead of
    // being followed.
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder, ec)))
        return ec ? ec : std::make_error_code(std::errc::not_a_directory);
    if (auto error = set_mode_here(folder, folder_mode))
        return error;
    // Directory links are not followed by the walk.
    std::filesystem::recursive_directory_iterator walk(folder, ec);
    // increment(ec) is used instead of ++, so a failing step ends the loop with ec set instead of
    // throwing.
    for (; !ec && walk != std::filesystem::recursive_directory_iterator(); walk.increment(ec)) {
        std::error_code status_ec;
        const auto status = walk->symlink_status(status_ec);
        if (status_ec)
            continue;
        std::error_code error;
        if (std::filesystem::is_directory(status))
            error = set_mode_here(walk->path(), folder_mode);
        else if (std::filesystem::is_regular_file(status))
            error = set_mode_here(walk->path(), file_mode);
        if (error)
            return error;
    }
    // An entry that vanished during the walk can end it with no_such_file_or_directory. That is
    // not reported, matching set_mode_here, which ignores ENOENT.
    if (ec && ec != std::errc::no_such_file_or_directory)
        return ec;
    return {};
}

Result<FileDescriptor, std::error_code> open_file_for_reading(const std::filesystem::path& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid())
        return Error{last_error()};
    return file;
}

Result<std::size_t, std::error_code> read_some(const FileDescriptor& file, std::span<char> buffer) {
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
        if (got >= 0)
            return static_cast<std::size_t>(got);
        if (errno != EINTR)
            return Error{last_error()};
    }
}

Result<std::string, std::error_code> read_file(const std::filesystem::path& path,
                                               std::size_t limit) {
    auto file = open_file_for_reading(path);
    if (!file)
        return Error{file.error()};
    std::string bytes;
    std::array<char, 16384> buffer{};
    for (;;) {
        auto got = read_some(*file, buffer);
        if (!got)
            return Error{got.error()};
        if (*got == 0)
            return bytes;
        bytes.append(buffer.data(), *got);
        // The size is checked after each append. A file of exactly `limit` bytes is accepted,
        // while with limit 10 a 20-byte file fails on its first read.
        if (bytes.size() > limit)
            return Error{std::make_error_code(std::errc::file_too_large)};
    }
}

Result<FileDescriptor, std::error_code> create_file(const std::filesystem::path& path,
                                                    FileMode mode, ExistingFile existing) {
    // O_NOFOLLOW makes open fail when the last path element is a link. refuse adds O_EXCL, which
    // fails on any existing entry. truncate adds O_TRUNC, which empties an existing file; that
    // file keeps its old mode.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW |
                      (existing == ExistingFile::refuse ? O_EXCL : O_TRUNC);
    FileDescriptor file(::open(path.c_str(), flags, mode));
    if (!file.valid())
        return Error{last_error()};
    return file;
}

std::error_code write_all(const FileDescriptor& file, std::string_view bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        // After a short write the loop resumes from `written`: of 10 bytes, if 4 go through, the
        // next call writes the remaining 6.
        const ssize_t n = ::write(file.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return last_error();
        if (n == 0)
            return std::make_error_code(std::errc::io_error);
        written += static_cast<std::size_t>(n);
    }
    return {};
}

std::error_code flush_file(const FileDescriptor& file) {
    if (::fsync(file.get()) != 0)
        return last_error();
    return {};
}

Result<std::filesystem::path, std::error_code> create_private_folder(
    const std::filesystem::path& parent, std::string_view prefix) {
    // mkdtemp replaces the trailing six X's in place and creates the folder with mode 0700, so the
    // returned path holds the actual name.
    std::string folder = (parent / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(folder.data()) == nullptr)
        return Error{last_error()};
    return std::filesystem::path(folder);
}

bool write_probe(const std::filesystem::path& file, std::string_view content) {
    // O_EXCL means an existing file is never overwritten or removed; the probe just returns false.
    FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd.valid())
        return false;
    // Once a step fails, ok stays false, yet close and unlink still run so that the probe file
    // does not remain.
    bool ok = !write_all(fd, content);
    if (ok && flush_file(fd))
        ok = false;
    if (!fd.close())
        ok = false;
    if (::unlink(file.c_str()) != 0)
        ok = false;
    return ok;
}

}  // namespace veltrano::platform
