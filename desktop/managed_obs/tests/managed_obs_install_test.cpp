/*
 * Tests for installing and preparing the managed OBS: the library-version rule and the probe's
 * sentences, the SHA-256 helper, unpacking the shipped archive into obs-runtime/<version> under a
 * data folder, and what a bad archive or a failed step leaves behind. Each test works in its own
 * TempFolder, and most install from the archive the build produced, whose parent folder stands in
 * for the application's resources. Fault hooks (InstallFault, PrepareSeams) inject failures and
 * observe steps without touching the system. The last tests drive prepare_managed_obs, which
 * probes, reads the manifest, installs, reads the connection back and launches, narrowing file
 * modes on every connect.
 */
#include "managed_obs_install.hpp"

#include <set>
#include <string>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include "expected.hpp"
#include "managed_obs_launch.hpp"
#include "platform/loopback.hpp"
#include "temp_folder.hpp"

namespace veltrano {
namespace {

namespace fs = std::filesystem;

using test_support::mode_of;
using test_support::read_text;
using test_support::TempFolder;
using test_support::write_text;

// The archive path comes from the compiler's VELTRANO_OBS_ARCHIVE definition; its parent folder is
// passed as the resources folder wherever a real install is wanted.
const fs::path shipped_archive = VELTRANO_OBS_ARCHIVE;

// Parses the manifest text built into the program; a parse failure is recorded against whichever
// test called this.
Manifest shipped_manifest() {
    auto manifest = parse_manifest(runtime_manifest_text());
    EXPECT_TRUE(manifest);
    return *manifest;
}

// The names in `folder` that begin with "staging-".
std::set<std::string> staging_folders(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        // Counting these lets the tests check that a failed install leaves exactly one staging
        // folder behind and a completed one leaves none.
        const std::string name = entry.path().filename();
        if (name.starts_with("staging-"))
            names.insert(name);
    }
    return names;
}

TEST(ManagedObsProbe, TheVersionRuleWantsTheSameMajorAndNoOlderMinor) {
    struct Row {
        std::uint32_t found;
        std::string managed;
        bool acceptable;
    };
    // Packs a version the way the probe reports it: major from bit 24 up, minor in bits 16 to 23,
    // patch in the low 16 bits; v(29, 0, 2) is 29 << 24 | 2.
    auto v = [](std::uint32_t major, std::uint32_t minor, std::uint32_t patch) {
        return major << 24 | minor << 16 | patch;
    };
    // Only the major must match and the minor must not be older; the patch is ignored, so 29.0.0
    // passes against "29.0.2" while 29.39.9 fails against "29.40.0", and a managed version that
    // does not parse is refused.
    const std::vector<Row> rows{
        {v(29, 0, 2), "29.0.2", true},    {v(29, 0, 0), "29.0.2", true},
        {v(29, 1, 0), "29.0.2", true},    {v(29, 40, 0), "29.40.0", true},
        {v(29, 39, 9), "29.40.0", false}, {v(30, 0, 2), "29.0.2", false},
        {v(28, 9, 9), "29.0.2", false},   {v(29, 0, 2), "not a version", false},
    };
    // The failure message unpacks major and minor again; the 0xFF mask drops the major's bits from
    // the minor.
    for (const Row& row : rows)
        EXPECT_EQ(obs_libraries_acceptable(row.found, row.managed), row.acceptable)
            << (row.found >> 24) << "." << ((row.found >> 16) & 0xFF) << " for " << row.managed;
}

TEST(ManagedObsProbe, EachOutcomeHasItsSentence) {
    using Outcome = Result<ProbeResult>;
    struct Row {
        Outcome outcome;
        std::string error;  // empty: ready
    };
    // A probe error keeps its own text after the "Cannot check" prefix; the two non-ready results
    // each get a fixed sentence.
    const std::vector<Row> rows{
        {ProbeResult::ready, ""},
        {ProbeResult::repair_needed,
         "Broadcast controls need OBS's shared libraries. Run the latest Veltrano installer to "
         "install or repair them, or install the obs-studio and obs-plugins packages from "
         "https://packages.debian.org/bookworm/obs-studio. Restart the computer if prompted, "
         "then retry."},
        {ProbeResult::failed,
         "Could not check OBS's shared libraries. Restart the computer and retry, or repair the "
         "Veltrano installation."},
        {Error{"Out of memory (os error 12)"},
         "Cannot check OBS's shared libraries: Out of memory (os error 12)"},
    };
    for (const Row& row : rows) {
        // check_obs_runtime takes the probe as a callable, so every outcome is fed in without
        // asking the system.
        auto checked = check_obs_runtime([&] { return row.outcome; });
        if (row.error.empty()) {
            EXPECT_TRUE(checked);
        } else {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error(), row.error);
        }
    }
}

