#include "platform/files.hpp"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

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
    ScopedUmask scoped(0);
    TempFolder folder;
    const fs::path path = folder / "data";
    {
        auto file = open_or_create_file(path, 0600);
        ASSERT_TRUE(file) << file.error().message();
        EXPECT_TRUE(file->valid());
    }
    EXPECT_EQ(mode_of(path), 0600);

    fs::permissions(path, fs::perms(0644));
    auto file = open_or_create_file(path, 0600);
    ASSERT_TRUE(file);
    EXPECT_EQ(mode_of(path), 0644);
    EXPECT_FALSE(set_file_mode(*file, 0600));
    EXPECT_EQ(mode_of(path), 0600);
}

TEST(Files, FailuresComeBackAsTheSystemsCodes) {
    TempFolder folder;
    auto in_missing = open_or_create_file(folder / "missing" / "data", 0600);
    ASSERT_FALSE(in_missing);
    EXPECT_EQ(in_missing.error(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(set_path_mode(folder / "missing", 0600), std::errc::no_such_file_or_directory);
    EXPECT_EQ(create_folders("", 0700), std::errc::no_such_file_or_directory);

    { std::ofstream file(folder / "taken"); }
    EXPECT_EQ(create_folders(folder / "taken", 0700), std::errc::not_a_directory);
    EXPECT_EQ(create_folders(folder / "taken" / "below", 0700), std::errc::not_a_directory);
}

TEST(Files, CreatedFoldersAndTheLeafGetTheModeWhateverTheUmask) {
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

    EXPECT_FALSE(write_probe(folder / "missing" / ".probe", "content"));
}

TEST(FileDescriptor, MovesOwnershipAndClosesOnce) {
    TempFolder folder;
    auto file = open_or_create_file(folder / "data", 0600);
    ASSERT_TRUE(file);
    FileDescriptor moved = std::move(*file);
    EXPECT_FALSE(file->valid());
    EXPECT_TRUE(moved.valid());
    EXPECT_TRUE(moved.close());
    EXPECT_FALSE(moved.valid());
    EXPECT_TRUE(moved.close());  // nothing left to close
}

}  // namespace
}  // namespace veltrano::platform
