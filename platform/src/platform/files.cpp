#include "platform/files.hpp"

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veltrano::platform {

namespace {

std::error_code last_error() {
    return {errno, std::generic_category()};
}

}  // namespace

std::expected<FileDescriptor, std::error_code> open_or_create_file(
    const std::filesystem::path& path, FileMode mode) {
    FileDescriptor file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode));
    if (!file.valid())
        return std::unexpected(last_error());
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
    std::error_code ec;
    for (std::filesystem::path p = std::filesystem::absolute(folder, ec); !ec;
         p = p.parent_path()) {
        if (std::filesystem::exists(p, ec) || ec)
            break;
        missing.push_back(p);
        if (p == p.parent_path())
            break;
    }
    if (ec)
        return ec;
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), mode) != 0 && errno != EEXIST)
            return last_error();
        // mkdir's mode passes through the umask.
        if (auto narrowed = set_path_mode(*it, mode))
            return narrowed;
    }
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
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder, ec)))
        return ec ? ec : std::make_error_code(std::errc::not_a_directory);
    if (auto error = set_mode_here(folder, folder_mode))
        return error;
    // Directory links are not followed by the walk.
    std::filesystem::recursive_directory_iterator walk(folder, ec);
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
    if (ec && ec != std::errc::no_such_file_or_directory)
        return ec;
    return {};
}

bool write_probe(const std::filesystem::path& file, std::string_view content) {
    FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd.valid())
        return false;
    bool ok = true;
    std::size_t written = 0;
    while (ok && written < content.size()) {
        const ssize_t n = ::write(fd.get(), content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ok = false;
        else
            written += static_cast<std::size_t>(n);
    }
    if (ok && ::fsync(fd.get()) != 0)
        ok = false;
    if (!fd.close())
        ok = false;
    if (::unlink(file.c_str()) != 0)
        ok = false;
    return ok;
}

}  // namespace veltrano::platform
