/*
 * Unpacks an archive with a libarchive read handle feeding a disk-writer handle, both freed by
 * unique_ptr deleters on every return. Each header is checked before anything is written: a
 * relative name without "..", a plain file or folder that is not a hard link, and narrowed
 * permissions. The name is then made absolute under the destination, header and data are written,
 * and the first error stops the loop with libarchive's message.
 */
#include "platform/archive.hpp"

#include <memory>
#include <string_view>

#include <archive.h>
#include <archive_entry.h>

#include "expected.hpp"

namespace veltrano::platform {

namespace {

struct ReadCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteCloser {
    void operator()(archive* a) const { archive_write_free(a); }
};

std::string error_of(archive* a, std::string_view fallback) {
    const char* text = archive_error_string(a);
    return text != nullptr ? std::string(text) : std::string(fallback);
}

// Relative, without "..": the only names that stay inside the destination.
bool is_contained_name(std::string_view name) {
    if (name.empty() || name.front() == '/')
        return false;
    while (!name.empty()) {
        const auto slash = name.find('/');
        const std::string_view part = name.substr(0, slash);
        if (part == "..")
            return false;
        if (slash == std::string_view::npos)
            break;
        name.remove_prefix(slash + 1);
    }
    return true;
}

Result<void> copy_data(archive* in, archive* out) {
    for (;;) {
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        const int read = archive_read_data_block(in, &block, &size, &offset);
        if (read == ARCHIVE_EOF)
            return {};
        // Only codes below ARCHIVE_WARN are failures; a warning lets copying go on.
        if (read < ARCHIVE_WARN)
            return Error{error_of(in, "cannot read the archive")};
        // The block's offset is passed along so each block lands at its place in the file.
        if (archive_write_data_block(out, block, size, offset) < ARCHIVE_WARN)
            return Error{error_of(out, "cannot write an unpacked file")};
    }
}

}  // namespace

Result<void> extract_archive(const std::filesystem::path& archive_path,
                             const std::filesystem::path& destination) {
    std::unique_ptr<archive, ReadCloser> in(archive_read_new());
    std::unique_ptr<archive, WriteCloser> out(archive_write_disk_new());
    if (!in || !out)
        return Error{"cannot start unpacking: out of memory"};
    archive_read_support_format_all(in.get());
    archive_read_support_filter_all(in.get());
    // Names are checked below and made absolute under the destination, so the
    // absolute-path guard cannot apply; the others still watch each entry.
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_NO_OVERWRITE |
                                                  ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                  ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    if (archive_read_open_filename(in.get(), archive_path.c_str(), 65536) != ARCHIVE_OK)
        return Error{error_of(in.get(), "cannot open the archive")};

    for (;;) {
        archive_entry* entry = nullptr;
        const int header = archive_read_next_header(in.get(), &entry);
        if (header == ARCHIVE_EOF)
            break;
        if (header < ARCHIVE_WARN)
            return Error{error_of(in.get(), "cannot read the archive")};
        const char* raw_name = archive_entry_pathname(entry);
        const std::string name = raw_name != nullptr ? raw_name : "";
        if (!is_contained_name(name))
            return Error{"refused archive entry outside the folder: " + name};
        const auto type = archive_entry_filetype(entry);
        // A hard link can report a regular file type, so archive_entry_hardlink is tested apart
        // from the type.
        if (archive_entry_hardlink(entry) != nullptr || (type != AE_IFREG && type != AE_IFDIR))
            return Error{"refused archive entry that is not a file or folder: " + name};
        const unsigned owner = type == AE_IFDIR ? 0700 : 0600;
        // Masking with 0755 drops set-id, sticky and group or other write bits, then the owner
        // gets full access: 04777 becomes 0755, and a folder stored as 0500 becomes 0700 so its
        // contents can be written.
        archive_entry_set_perm(entry, (archive_entry_perm(entry) & 0755) | owner);
        const std::string target = (destination / name).string();
        // The header now holds the full path under destination, so the disk writer creates the
        // entry there.
        archive_entry_copy_pathname(entry, target.c_str());
        if (archive_write_header(out.get(), entry) < ARCHIVE_WARN)
            return Error{error_of(out.get(), "cannot create an unpacked file")};
        // Folders carry no data, yet archive_write_finish_entry still runs for them.
        if (type == AE_IFREG) {
            if (auto copied = copy_data(in.get(), out.get()); !copied)
                return copied;
        }
        if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN)
            return Error{error_of(out.get(), "cannot finish an unpacked file")};
    }
    // Closing the writer completes work it deferred, such as final folder permissions, so its
    // failure is reported.
    if (archive_write_close(out.get()) != ARCHIVE_OK)
        return Error{error_of(out.get(), "cannot finish unpacking")};
    return {};
}

}  // namespace veltrano::platform
