// The video loopback module's life cycle against stand-ins for the kernel's
// module list, modinfo and pkexec: small scripts that answer as the real
// programs do and note how they were run.

#include "preview_registrar.hpp"

#include <gtest/gtest.h>

#include "loopback_stand_in.hpp"

namespace veltrano {
namespace {

using test_support::loaded_line;
using test_support::LoopbackStandIn;
using test_support::other_modules;
using test_support::write_text;

// The rows show the order of the checks. The module list saying loaded wins even with modinfo and
// pkexec gone. A missing list means not loaded. A failing, missing or killed modinfo means not
// installed, which wins over a missing pkexec. A pkexec that is absent or not executable means
// no_pkexec. pkexec never runs, so a state is learnt without a prompt.
TEST(VideoLoopback, TellsEachStateWithoutAskingAnything) {
    struct Row {
        std::string name;
        std::function<void(LoopbackStandIn&)> arrange;
        VideoLoopbackState state;
    };
    const std::vector<Row> rows{
        {"loaded", [](LoopbackStandIn& s) { write_text(s.system.modules, loaded_line); },
         VideoLoopbackState::loaded},
        {"loaded, even with no modinfo or pkexec",
         [](LoopbackStandIn& s) {
             // `other_modules` alone, the default, reads as loadable. Neither the dependency
             // column naming v4l2loopback nor the module v4l2loopback_dc counts as loaded, so only
             // the line of this exact module does.
             write_text(s.system.modules, std::string(other_modules) + std::string(loaded_line));
             std::filesystem::remove(s.system.modinfo);
             std::filesystem::remove(s.system.pkexec);
         },
         VideoLoopbackState::loaded},
        {"installed, not loaded", [](LoopbackStandIn&) {}, VideoLoopbackState::loadable},
        {"no module list (as on a /proc without one)",
         [](LoopbackStandIn& s) { std::filesystem::remove(s.system.modules); },
         VideoLoopbackState::loadable},
        {"not installed: modinfo fails",
         [](LoopbackStandIn& s) { s.program(s.system.modinfo, "exit 1"); },
         VideoLoopbackState::not_installed},
        {"no modinfo", [](LoopbackStandIn& s) { std::filesystem::remove(s.system.modinfo); },
         VideoLoopbackState::not_installed},
        {"modinfo killed", [](LoopbackStandIn& s) { s.program(s.system.modinfo, "kill -9 $$"); },
         VideoLoopbackState::not_installed},
        {"not installed and no pkexec: what to install comes first",
         [](LoopbackStandIn& s) {
             s.program(s.system.modinfo, "exit 1");
             std::filesystem::remove(s.system.pkexec);
         },
         VideoLoopbackState::not_installed},
        {"no pkexec", [](LoopbackStandIn& s) { std::filesystem::remove(s.system.pkexec); },
         VideoLoopbackState::no_pkexec},
        {"pkexec not executable",
         [](LoopbackStandIn& s) {
             // Read and write but no execute bit: the file exists but cannot be run.
             std::filesystem::permissions(s.system.pkexec, std::filesystem::perms::owner_read |
                                                               std::filesystem::perms::owner_write);
         },
         VideoLoopbackState::no_pkexec},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LoopbackStandIn stand;
        row.arrange(stand);
        EXPECT_EQ(video_loopback_state(stand.system), row.state);
        EXPECT_FALSE(stand.pkexec_ran());
    }
}

TEST(VideoLoopback, NamesWhatToInstallOrWhatAnAdministratorRuns) {
    LoopbackStandIn stand;
    EXPECT_EQ(video_loopback_unavailable(VideoLoopbackState::not_installed, stand.system),
              "Live preview needs the v4l2loopback kernel module, which is not installed. On "
              "Debian, install v4l2loopback-dkms and linux-headers-6.1.0-18-amd64 (the headers of "
              "the running kernel), then retry. Still preview is available.");
    stand.system.kernel_release.clear();
    EXPECT_EQ(video_loopback_unavailable(VideoLoopbackState::not_installed, stand.system),
              "Live preview needs the v4l2loopback kernel module, which is not installed. On "
              "Debian, install v4l2loopback-dkms and the headers of the running kernel, then "
              "retry. Still preview is available.");
    EXPECT_EQ(video_loopback_unavailable(VideoLoopbackState::no_pkexec, stand.system),
              "Live-preview setup needs polkit (pkexec) to ask for administrator permission, and "
              "pkexec is not installed. Install it (Debian: the package pkexec), or ask an "
              "administrator to run: modprobe v4l2loopback exclusive_caps=1 card_label=\"OBS "
              "Virtual Camera\". Still preview is available.");
}

// After pkexec, the module list alone decides the result. Exit 0 without the module is a failure,
// and 126 means cancelled. 127, other codes and a kill are failures. A module that is not
// installed or a missing pkexec gives unavailable before anything runs. A pkexec whose interpreter
// is missing gives not_started, and its script never runs, so no note is left.
TEST(VideoLoopback, LoadsThroughPkexecAndTrustsOnlyTheModuleList) {
    struct Row {
        std::string name;
        std::function<void(LoopbackStandIn&)> arrange;
        VideoLoopbackResult result;
        bool asked;  // pkexec ran
    };
    const std::vector<Row> rows{
        {"loaded already: nothing runs",
         [](LoopbackStandIn& s) { write_text(s.system.modules, loaded_line); },
         VideoLoopbackResult::loaded, false},
        {"loaded by the command", [](LoopbackStandIn&) {}, VideoLoopbackResult::loaded, true},
        {"prompt dismissed (126)", [](LoopbackStandIn& s) { s.pkexec_then("exit 126"); },
         VideoLoopbackResult::cancelled, true},
        {"not authorized (127)", [](LoopbackStandIn& s) { s.pkexec_then("exit 127"); },
         VideoLoopbackResult::failed, true},
        {"modprobe failed (1)", [](LoopbackStandIn& s) { s.pkexec_then("exit 1"); },
         VideoLoopbackResult::failed, true},
        {"killed", [](LoopbackStandIn& s) { s.pkexec_then("kill -9 $$"); },
         VideoLoopbackResult::failed, true},
        {"success without the module", [](LoopbackStandIn& s) { s.pkexec_then("exit 0"); },
         VideoLoopbackResult::failed, true},
        {"not installed: no password asked for",
         [](LoopbackStandIn& s) { s.program(s.system.modinfo, "exit 1"); },
         VideoLoopbackResult::unavailable, false},
        {"no pkexec", [](LoopbackStandIn& s) { std::filesystem::remove(s.system.pkexec); },
         VideoLoopbackResult::unavailable, false},
        {"pkexec cannot start",
         [](LoopbackStandIn& s) {
             // Executable, but its interpreter is missing.
             write_text(s.system.pkexec, "#!/nonexistent/interpreter\n");
         },
         VideoLoopbackResult::not_started, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LoopbackStandIn stand;
        row.arrange(stand);
        EXPECT_EQ(load_video_loopback(stand.system), row.result);
        EXPECT_EQ(stand.pkexec_ran(), row.asked);
    }
}

TEST(VideoLoopback, LoadsTheModuleAsOBSDoesForTheDeviceThePreviewReads) {
    // The options OBS 29 gives the module: its label on the device, and
    // exclusive capture, by which a device shows that a writer streams.
    LoopbackStandIn stand;
    ASSERT_EQ(load_video_loopback(stand.system), VideoLoopbackResult::loaded);
    EXPECT_EQ(stand.pkexec_arguments(),
              "/usr/sbin/modprobe v4l2loopback exclusive_caps=1 card_label=OBS Virtual Camera\n");
}

// Checked on a default-constructed system, the one the program itself uses.
TEST(VideoLoopback, NamesTheProgramsItRunsByAbsolutePath) {
    // pkexec runs the loader with administrator rights: a name looked up on
    // the caller's PATH would let that PATH choose the program.
    const VideoLoopbackSystem system;
    for (const auto& [what, program] :
         {std::pair{"modinfo", system.modinfo}, std::pair{"pkexec", system.pkexec},
          std::pair{"modprobe", system.modprobe}}) {
        SCOPED_TRACE(what);
        EXPECT_TRUE(program.is_absolute()) << program;
    }
}

}  // namespace
}  // namespace veltrano
