/*
 * Builds small zip and tar archives with libarchive in temporary folders and runs extract_archive
 * on them. Contents and modes must come through, with 0666 turned into 0644 and 04755 into 0755.
 * Entries that would land outside the destination, and link entries, must be refused with an exact
 * message. Input that is not an archive, or a missing file, must fail.
 */
#include "platform/archive.hpp"

#include <string>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include "temp_folder.hpp"

namespace veltrano::platform {
namespace {

namespace fs = std::filesystem;

using test_support::mode_of;
using test_support::read_text;

// The defaults describe an empty regular file with mode 0644. `hardlink` names an earlier entry
// that this one links to.
struct Entry {
    std::string name;
    unsigned type = AE_IFREG;
    unsigned mode = 0644;
    std::string content{};
    std::string link{};  // symbolic link target
    std::string hardlink{};
};

// Writes `entries` as an archive of `format` (ARCHIVE_FORMAT_ZIP, ...).
void write_archive(const fs::path& path, const std::vector<Entry>& entries,
                   int format = ARCHIVE_FORMAT_ZIP) {
    // An ASSERT_ failure in this helper returns only from the helper, so the calling test goes on
    // with whatever was written.
    archive* out = archive_write_new();
    ASSERT_EQ(archive_write_set_format(out, format), ARCHIVE_OK);
    ASSERT_EQ(archive_write_open_filename(out, path.c_str()), ARCHIVE_OK);
    for (const Entry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_filetype(entry, e.type);
        archive_entry_set_perm(entry, e.mode);
        // The size is the content length, so entries without content, such as folders and links,
        // are written with size 0.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        if (!e.link.empty())
            archive_entry_set_symlink(entry, e.link.c_str());
        if (!e.hardlink.empty())
            archive_entry_set_hardlink(entry, e.hardlink.c_str());
        ASSERT_EQ(archive_write_header(out, entry), ARCHIVE_OK) << archive_error_string(out);
        if (!e.content.empty())
            archive_write_data(out, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    archive_write_close(out);
    archive_write_free(out);
}

TEST(Archive, UnpacksFilesAndFoldersWithTheirModes) {
    test_support::TempFolder folder("veltrano-archive");
    const fs::path zip = folder / "a.zip";
    // Only bin/ is listed as a folder, so bin/64bit and data must be created by the extraction
    // itself.
    write_archive(zip, {{"bin/", AE_IFDIR, 0755},
                        {"bin/64bit/tool", AE_IFREG, 0755, "#!/bin/sh\n"},
                        {"data/readme.txt", AE_IFREG, 0666, "hello"},
                        {"data/empty", AE_IFREG, 0644},
                        {"data/setuid", AE_IFREG, 04755, "x"}});
    const fs::path out = folder / "out";
    fs::create_directory(out);
    auto unpacked = extract_archive(zip, out);
    ASSERT_TRUE(unpacked) << unpacked.error();
    EXPECT_EQ(read_text(out / "bin/64bit/tool"), "#!/bin/sh\n");
    EXPECT_EQ(mode_of(out / "bin/64bit/tool"), 0755);
    EXPECT_EQ(read_text(out / "data/readme.txt"), "hello");
    EXPECT_EQ(mode_of(out / "data/readme.txt"), 0644);  // no write access for others
    EXPECT_EQ(fs::file_size(out / "data/empty"), 0U);
    EXPECT_EQ(mode_of(out / "data/setuid"), 0755);  // no set-id bits
}

TEST(Archive, RefusesEntriesThatReachOutsideTheFolder) {
    struct Row {
        const char* what;
        std::vector<Entry> entries;
        std::string error;
        bool tar_only = false;  // zip has no hard links
    };
    // Each expected error names the entry exactly as it is written in the archive.
    const std::vector<Row> rows{
        {"parent",
         {{"../escaped", AE_IFREG, 0644, "x"}},
         "refused archive entry outside the folder: ../escaped"},
        {"inner parent",
         {{"a/../../escaped", AE_IFREG, 0644, "x"}},
         "refused archive entry outside the folder: a/../../escaped"},
        {"absolute",
         {{"/tmp/veltrano-escaped", AE_IFREG, 0644, "x"}},
         "refused archive entry outside the folder: /tmp/veltrano-escaped"},
        {"symbolic link",
         {{"link", AE_IFLNK, 0777, "", "/etc"}},
         "refused archive entry that is not a file or folder: link"},
        {"hard link",
         {{"a", AE_IFREG, 0644, "x"}, {"b", AE_IFREG, 0644, "", "", "a"}},
         "refused archive entry that is not a file or folder: b",
         true},
    };
    for (const Row& row : rows) {
        // Each row is tried in both formats, each run in a fresh temp folder, so nothing left by
        // one run can pass for another run's output.
        for (const int format : {ARCHIVE_FORMAT_ZIP, ARCHIVE_FORMAT_TAR_PAX_RESTRICTED}) {
            if (row.tar_only && format == ARCHIVE_FORMAT_ZIP)
                continue;
            test_support::TempFolder folder("veltrano-archive");
            const fs::path file = folder / "a.archive";
            write_archive(file, row.entries, format);
            // The destination sits two levels down. Both ../escaped and a/../../escaped would then
            // resolve to folder/inner/escaped, and the check on folder/escaped covers one level
            // further up.
            const fs::path out = folder / "inner" / "out";
            fs::create_directories(out);
            auto unpacked = extract_archive(file, out);
            ASSERT_FALSE(unpacked) << row.what << " " << format;
            EXPECT_EQ(unpacked.error(), row.error) << row.what << " " << format;
            EXPECT_FALSE(fs::exists(folder / "inner" / "escaped")) << row.what;
            EXPECT_FALSE(fs::exists(folder / "escaped")) << row.what;
            // After a refusal, neither the link entry nor the hard-link entry is left in the
            // destination.
            EXPECT_FALSE(fs::exists(out / "link")) << row.what;
            EXPECT_FALSE(fs::exists(out / "b")) << row.what;
        }
    }
    // The absolute entry is checked where it would have gone, outside every temp folder.
    EXPECT_FALSE(fs::exists("/tmp/veltrano-escaped"));
}

// Only the failure is checked here, not the message.
TEST(Archive, ANonArchiveOrMissingFileFails) {
    test_support::TempFolder folder("veltrano-archive");
    test_support::write_text(folder / "not.zip", "plain text, not an archive");
    // The destination exists, so only the archive itself can cause the failure.
    EXPECT_FALSE(extract_archive(folder / "not.zip", folder.path()));
    EXPECT_FALSE(extract_archive(folder / "missing.zip", folder.path()));
}

}  // namespace
}  // namespace veltrano::platform
