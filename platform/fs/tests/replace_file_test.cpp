/*
 * Tests replace_file in a fresh temporary folder for each test: the exact bytes written, the mode
 * and modification time, a failure injected at each step through the fault seam, and the refusal
 * of bad names, symlinks, folder targets and read-only folders. Most tests are tables that reuse
 * one target name across rows. So each row must leave only the target behind, and entries()
 * compares the whole folder listing to show that no temporary file stayed.
 */
#include "platform/replace_file.hpp"

#include <cerrno>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "temp_folder.hpp"

namespace veltrano::platform {
namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::write_text;

// The leading dot does not hide it: directory_iterator lists every name, so a leftover temporary
// file would fail the entries() checks.
constexpr const char* temporary_name = ".replace-test.tmp";

// A fresh folder per test, removed afterwards.
class ReplaceFileTest : public ::testing::Test {
  protected:
    std::set<std::string> entries() const { return folder_.entries(); }

    test_support::TempFolder folder_{"veltrano-fs"};
    // This works only because folder_ is declared before dir_: members are built in declaration
    // order, so the folder exists before its path is read.
    fs::path dir_ = folder_.path();
};

// Copies each char one by one, so embedded zero bytes survive, unlike a C string conversion.
std::vector<std::byte> bytes_of(const std::string& text) {
    std::vector<std::byte> out(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        out[i] = static_cast<std::byte>(text[i]);
    return out;
}

TEST_F(ReplaceFileTest, WritesTheExactBytesAndLeavesNoTemporaryFile) {
    struct Row {
        const char* name;
        std::optional<std::string> existing;
        std::string content;
    };
    // The size is 5 MiB plus 7 bytes. Byte i is i*31 % 251: i=0 gives 0 and i=9 gives 279 % 251 =
    // 28, so zeros recur throughout the data.
    std::string large(5 * 1024 * 1024 + 7, '\0');
    for (std::size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>(i * 31 % 251);
    const Row rows[] = {
        {"new file", std::nullopt, "%PDF-1.7\n...%%EOF"},
        {"replaces an existing file", std::string("old contents, longer than the new"), "new"},
        {"empty content", std::string("old"), ""},
        {"bytes with zeros, several MiB", std::nullopt, large},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path target = dir_ / "card.pdf";
        // Rows share the target, so it is removed first; otherwise the "new file" row would find
        // the previous row's file.
        fs::remove(target);
        if (row.existing)
            write_text(target, *row.existing);
        const auto data = bytes_of(row.content);
        const auto result = replace_file(target, temporary_name, data);
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(read_text(target), row.content);
        EXPECT_EQ(entries(), std::set<std::string>{"card.pdf"});
    }
}

TEST_F(ReplaceFileTest, SetsTheModeAndTheModificationTimeBeforeTheFileTakesItsPlace) {
    struct Row {
        const char* name;
        ReplaceOptions options;
        unsigned mode;
        std::optional<std::int64_t> seconds;
    };
    // Options are given in field order as mode, exact_mode and modified_seconds; flush keeps its
    // default of true.
    const Row rows[] = {
        {"exact private mode and a time in the past",
         {0600, true, 1'000'000'000},
         0600,
         1'000'000'000},
        {"a time in the future", {0600, true, 4'000'000'000}, 0600, 4'000'000'000},
        {"exact mode wider than the umask lets through",
         {0644, true, std::nullopt},
         0644,
         std::nullopt},
    };
    // Umask 077 would narrow 0644 to 0600, so the 0644 row can only pass if exact_mode's fchmod
    // sets the bits after creation.
    const mode_t old_mask = ::umask(077);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path target = dir_ / "picture.png";
        write_text(target, "old");
        const auto data = bytes_of("new");
        const auto result = replace_file(target, temporary_name, data, row.options);
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(read_text(target), "new");
        struct stat info {};
        ASSERT_EQ(::stat(target.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, row.mode);
        // Rows without a time leave the modification time to the write itself, so it is not
        // checked.
        if (row.seconds) {
            EXPECT_EQ(info.st_mtim.tv_sec, *row.seconds);
        }
        EXPECT_EQ(entries(), std::set<std::string>{"picture.png"});
    }
    ::umask(old_mask);
}

TEST_F(ReplaceFileTest, AFailedStepRemovesTheTemporaryFileAndKeepsTheTarget) {
    struct Row {
        ReplaceStep step;
        int error;
        const char* message;
    };
    // Each row fails exactly one step. The message is that step's prefix followed by the system's
    // text for the errno.
    const Row rows[] = {
        {ReplaceStep::create, EACCES, "could not create the temporary file: Permission denied"},
        {ReplaceStep::write, ENOSPC, "could not write the temporary file: No space left on device"},
        {ReplaceStep::flush, EIO, "could not flush the temporary file: Input/output error"},
        {ReplaceStep::rename, EBUSY,
         "could not move the temporary file over the target: Device or resource busy"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message);
        const fs::path target = dir_ / "card.pdf";
        write_text(target, "old");
        std::vector<ReplaceStep> seen;
        const auto result =
            replace_file(target, temporary_name, bytes_of("new bytes"), [&](ReplaceStep step) {
                seen.push_back(step);
                // The seam answers the row's errno only at its own step and 0 before it.
                return step == row.step ? row.error : 0;
            });
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), row.message);
        // The last step seen is the failed one: no step is offered to the seam after a failure.
        EXPECT_EQ(seen.back(), row.step);
        EXPECT_EQ(read_text(target), "old");
        // After a create failure there was nothing to remove; after any later failure, abandon has
        // unlinked the temporary file.
        EXPECT_EQ(entries(), std::set<std::string>{"card.pdf"});
    }
}

TEST_F(ReplaceFileTest, WithoutFlushTheStepsSkipOnlyTheFlush) {
    const fs::path target = dir_ / "picture.png";
    write_text(target, "old");
    std::vector<ReplaceStep> seen;
    // A flush that would fail shows that none is made.
    const auto result = replace_file(
        target, temporary_name, bytes_of("new"),
        ReplaceOptions{.mode = 0600, .exact_mode = true, .flush = false}, [&](ReplaceStep step) {
            seen.push_back(step);
            // With flush off, the seam is never asked about flush, so this EIO is never returned
            // and the save succeeds.
            return step == ReplaceStep::flush ? EIO : 0;
        });
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(seen, (std::vector<ReplaceStep>{ReplaceStep::create, ReplaceStep::write,
                                              ReplaceStep::rename}));
    EXPECT_EQ(read_text(target), "new");
    EXPECT_EQ(entries(), std::set<std::string>{"picture.png"});
}

TEST_F(ReplaceFileTest, ATargetThatIsANonEmptyFolderIsLeftAlone) {
    const fs::path target = dir_ / "card.pdf";
    // renameat cannot put a regular file in a directory's place, so the move step fails and the
    // temporary file is removed.
    fs::create_directory(target);
    write_text(target / "inside.txt", "keep");
    const auto result = replace_file(target, temporary_name, bytes_of("%PDF-%%EOF"));
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with("could not move the temporary file over the target: "));
    EXPECT_EQ(read_text(target / "inside.txt"), "keep");
    EXPECT_EQ(entries(), std::set<std::string>{"card.pdf"});
}

TEST_F(ReplaceFileTest, AnExistingFileWithTheTemporaryNameIsNeitherUsedNorRemoved) {
    // O_CREAT with O_EXCL fails with EEXIST here, and since nothing was created, nothing is
    // unlinked.
    write_text(dir_ / temporary_name, "someone else's");
    const auto result = replace_file(dir_ / "card.pdf", temporary_name, bytes_of("new"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "could not create the temporary file: File exists");
    EXPECT_EQ(read_text(dir_ / temporary_name), "someone else's");
    EXPECT_EQ(entries(), std::set<std::string>{temporary_name});
}

TEST_F(ReplaceFileTest, ASymlinkWithTheTemporaryNameIsNotFollowed) {
    write_text(dir_ / "victim", "untouched");
    // O_EXCL refuses any existing name, a symlink included, so the link's target is never opened
    // and no target file is made.
    fs::create_symlink(dir_ / "victim", dir_ / temporary_name);
    const auto result = replace_file(dir_ / "card.pdf", temporary_name, bytes_of("new"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(read_text(dir_ / "victim"), "untouched");
    EXPECT_FALSE(fs::exists(dir_ / "card.pdf"));
}

TEST_F(ReplaceFileTest, RefusesTargetsAndTemporaryNamesThatAreNotPlainNames) {
    struct Row {
        fs::path target;
        std::string temporary;
        const char* message;
    };
    const Row rows[] = {
        {dir_ / "", temporary_name, "the target names no file"},
        {dir_ / "..", temporary_name, "the target names no file"},
        {dir_ / "card.pdf", "sub/x.tmp", "the temporary file name is not a plain file name"},
        {dir_ / "card.pdf", "", "the temporary file name is not a plain file name"},
        {dir_ / "card.pdf", "card.pdf", "the temporary file name is not a plain file name"},
        {dir_ / "missing" / "card.pdf", temporary_name,
         "could not open the folder: No such file or directory"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.target.string() + " via " + row.temporary);
        const auto result = replace_file(row.target, row.temporary, bytes_of("x"));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), row.message);
        // No row gets as far as openat, so the folder stays empty.
        EXPECT_TRUE(entries().empty());
    }
}

TEST_F(ReplaceFileTest, AReadOnlyFolderRefusesTheSaveAndKeepsTheTarget) {
    // Permission bits do not stop root; the seam rows above cover the path there.
    if (::geteuid() == 0)
        GTEST_SKIP() << "running as root: a read-only folder is still writable";
    const fs::path target = dir_ / "card.pdf";
    write_text(target, "old");
    // With owner read and exec but no write, the O_CREAT in openat fails with EACCES.
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
    const auto result = replace_file(target, temporary_name, bytes_of("new"));
    // Write permission is restored before any ASSERT can return early. The folder's destructor
    // also adds the owner's bits back before removing it.
    fs::permissions(dir_, fs::perms::owner_all);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "could not create the temporary file: Permission denied");
    EXPECT_EQ(read_text(target), "old");
    EXPECT_EQ(entries(), std::set<std::string>{"card.pdf"});
}

}  // namespace
}  // namespace veltrano::platform
