/*
 * Checks two helpers against files written into a temporary folder: kernel_module_loaded reads a
 * module list from the given path and counts a module as loaded only when a line begins with its
 * exact name, and executable_file accepts a file with execute permission but not one without it, a
 * missing path or a folder.
 */
#include "platform/kernel_modules.hpp"

#include <gtest/gtest.h>

#include "temp_folder.hpp"

namespace veltrano::platform {
namespace {

using test_support::TempFolder;
using test_support::write_text;

TEST(KernelModulesTest, ALoadedModuleIsALineThatBeginsWithItsName) {
    TempFolder folder("veltrano-modules");
    const auto list = folder / "modules";
    struct Row {
        std::string name;
        std::string modules;  // the list's text
        bool loaded;
    };
    // The third to fifth rows show that the match is on the whole first field: the name after
    // another module's fields, as the start of a longer name, or as the end of one does not count.
    const std::vector<Row> rows{
        {"listed", "videodev 290816 1 v4l2loopback, Live 0x0\nv4l2loopback 49152 0 - Live 0x0\n",
         true},
        {"the last line without its line feed", "snd 1 0 - Live 0x0\nv4l2loopback 49152 0 - Live",
         true},
        {"only a module that uses it", "videodev 290816 1 v4l2loopback, Live 0x0\n", false},
        {"a module whose name begins with it", "v4l2loopback_dc 40960 0 - Live 0x0\n", false},
        {"a name that ends with it", "my_v4l2loopback 40960 0 - Live 0x0\n", false},
        {"empty", "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row overwrites the same list file, so no row sees text left by an earlier one.
        write_text(list, row.modules);
        EXPECT_EQ(kernel_module_loaded("v4l2loopback", list), row.loaded);
    }
    // No list to read (a /proc without it): nothing counts as loaded.
    EXPECT_FALSE(kernel_module_loaded("v4l2loopback", folder / "missing"));
}

TEST(KernelModulesTest, OnlyAnExecutableFileCanRun) {
    TempFolder folder("veltrano-modules");
    write_text(folder / "program", "#!/bin/sh\n");
    // owner_all gives the owner read, write and execute; plain keeps the mode it was created with,
    // which the test expects to lack execute.
    std::filesystem::permissions(folder / "program", std::filesystem::perms::owner_all);
    write_text(folder / "plain", "#!/bin/sh\n");
    EXPECT_TRUE(executable_file(folder / "program"));
    EXPECT_FALSE(executable_file(folder / "plain"));
    EXPECT_FALSE(executable_file(folder / "missing"));
    EXPECT_FALSE(executable_file(folder.path()));  // a folder can be searched, not run
}

}  // namespace
}  // namespace veltrano::platform