TEST(ManagedObsProbe, FindsThisSystemsObsLibraries) {
    // Uses the real probe, so this test passes only where OBS's shared libraries are installed.
    auto result = probe_obs_libraries();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, ProbeResult::ready);
}

TEST(ManagedObsDigest, HashesWholeFilesInLowerCaseHex) {
    const unsigned char bytes[] = {0x00, 0x0f, 0xa0, 0xff};
    // Each byte becomes two lower-case digits with its leading zero kept: 0x0f gives "0f", not
    // "f".
    EXPECT_EQ(hex_lower(bytes), "000fa0ff");
    TempFolder folder("veltrano-digest");
    write_text(folder / "empty", "");
    EXPECT_EQ(file_sha256(folder / "empty").value(),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    write_text(folder / "abc", "abc");
    EXPECT_EQ(file_sha256(folder / "abc").value(),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Larger than one read.
    write_text(folder / "big", std::string(200000, 'a'));
    EXPECT_EQ(file_sha256(folder / "big").value(),
              "2287d207f24a941ff3b56c04c8a25ad56b63e3023207b3bb5b4ac0c9869d74be");
    auto missing = file_sha256(folder / "missing");
    // A file that does not exist fails with the missing flag set, which callers can tell apart
    // from other read errors.
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().missing);
    // The build pinned the archive it made.
    EXPECT_EQ(file_sha256(shipped_archive).value(), shipped_manifest().sha256);
}

TEST(ManagedObsInstall, InstallsTheShippedArchive) {
    TempFolder folder("veltrano-install");
    const fs::path data = folder / "data";
    // The data folder does not exist yet; the install creates it together with obs-runtime.
    auto runtime = install_managed_runtime(shipped_archive.parent_path(), data, shipped_manifest());
    ASSERT_TRUE(runtime) << runtime.error();
    EXPECT_EQ(*runtime, data / "obs-runtime" / std::string(managed_obs_version()));
    // Both the runtime root and the version folder are 0700, since the profile inside holds the
    // obs-websocket password.
    EXPECT_EQ(mode_of(data / "obs-runtime"), 0700);
    EXPECT_EQ(mode_of(*runtime), 0700);
    EXPECT_TRUE(staging_folders(data / "obs-runtime").empty());

    const fs::path executable = managed_obs_executable(*runtime);
    EXPECT_EQ(mode_of(executable), 0755);
    // The executable in the archive is byte for byte the system's /usr/bin/obs.
    EXPECT_EQ(read_text(executable), read_text("/usr/bin/obs"));
    EXPECT_TRUE(fs::is_regular_file(*runtime / preview_component_path));

    auto connection = read_managed_connection(*runtime);
    ASSERT_TRUE(connection) << connection.error();
    EXPECT_NE(connection->port, 0);
    // The OBS 29 compatibility step copied the port into global.ini, so that file and config.json
    // must agree.
    const std::string global = read_text(*runtime / global_ini_path);
    EXPECT_NE(global.find("\nServerPort=" + std::to_string(connection->port) + "\n"),
              std::string::npos);
    EXPECT_EQ(mode_of(*runtime / websocket_config_path), 0600);
    // The recordings path names the final folder, not the staging one.
    const std::string basic = read_text(*runtime / profile_file_path);
    EXPECT_NE(basic.find("\nFilePath=" + (*runtime / "recordings").string() + "\n"),
              std::string::npos)
        << basic;
    EXPECT_EQ(basic.find("staging-"), std::string::npos);

    // Installed once: later calls use the folder without the archive.
    TempFolder no_resources("veltrano-install");
    // A resources folder without the archive still succeeds, because the version folder already
    // exists; the same connection shows the profile was not written again.
    auto again = install_managed_runtime(no_resources.path(), data, shipped_manifest());
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *runtime);
    EXPECT_EQ(read_managed_connection(*again), connection);
}

