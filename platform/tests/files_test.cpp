/*
 * Exercises the file helpers against a real temporary folder. It covers opening or creating a file
 * with a mode, changing a file's or path's mode, creating chains of folders, a probe write,
 * narrowing a whole tree's permissions, and moving and closing a FileDescriptor. Each failure is
 * expected back as the system's errno value, compared through std::errc. Tests whose results
 * depend on creation modes pin the umask with ScopedUmask, so they do not vary with the
 * environment the tests run in.
 */
#include "platform/files.hpp"

#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "temp_folder.hpp"

namespace veltrano::platform {
namespace {

namespace fs = std::filesystem;

using test_support::mode_of;
using test_support::ScopedUmask;

struct TempFolder : test_support::TempFolder {
    TempFolder() : test_support::TempFolder("veltrano-platform") {}
};

TEST(Files, ACreatedFileGetsItsModeAndAnExistingOneKeepsItsOwnUntilNarrowed) {
    // With umask 0 nothing is masked off, so the 0600 read back is exactly the mode the helper was
    // given.
    ScopedUmask scoped(0);
    TempFolder folder;
    const fs::path path = folder / "data";
    {
        auto file = open_or_create_file(path, 0600);
        ASSERT_TRUE(file) << file.error().message();
        EXPECT_TRUE(file->valid());
    }
    EXPECT_EQ(mode_of(path), 0600);

    // The existing file is widened to 0644 to show that opening it again with 0600 leaves its mode
    // as it was.
    fs::permissions(path, fs::perms(0644));
    auto file = open_or_create_file(path, 0600);
    ASSERT_TRUE(file);
    EXPECT_EQ(mode_of(path), 0644);
    // set_file_mode returns an error code, so false here means it succeeded; it takes the open
    // descriptor rather than the path.
    EXPECT_FALSE(set_file_mode(*file, 0600));
    EXPECT_EQ(mode_of(path), 0600);
}

TEST(Files, FailuresComeBackAsTheSystemsCodes) {
    TempFolder folder;
    auto in_missing = open_or_create_file(folder / "missing" / "data", 0600);
    ASSERT_FALSE(in_missing);
    EXPECT_EQ(in_missing.error(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(set_path_mode(folder / "missing", 0600), std::errc::no_such_file_or_directory);
    // An empty path has nothing to create and comes back as ENOENT, not as success.
    EXPECT_EQ(create_folders("", 0700), std::errc::no_such_file_or_directory);

    { std::ofstream file(folder / "taken"); }
    // A regular file in the way gives ENOTDIR, both when it is the leaf itself and when it stands
    // where an ancestor of a deeper path should be.
    EXPECT_EQ(create_folders(folder / "taken", 0700), std::errc::not_a_directory);
    EXPECT_EQ(create_folders(folder / "taken" / "below", 0700), std::errc::not_a_directory);
}

TEST(Files, CreatedFoldersAndTheLeafGetTheModeWhateverTheUmask) {
    // Umask 077 would strip the group bits from 0750, so reading back 0750 shows that the
    // requested mode is applied whatever the umask.
    ScopedUmask scoped(077);
    TempFolder folder;
    const fs::path leaf = folder / "a" / "b";
    ASSERT_FALSE(create_folders(leaf, 0750));
    EXPECT_EQ(mode_of(folder / "a"), 0750);
    EXPECT_EQ(mode_of(leaf), 0750);
    EXPECT_EQ(mode_of(folder.path()), 0700);  // existed: left alone
}

TEST(Files, TheWriteProbeLeavesNothingBehind) {
    TempFolder folder;
    const fs::path probe = folder / ".probe";
    // True means the probe was written, and the following check shows it was removed again
    // afterwards.
    EXPECT_TRUE(write_probe(probe, "content"));
    EXPECT_FALSE(fs::exists(probe));

    // Never writes over an existing file.
    {
        std::ofstream file(probe);
        file << "kept";
    }
    EXPECT_FALSE(write_probe(probe, "content"));
    std::ifstream kept(probe);
    std::string text;
    kept >> text;
    EXPECT_EQ(text, "kept");

    // A missing parent folder is a failure; it is not created on the way.
    EXPECT_FALSE(write_probe(folder / "missing" / ".probe", "content"));
}

TEST(Files, NarrowingATreeSetsFoldersAndFilesButFollowsNoLink) {
    TempFolder folder;
    const fs::path tree = folder / "tree";
    const fs::path outside = folder / "outside";
    fs::create_directories(tree / "a/b");
    fs::create_directories(outside);
    std::ofstream(tree / "top.ini") << "x";
    std::ofstream(tree / "a/b/deep.txt") << "x";
    std::ofstream(outside / "file") << "x";
    fs::create_symlink(outside / "file", tree / "a/file-link");
    fs::create_directory_symlink(outside, tree / "a/folder-link");
    ASSERT_EQ(::mkfifo((tree / "pipe").c_str(), 0644), 0);
    // Each row sets a starting mode and gives the mode expected after one narrow_tree call:
    // folders become 0700 and regular files 0600, while the FIFO and everything reachable only
    // through a symlink keep their modes.
    const struct {
        fs::path path;
        fs::perms before;
        int after;
    } rows[] = {
        {tree, fs::perms(0755), 0700},
        {tree / "a", fs::perms(0750), 0700},
        // A folder it cannot even enter is opened up for its owner first.
        {tree / "a/b", fs::perms(0), 0700},
        {tree / "top.ini", fs::perms(0644), 0600},
        {tree / "a/b/deep.txt", fs::perms(0664), 0600},
        {tree / "pipe", fs::perms(0644), 0644},
        {outside, fs::perms(0755), 0755},
        {outside / "file", fs::perms(0644), 0644},
    };
    for (const auto& row : rows)
        fs::permissions(row.path, row.before);
    EXPECT_FALSE(narrow_tree(tree, 0700, 0600));
    for (const auto& row : rows)
        EXPECT_EQ(mode_of(row.path), row.after) << row.path;

    // A missing root comes back as ENOENT, as an error_code.
    EXPECT_EQ(narrow_tree(folder / "missing", 0700, 0600),
              std::make_error_code(std::errc::no_such_file_or_directory));
    // A link in the folder's place is not followed either.
    EXPECT_EQ(narrow_tree(tree / "a/folder-link", 0700, 0600),
              std::make_error_code(std::errc::not_a_directory));
    // The outside folder keeps 0755, so refusing the link at the root changed nothing behind it.
    EXPECT_EQ(mode_of(outside), 0755);
}

TEST(FileDescriptor, MovesOwnershipAndClosesOnce) {
    TempFolder folder;
    auto file = open_or_create_file(folder / "data", 0600);
    ASSERT_TRUE(file);
    // Moving leaves the source invalid, so only one object owns the descriptor.
    FileDescriptor moved = std::move(*file);
    EXPECT_FALSE(file->valid());
    EXPECT_TRUE(moved.valid());
    EXPECT_TRUE(moved.close());
    EXPECT_FALSE(moved.valid());
    // Closing an already closed descriptor still reports success.
    EXPECT_TRUE(moved.close());  // nothing left to close
}

}  // namespace
}  // namespace veltrano::platform
