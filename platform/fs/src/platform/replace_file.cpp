#include "platform/replace_file.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "expected.hpp"

namespace veltrano::platform {
namespace {

// Closes its descriptor when it goes out of scope.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now and answers close()'s result; 0 when nothing was open.
    int reset() { return fd_ >= 0 ? ::close(std::exchange(fd_, -1)) : 0; }

  private:
    int fd_;
};

std::string failure(const char* what, int error) {
    return fmt::format("{}: {}", what, std::strerror(error));
}

bool is_plain_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

int injected(const ReplaceFault& fault, ReplaceStep step) {
    return fault ? fault(step) : 0;
}

// Writes every byte; a write interrupted before it wrote anything is repeated.
// Answers 0 or the errno of the failure (EIO for a write that accepts nothing).
int write_all(int fd, std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return EIO;
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return 0;
}

}  // namespace

Result<void> replace_file(const std::filesystem::path& target, const std::string& temporary_name,
                          std::span<const std::byte> bytes, const ReplaceFault& fault) {
    return replace_file(target, temporary_name, bytes, ReplaceOptions{}, fault);
}

Result<void> replace_file(const std::filesystem::path& target, const std::string& temporary_name,
                          std::span<const std::byte> bytes, const ReplaceOptions& options,
                          const ReplaceFault& fault) {
    const std::string name = target.filename().string();
    if (!is_plain_name(name))
        return Error{"the target names no file"};
    if (!is_plain_name(temporary_name) || temporary_name == name) {
        return Error{"the temporary file name is not a plain file name"};
    }
    const std::filesystem::path folder_path =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");

    // Every later step works relative to this descriptor, so the temporary file
    // and the target stay in one folder even if its path is renamed meanwhile.
    Fd folder(::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid())
        return Error{failure("could not open the folder", errno)};

    if (const int error = injected(fault, ReplaceStep::create)) {
        return Error{failure("could not create the temporary file", error)};
    }
    Fd file(::openat(folder.get(), temporary_name.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     static_cast<mode_t>(options.mode & 07777)));
    // Nothing was created, so nothing is removed: the name may be another's file.
    if (!file.valid())
        return Error{failure("could not create the temporary file", errno)};

    // From here on the temporary file is ours; every failure removes it.
    const auto abandon = [&](const char* what, int error) -> Error<> {
        file.reset();
        ::unlinkat(folder.get(), temporary_name.c_str(), 0);
        return Error{failure(what, error)};
    };

    int error = injected(fault, ReplaceStep::write);
    if (error == 0)
        error = write_all(file.get(), bytes);
    if (error == 0 && options.exact_mode &&
        ::fchmod(file.get(), static_cast<mode_t>(options.mode & 07777)) != 0)
        error = errno;
    if (error == 0 && options.modified_seconds) {
        const timespec times[2]{{0, UTIME_OMIT}, {*options.modified_seconds, 0}};
        if (::futimens(file.get(), times) != 0)
            error = errno;
    }
    if (error != 0)
        return abandon("could not write the temporary file", error);

    if (options.flush) {
        error = injected(fault, ReplaceStep::flush);
        if (error == 0 && ::fsync(file.get()) != 0)
            error = errno;
    }
    // A failed close can report a delayed write error: it fails the save too.
    if (error == 0 && file.reset() != 0)
        error = errno;
    if (error != 0)
        return abandon("could not flush the temporary file", error);

    error = injected(fault, ReplaceStep::rename);
    if (error == 0 &&
        ::renameat(folder.get(), temporary_name.c_str(), folder.get(), name.c_str()) != 0) {
        error = errno;
    }
    if (error != 0)
        return abandon("could not move the temporary file over the target", error);

    // Makes the new directory entry itself survive a power loss. The file is
    // already in place and complete, so a folder that cannot be flushed (some
    // file systems refuse fsync on folders) does not undo the save.
    if (options.flush)
        (void)::fsync(folder.get());
    return {};
}

}  // namespace veltrano::platform