TEST(ManagedObsInstall, ABadOrMissingArchiveInstallsNothing) {
    TempFolder folder("veltrano-install");
    TempFolder resources("veltrano-resources");
    const Manifest shipped = shipped_manifest();
    fs::copy_file(shipped_archive, resources / shipped.archive);
    write_text(resources / "empty.zip", "");
    // The digest comparison is exact text, so the right digest in upper case is refused like a
    // wrong one.
    std::string upper = shipped.sha256;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Row {
        Manifest manifest;
        std::string error;
    };
    const std::string missing =
        "The bundled OBS archive is missing. In development run ninja -C build/release "
        "veltrano_obs_archive; for an installed app, repair its installation.";
    const std::string checksum = "Bundled OBS checksum failed. Repair the installation.";
    // An all-zero digest, an upper-case digest and an empty file all fail the checksum; only an
    // archive name with no file behind it is reported as missing.
    const std::vector<Row> rows{
        {{shipped.version, shipped.archive, std::string(64, '0')}, checksum},
        {{shipped.version, shipped.archive, upper}, checksum},
        {{shipped.version, "empty.zip", shipped.sha256}, checksum},
        {{shipped.version, "other.zip", shipped.sha256}, missing},
    };
    for (const Row& row : rows) {
        const fs::path data = folder / "data";
        auto runtime = install_managed_runtime(resources.path(), data, row.manifest);
        ASSERT_FALSE(runtime) << row.manifest.archive;
        EXPECT_EQ(runtime.error(), row.error);
        // Only the runtime root, empty.
        EXPECT_TRUE(fs::is_empty(data / "obs-runtime"));
    }
}

TEST(ManagedObsInstall, AFailureAtAnyStepLeavesNoRuntimeFolder) {
    const std::vector<InstallStep> steps{InstallStep::unpack, InstallStep::port,
                                         InstallStep::profile, InstallStep::recordings,
                                         InstallStep::rename};
    for (const InstallStep step : steps) {
        TempFolder folder("veltrano-install");
        const fs::path data = folder / "data";
        // Returns an error only at the chosen step, so each pass fails at exactly one point of the
        // install.
        const InstallFault fault = [step](InstallStep at) -> std::optional<std::string> {
            if (at == step)
                return std::string("Injected failure (os error 5)");
            return std::nullopt;
        };
        auto runtime =
            install_managed_runtime(shipped_archive.parent_path(), data, shipped_manifest(), fault);
        ASSERT_FALSE(runtime);
        // An unpack failure is replaced by a fixed sentence; every later step passes its own text
        // through.
        EXPECT_EQ(runtime.error(), step == InstallStep::unpack
                                       ? "Could not unpack bundled OBS. Check free disk space and "
                                         "folder permissions, then retry."
                                       : "Injected failure (os error 5)");
        EXPECT_FALSE(fs::exists(data / "obs-runtime" / std::string(managed_obs_version())));
        // The failed attempt's staging folder stays, and the version folder is never created, so a
        // half-built runtime is never taken for a finished one.
        EXPECT_EQ(staging_folders(data / "obs-runtime").size(), 1U);
        // A retry stages beside the old attempt and completes.
        auto retried =
            install_managed_runtime(shipped_archive.parent_path(), data, shipped_manifest());
        ASSERT_TRUE(retried) << retried.error();
        // Still one: the retry's own staging folder was renamed into place, leaving only the old
        // attempt's.
        EXPECT_EQ(staging_folders(data / "obs-runtime").size(), 1U);
        const std::string basic = read_text(*retried / profile_file_path);
        // Paths in the profile are those of the final folder, even after a staging folder was left
        // beside it.
        EXPECT_EQ(basic.find("staging-"), std::string::npos);
    }
}

TEST(ManagedObsInstall, HoldsTheChosenPortUntilTheFolderIsInPlace) {
    TempFolder folder("veltrano-install");
    const fs::path data = folder / "data";
    std::optional<std::uint16_t> port;
    bool held_while_writing = false;
    // Runs just before the staging folder is renamed into place, when the profile already names
    // the port.
    const InstallFault watch = [&](InstallStep step) -> std::optional<std::string> {
        if (step != InstallStep::rename)
            return std::nullopt;
        // The profile names the port by now; nobody else may bind it.
        const auto staging = staging_folders(data / "obs-runtime");
        // A fresh data folder has only this attempt's staging folder, so the first name is the
        // right one.
        auto connection = read_managed_connection(data / "obs-runtime" / *staging.begin());
        if (connection) {
            port = connection->port;
            // Failing to bind means the install still holds the port at this point.
            held_while_writing = !platform::LoopbackPort::hold(*port).has_value();
        }
        return std::nullopt;
    };
    auto runtime =
        install_managed_runtime(shipped_archive.parent_path(), data, shipped_manifest(), watch);
    ASSERT_TRUE(runtime) << runtime.error();
    ASSERT_TRUE(port);
    EXPECT_TRUE(held_while_writing);
    // Released once the runtime folder is in place, for OBS to take.
    EXPECT_TRUE(platform::LoopbackPort::hold(*port).has_value());
}

