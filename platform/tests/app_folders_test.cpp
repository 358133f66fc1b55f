/*
 * Checks app_data_folder against fixed XDG_DATA_HOME and HOME values, passed in as arguments, and
 * compares the result with the expected path or expects an error.
 */
#include "platform/app_folders.hpp"

#include <gtest/gtest.h>

namespace {

// A null pointer in the first two fields is passed to the resolver as null.
struct FolderCase {
    const char* xdg_data_home;
    const char* home;
    const char* expected;  // null: the resolver's error
};

class AppDataFolder : public testing::TestWithParam<FolderCase> {};

TEST_P(AppDataFolder, FollowsTheXdgRules) {
    const FolderCase& c = GetParam();
    const auto folder =
        veltrano::platform::app_data_folder("app.veltrano.desktop", c.xdg_data_home, c.home);
    if (c.expected == nullptr) {
        ASSERT_FALSE(folder.has_value());
        // The error text must name XDG_DATA_HOME, even in cases where HOME is what is missing or
        // relative.
        EXPECT_NE(folder.error().find("XDG_DATA_HOME"), std::string::npos);
    } else {
        ASSERT_TRUE(folder.has_value()) << folder.error();
        EXPECT_EQ(folder->string(), c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppDataFolder,
    testing::Values(FolderCase{"/data", "/home/u", "/data/app.veltrano.desktop"},
                    FolderCase{nullptr, "/home/u", "/home/u/.local/share/app.veltrano.desktop"},
                    // a relative or empty XDG_DATA_HOME is ignored
                    FolderCase{"rel/dir", "/home/u", "/home/u/.local/share/app.veltrano.desktop"},
                    FolderCase{"", "/home/u", "/home/u/.local/share/app.veltrano.desktop"},
                    FolderCase{nullptr, nullptr, nullptr}, FolderCase{"", "relative", nullptr}));

}  // namespace