// An archive holding `name` as a link or a file, with the digest the
// manifest then pins.
Manifest unsafe_archive(const fs::path& folder, const std::string& name, bool link) {
    // Builds a one-entry zip with libarchive; the digest is taken afterwards, so the checksum
    // passes and only the unpack's own checks can refuse it.
    const fs::path path = folder / "unsafe.zip";
    archive* out = archive_write_new();
    archive_write_set_format_zip(out);
    archive_write_open_filename(out, path.c_str());
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    if (link) {
        archive_entry_set_filetype(entry, AE_IFLNK);
        // A link to a folder outside, which would let later entries be written through it.
        archive_entry_set_symlink(entry, "/etc");
    } else {
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, 1);
    }
    archive_entry_set_perm(entry, 0644);
    archive_write_header(out, entry);
    if (!link)
        archive_write_data(out, "x", 1);
    archive_entry_free(entry);
    archive_write_close(out);
    archive_write_free(out);
    return {std::string(managed_obs_version()), "unsafe.zip", file_sha256(path).value()};
}

TEST(ManagedObsInstall, RefusesArchiveEntriesThatLeaveTheStagingFolder) {
    struct Row {
        std::string name;
        bool link;
    };
    for (const Row& row : std::vector<Row>{
             {"../../escaped", false}, {"/tmp/veltrano-install-escaped", false}, {"bin", true}}) {
        TempFolder folder("veltrano-install");
        const Manifest manifest = unsafe_archive(folder.path(), row.name, row.link);
        auto runtime = install_managed_runtime(folder.path(), folder / "data", manifest);
        ASSERT_FALSE(runtime) << row.name;
        EXPECT_EQ(runtime.error(),
                  "Could not unpack bundled OBS. Check free disk space and folder permissions, "
                  "then retry.");
        // Nothing was written beside the data folder or inside it by a "../../" entry.
        EXPECT_FALSE(fs::exists(folder / "escaped"));
        EXPECT_FALSE(fs::exists(folder / "data/escaped"));
        EXPECT_FALSE(fs::exists(folder / "data/obs-runtime" / manifest.version));
    }
    EXPECT_FALSE(fs::exists("/tmp/veltrano-install-escaped"));
}

TEST(ManagedObsPrepare, ChecksInstallsThenLaunchesWithTheStoredSettings) {
    TempFolder folder("veltrano-prepare");
    const fs::path data = folder / "data";
    std::vector<std::pair<fs::path, std::uint16_t>> launches;
    PrepareSeams seams;
    // The probe seam skips the system check; the launch seam records each call instead of starting
    // OBS.
    seams.probe = [] { return ProbeResult::ready; };
    seams.launch = [&](const fs::path& runtime, std::uint16_t port) -> Result<void> {
        launches.emplace_back(runtime, port);
        return {};
    };
    auto connection = prepare_managed_obs(shipped_archive.parent_path(), data, seams);
    ASSERT_TRUE(connection) << connection.error();
    const fs::path runtime = data / "obs-runtime" / std::string(managed_obs_version());
    ASSERT_EQ(launches.size(), 1U);
    EXPECT_EQ(launches[0].first, runtime);
    // OBS is launched on the very port the profile stores, read back through the same function the
    // caller uses.
    EXPECT_EQ(launches[0].second, connection->port);
    EXPECT_EQ(read_managed_connection(runtime), connection);

    // The launch's failure is the preparation's.
    seams.launch = [](const fs::path&, std::uint16_t) -> Result<void> {
        // The runtime now exists, so this call reinstalls nothing and only the launch differs.
        return Error{
            "The managed OBS port is occupied by another program. Close that program and retry."};
    };
    auto occupied = prepare_managed_obs(shipped_archive.parent_path(), data, seams);
    ASSERT_FALSE(occupied);
    EXPECT_EQ(occupied.error(),
              "The managed OBS port is occupied by another program. Close that program and "
              "retry.");

    // Settings that were switched off stop it before any launch.
    write_text(runtime / global_ini_path, "[OBSWebSocket]\nServerPort=4455\n");
    launches.clear();
    auto invalid = prepare_managed_obs(shipped_archive.parent_path(), data, seams);
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error(), "Invalid managed OBS credentials.");
}

// What OBS does to its settings as it runs: global.ini rewritten through a
// new file with OBS's own mode, new folders and files of its own.
void rewrite_like_obs(const fs::path& runtime) {
    const fs::path settings = runtime / "config/obs-studio";
    const fs::path global = settings / "global.ini";
    // Writing a new file and renaming it over global.ini gives it a new mode (0644), which
    // narrowing must catch each time.
    write_text(settings / "global.ini.tmp", read_text(global));
    fs::permissions(settings / "global.ini.tmp", fs::perms(0644));
    fs::rename(settings / "global.ini.tmp", global);
    fs::create_directories(settings / "logs");
    fs::permissions(settings / "logs", fs::perms(0755));
    write_text(settings / "logs/2026-12-14 07-00-00.txt", "log");
    fs::permissions(settings / "logs/2026-12-14 07-00-00.txt", fs::perms(0644));
    // Widens a file and a folder that already existed, besides the new logs folder and file.
    fs::permissions(settings / "basic/profiles/Zivar/basic.ini", fs::perms(0664));
    fs::permissions(runtime / "recordings", fs::perms(0755));
}

TEST(ManagedObsPrepare, NarrowsWhatOBSRewroteOnEveryConnect) {
    TempFolder folder("veltrano-prepare");
    const fs::path data = folder / "data";
    const fs::path runtime = data / "obs-runtime" / std::string(managed_obs_version());
    // Outside the runtime, reached through a link in its settings: not ours to change.
    const fs::path outside = folder / "outside.txt";
    write_text(outside, "x");
    fs::permissions(outside, fs::perms(0644));
    PrepareSeams seams;
    seams.probe = [] { return ProbeResult::ready; };
    seams.launch = [&](const fs::path& launched, std::uint16_t) -> Result<void> {
        rewrite_like_obs(launched);
        std::error_code ec;
        // A link inside the settings tree pointing at a file outside the runtime.
        fs::create_symlink(outside, launched / "config/obs-studio/outside-link", ec);
        return {};
    };
    // Two passes show that narrowing runs on every connect, not only after the first install.
    for (int connect = 1; connect <= 2; ++connect) {
        SCOPED_TRACE(connect);
        auto connection = prepare_managed_obs(shipped_archive.parent_path(), data, seams);
        ASSERT_TRUE(connection) << connection.error();
        for (const fs::path& file :
             {fs::path("config/obs-studio/global.ini"), fs::path("config/obs-studio/user.ini"),
              fs::path("config/obs-studio/basic/profiles/Zivar/basic.ini"),
              fs::path("config/obs-studio/plugin_config/obs-websocket/config.json"),
              fs::path("config/obs-studio/logs/2026-12-14 07-00-00.txt")})
            EXPECT_EQ(mode_of(runtime / file), 0600) << file;
        for (const fs::path& sub : {fs::path(), fs::path("recordings"), fs::path("config"),
                                    fs::path("config/obs-studio/logs"),
                                    fs::path("config/obs-studio/basic/profiles/Zivar")})
            EXPECT_EQ(mode_of(runtime / sub), 0700) << sub;
        // The program OBS runs from keeps its own mode.
        EXPECT_EQ(mode_of(managed_obs_executable(runtime)), 0755);
        // Links are left alone, so the file they point at keeps its mode.
        EXPECT_EQ(mode_of(outside), 0644);
    }
}

TEST(ManagedObsPrepare, StopsBeforeCreatingAnythingWhenTheCheckOrManifestFails) {
    TempFolder folder("veltrano-prepare");
    const fs::path data = folder / "data";
    bool launched = false;
    PrepareSeams seams;
    seams.launch = [&](const fs::path&, std::uint16_t) -> Result<void> {
        launched = true;
        return {};
    };
    seams.probe = [] { return ProbeResult::repair_needed; };
    // A probe asking for repair stops the preparation before the manifest is read.
    auto repair = prepare_managed_obs(shipped_archive.parent_path(), data, seams);
    ASSERT_FALSE(repair);
    EXPECT_TRUE(repair.error().starts_with("Broadcast controls need OBS's shared libraries."));

    seams.probe = [] { return ProbeResult::ready; };
    // The manifest lacks its sha256 field; the parser's own message is returned unchanged.
    seams.manifest_text = R"({"version":"29.0.2","archive":"a.zip"})";
    auto manifest = prepare_managed_obs(shipped_archive.parent_path(), data, seams);
    ASSERT_FALSE(manifest);
    EXPECT_EQ(manifest.error(), "missing field `sha256` at line 1 column 38");
    // Both failures come before anything is created, not even the data folder.
    EXPECT_FALSE(fs::exists(data));
    EXPECT_FALSE(launched);
}

}  // namespace
}  // namespace veltrano
