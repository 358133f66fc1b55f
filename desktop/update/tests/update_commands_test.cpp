/*
 * Runs the update commands end to end against a local HTTPS server that serves both the feed and
 * the installers. Key pairs are made by minisign, and a shell script is served as the installer.
 * The fixture builds the updater settings and points both host names at the local port through the
 * transport's connect_to. It records stop and exit calls instead of acting on them. Each test
 * drives check_for_update, download_update and install_update on an Updates object and then reads
 * the returned status, the server's hit counts and the files on disk. Tests that need a real exit
 * or a file-size limit fork a child.
 */
#include "update_commands.hpp"

#include <chrono>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "expected.hpp"
#include "json/writer.hpp"
#include "temp_folder.hpp"
#include "update_test_support.hpp"

namespace veltrano {
namespace {

namespace fs = std::filesystem;
using update::UpdaterSettings;
using update::test_support::Gate;
using update::test_support::HttpsServer;
using update::test_support::Minisign;
using update::test_support::Reply;

// The feed's path on the update host; each test routes it to the answer it needs.
constexpr const char* feed_path = "/beta/latest.json";
// The download error sentence; each expectation fills {} with the updater's own reason.
constexpr const char* download_failed =
    "The update could not be downloaded or verified. Nothing was installed. Try downloading "
    "again. ({})";

// Both placeholders take the version, so the folder and the file name always agree.
std::string installer_path(std::string_view version) {
    return fmt::format("/releases/{0}/Veltrano_{0}_x64-setup.exe", version);
}

std::string installer_url(std::string_view version) {
    return "https://releases.veltrano.app" + installer_path(version);
}

// Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type.
// If stat fails, the zeroed struct gives 0.
unsigned mode_of(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// Waits up to 10 s for `path` to appear.
bool appears(const fs::path& path) {
    // 200 tries, 50 ms apart, make the 10 s limit.
    for (int i = 0; i < 200 && !fs::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return fs::exists(path);
}

// Whether a process runs a program from inside `folder` (its command line
// names a path there).
bool runs_from(const fs::path& folder) {
    // The trailing slash stops a sibling folder that shares the same prefix from matching.
    const std::string inside = folder.string() + "/";
    std::error_code ec;
    // Entries of /proc that are not process folders have no cmdline to open. The failed stream
    // inserts nothing, and the command text stays empty.
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        // A process may end between the open and the read, which then fails
        // (ESRCH) with an exception from the file buffer: copied through the
        // stream's own insertion, that failure only sets a state bit.
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        // cmdline separates the arguments with NUL bytes, so a path inside the folder still
        // appears as one unbroken substring.
        const std::string command = text.str();
        if (command.find(inside) != std::string::npos)
            return true;
    }
    return false;
}

// Waits, as it goes, up to 10 s until no installer started from `folder`
// runs any more: the stand-in installer, started detached, may still be
// writing its marker when a test ends (its last install, or a failed
// check), and would put files back while the folder is removed.
class InstallersEnd {
  public:
    explicit InstallersEnd(fs::path folder) : folder_(std::move(folder)) {}
    // Checks 200 times, 50 ms apart; after 10 s it gives up, and the folder is removed anyway.
    ~InstallersEnd() {
        for (int i = 0; i < 200 && runs_from(folder_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The type cannot be copied, so exactly one object waits for a given folder.
    InstallersEnd(const InstallersEnd&) = delete;
    InstallersEnd& operator=(const InstallersEnd&) = delete;

  private:
    fs::path folder_;
};

// A release host and update server of the test's own on 127.0.0.1, a key
// pair made by minisign, and the update commands pointed at both.
class UpdateCommandsTest : public testing::Test {
  protected:
    // Two key pairs are made. "release" signs the releases, and its public key goes into the
    // settings; "other" signs the wrong-key case. The certificates cover both host names, and the
    // server is then created from the same folder.
    void SetUp() override {
        ASSERT_TRUE(minisign_.make_key("release"));
        ASSERT_TRUE(minisign_.make_key("other"));
        ASSERT_TRUE(update::test_support::make_test_certificates(
            folder_.path(), {"updates.veltrano.app", "releases.veltrano.app"}));
        server_ = std::make_unique<HttpsServer>(folder_.path());

        UpdaterSettings settings;
        // A single endpoint: the feed path on the update host.
        settings.endpoints = {std::string("https://updates.veltrano.app") + feed_path};
        settings.pubkey = minisign_.public_key("release");
        // The settings go through json::to_json as the application writes them, and
        // require_signed_version keeps UpdaterSettings' default of true.
        environment_.updater_settings = json::to_json(settings);
        // The test CA file is what makes the local certificates trusted;
        // AnUntrustedServerIsNeverAsked removes it.
        environment_.updater.transport.ca_file = folder_ / "ca.pem";
        for (const char* host : {"updates.veltrano.app", "releases.veltrano.app"}) {
            // Each entry sends a host's port 443 to the local server's port, so the real host
            // names stay in the URLs and certificates.
            environment_.updater.transport.connect_to.push_back(
                fmt::format("{}:443:127.0.0.1:{}", host, server_->port()));
        }
        // The install folder sits under "data", which no test creates in advance. Several tests
        // check that "data" still does not exist, to show that nothing reached install.
        environment_.updater.install_folder = folder_ / "data" / "updates";
        // The exit callback only records the code, so install returns and the test process keeps
        // running.
        environment_.updater.exit = [this](int code) { exit_codes_.push_back(code); };
        // Counts each request to stop the managed program and answers with stop_answer_, which
        // tests set to true, to false or to an error.
        environment_.stop_managed_obs = [this] {
            ++stops_;
            return stop_answer_;
        };
    }

    // The feed announces `version` at `url`, its installer signed for `signed_for`.
    void publish(const std::string& version, const std::string& url, const std::string& installer,
                 const std::string& trusted_comment) {
        // The signature file is made first, because the feed embeds it as its "signature" field.
        const std::string signature = minisign_.sign(installer, trusted_comment);
        std::string feed;
        json::ObjectWriter(feed)
            .field("version", version)
            .field("notes", "Faster scoring.")
            .field("pub_date", "2026-12-01T10:00:00Z")
            .field("url", url)
            .field("signature", signature)
            .end();
        // Routing the feed path again replaces the previous feed, so the latest publish decides
        // what a check sees.
        server_->route(feed_path, [feed] { return Reply{200, {}, feed, false, 1024, {}}; });
        server_->route(installer_path(version),
                       [installer] { return Reply{200, {}, installer, false, 1024, {}}; });
    }
    // This form signs for exactly the published version at its expected address, which is the case
    // every check and download accepts.
    void publish(const std::string& version, const std::string& installer = "installer bytes") {
        publish(version, installer_url(version), installer, "version:" + version);
    }

    // A stand-in installer: it records its arguments and its session, then
    // leaves the marker.
    std::string stand_in_installer() const {
        // The script writes its arguments to marker.tmp, copies its own /proc stat line beside the
        // marker, and renames marker.tmp last. So once the marker exists, both files are complete.
        const fs::path marker = folder_ / "marker";
        return fmt::format(
            "#!/bin/sh\n"
            "printf '%s\\n' \"$@\" > '{0}.tmp'\n"
            "cat /proc/$$/stat > '{0}.stat'\n"
            "mv '{0}.tmp' '{0}'\n",
            marker.string());
    }

    std::string marker_text() const {
        return veltrano::test_support::read_text(folder_ / "marker");
    }

    veltrano::test_support::TempFolder folder_{"veltrano-updates"};
    // Declared after folder_, so it is destroyed before folder_: the wait for running installers
    // ends before the temporary folder is deleted.
    InstallersEnd installers_end_{folder_.path()};
    Minisign minisign_{folder_.path()};
    std::unique_ptr<HttpsServer> server_;
    UpdateEnvironment environment_;
    // The running version every fixture test compares against: "0.1.8" is newer and "0.1.7" is
    // equal.
    Updates updates_{"0.1.7"};
    Closing closing_;
    // A Result<bool>, so a row can make the stop fail with an error as well as answer true or
    // false.
    Result<bool> stop_answer_ = true;
    int stops_ = 0;
    std::vector<int> exit_codes_;
};

TEST_F(UpdateCommandsTest, TheStatusStartsIdle) {
    // A fresh Updates reports idle, with no version, nothing downloaded and no total, alongside
    // the running version and the beta channel.
    EXPECT_EQ(serialize_update_status(updates_.status()),
              R"({"enabled":true,"current_version":"0.1.7","channel":"beta","phase":"idle",)"
              R"("version":null,"notes":null,"downloaded":0,"total":null,"error":null})");
}

TEST_F(UpdateCommandsTest, CheckDownloadAndInstallARelease) {
    const std::string installer = stand_in_installer();
    // The script is the served installer, so install really runs it.
    publish("0.1.8", installer);

    auto status = check_for_update(updates_, environment_);
    ASSERT_TRUE(status.has_value()) << status.error();
    EXPECT_EQ(status->phase, UpdatePhase::available);
    EXPECT_EQ(status->version, "0.1.8");
    EXPECT_EQ(status->notes, "Faster scoring.");
    EXPECT_EQ(status->error, std::nullopt);
    // The check asks for JSON, and the download below asks for octet-stream, matching the Accept
    // values that Updater passes to http_get.
    EXPECT_EQ(server_->last_accept(feed_path), "application/json");

    status = download_update(updates_, environment_);
    ASSERT_TRUE(status.has_value()) << status.error();
    EXPECT_EQ(status->phase, UpdatePhase::ready) << status->error.value_or("");
    // This answer is not chunked, so a total is known; compare the chunked test, where total stays
    // null.
    EXPECT_EQ(status->downloaded, installer.size());
    EXPECT_EQ(status->total, installer.size());
    EXPECT_EQ(server_->last_accept(installer_path("0.1.8")), "application/octet-stream");

    // With an installer held, neither asks the network again.
    for (auto* command : {&check_for_update, &download_update}) {
        const auto again = (*command)(updates_, environment_);
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(serialize_update_status(*again), serialize_update_status(*status));
    }
    EXPECT_EQ(server_->hits(feed_path), 1);
    EXPECT_EQ(server_->hits(installer_path("0.1.8")), 1);

    status = install_update(updates_, closing_, environment_);
    ASSERT_TRUE(status.has_value()) << status.error();
    EXPECT_EQ(status->phase, UpdatePhase::installing);
    // The managed program was asked to stop once, and exit got 0.
    EXPECT_EQ(stops_, 1);
    EXPECT_EQ(exit_codes_, std::vector<int>{0});
    // The script runs detached, so the test waits for its marker instead of expecting it at once.
    ASSERT_TRUE(appears(folder_ / "marker"));
    // The default mode "passive" maps to the single argument --passive, which the script wrote on
    // its own line.
    EXPECT_EQ(marker_text(), "--passive\n");

    // The installer ran from a private folder, in a session of its own.
    const fs::path updates_folder = folder_ / "data" / "updates";
    // Exactly one entry: the private folder that install made.
    ASSERT_EQ(std::distance(fs::directory_iterator(updates_folder), fs::directory_iterator()), 1);
    const fs::path private_folder = fs::directory_iterator(updates_folder)->path();
    const fs::path file = private_folder / "Veltrano_0.1.8_x64-setup.exe";
    // Both the folder and the installer file are 0700, even where the umask would narrow the file.
    EXPECT_EQ(mode_of(private_folder), 0700u);
    EXPECT_EQ(mode_of(file), 0700u);
    EXPECT_EQ(veltrano::test_support::read_text(file), installer);
    std::istringstream stat(veltrano::test_support::read_text(folder_ / "marker.stat"));
    // The first six fields of /proc/<pid>/stat are pid, name, state, parent pid, process group and
    // session. The name has no spaces here, so splitting on whitespace keeps the fields aligned.
    std::string pid, name, state, ppid, group, session;
    stat >> pid >> name >> state >> ppid >> group >> session;
    // A session id equal to the pid means the script leads a session of its own.
    EXPECT_EQ(session, pid);
    EXPECT_FALSE(closing_.is_set());
}

TEST(DownloadAddressRule, OnlyTheReleaseInstallerAddressPasses) {
    // Each row pairs an address with whether download_address_allowed accepts it for the release
    // host and version 0.1.8.
    struct Row {
        const char* url;
        bool allowed;
    };
    // Accepted: the exact address, with the scheme and host in any letter case, and with the port
    // written as 443 or left empty after the colon. Refused: plain http, other ports, a query or
    // fragment even when empty, user info, another version, a lowercase file name, extra or
    // doubled slashes, dot segments, percent escapes, other or longer hosts, a trailing dot on the
    // host, a bare IP address, no scheme, trailing text and the empty string.
    const Row rows[] = {
        {"https://releases.veltrano.app/releases/0.1.8/Veltrano_0.1.8_x64-setup.exe", true},
        {"https://releases.veltrano.app:443/releases/0.1.8/Veltrano_0.1.8_x64-setup.exe", true},
        {"HTTPS://Releases.Veltrano.App/releases/0.1.8/Veltrano_0.1.8_x64-setup.exe", true},
        {"https://releases.veltrano.app:/releases/0.1.8/Veltrano_0.1.8_x64-setup.exe", true},
        {"http://releases.veltrano.app/releases/0.1.8/Veltrano_0.1.8_x64-setup.exe", false},
        {"https://releases.veltrano.app:8443/releases/0.1.8/Veltrano_0.1.8_x64-setup.exe", false},
        {"https://releases.veltrano.app:80/releases/0.1.8/Veltrano_0.1.8_x64-setup.exe", false},
        {"https://releases.veltrano.app/releases/0.1.8/Veltrano_0.1.8_x64-setup.exe?x=1", false},
        {"https://releases.veltrano.app/releases/0.1.8/Veltrano_0.1.8_x64-setup.exe?", false},
        {"https://releases.veltrano.app/releases/0.1.8/Veltrano_0.1.8_x64-setup.exe#top", false},
        {"https://user@releases.veltrano.app/releases/0.1.8/Veltrano_0.1.8_x64-setup.exe", false},
        {"https://:secret@releases.veltrano.app/releases/0.1.8/Veltrano_0.1.8_x64-setup.exe",
         false},
        {"https://releases.veltrano.app/releases/0.1.9/Veltrano_0.1.9_x64-setup.exe", false},
        {"https://releases.veltrano.app/releases/0.1.8/Veltrano_0.1.9_x64-setup.exe", false},
        {"https://releases.veltrano.app/releases/0.1.8/veltrano_0.1.8_x64-setup.exe", false},
        {"https://releases.veltrano.app/releases/0.1.8/Veltrano_0.1.8_x64-setup.exe/", false},
        {"https://releases.veltrano.app//releases/0.1.8/Veltrano_0.1.8_x64-setup.exe", false},
        {"https://releases.veltrano.app/releases/0.1.8/x/../Veltrano_0.1.8_x64-setup.exe", false},
        {"https://releases.veltrano.app/releases/0.1.8/Veltrano_0.1.8_x64%2Dsetup.exe", false},
        {"https://evil.example/releases/0.1.8/Veltrano_0.1.8_x64-setup.exe", false},
        {"https://releases.veltrano.app.evil.example/releases/0.1.8/Veltrano_0.1.8_x64-setup.exe",
         false},
        {"https://releases.veltrano.app./releases/0.1.8/Veltrano_0.1.8_x64-setup.exe", false},
        {"https://127.0.0.1/releases/0.1.8/Veltrano_0.1.8_x64-setup.exe", false},
        {"releases.veltrano.app/releases/0.1.8/Veltrano_0.1.8_x64-setup.exe", false},
        {"https://releases.veltrano.app/releases/0.1.8/Veltrano_0.1.8_x64-setup.exe bad", false},
        {"", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(download_address_allowed(row.url, "releases.veltrano.app", "0.1.8"), row.allowed);
    }
}

// Each case announces 0.1.8 at an address the rule refuses. The check stays idle with no version,
// so download has nothing to fetch.
TEST_F(UpdateCommandsTest, AFeedWithAnUnexpectedAddressIsRefused) {
    const std::string path = installer_path("0.1.8");
    const std::string cases[] = {
        "http://releases.veltrano.app" + path,
        "https://releases.veltrano.app:8443" + path,
        "https://releases.veltrano.app" + path + "?mirror=1",
        "https://someone@releases.veltrano.app" + path,
        "https://releases.veltrano.app" + path + "#x",
        "https://releases.veltrano.app" + installer_path("0.1.9"),
        "https://updates.veltrano.app" + path,
    };
    for (const std::string& url : cases) {
        SCOPED_TRACE(url);
        // A fresh Updates for each case keeps one refusal from carrying into the next.
        Updates updates("0.1.7");
        publish("0.1.8", url, "installer", "version:0.1.8");
        const auto status = check_for_update(updates, environment_);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(status->phase, UpdatePhase::idle);
        EXPECT_EQ(status->error, "The update feed contains an unexpected download address.");
        EXPECT_EQ(status->version, std::nullopt);
        // Nothing to download.
        const auto download = download_update(updates, environment_);
        ASSERT_FALSE(download.has_value());
        EXPECT_EQ(download.error(), "Check for an update first.");
    }
    // The default port written out is the same address.
    publish("0.1.8", "https://releases.veltrano.app:443" + path, "installer", "version:0.1.8");
    const auto status = check_for_update(updates_, environment_);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->phase, UpdatePhase::available);
    EXPECT_EQ(download_update(updates_, environment_)->phase, UpdatePhase::ready);
}

TEST_F(UpdateCommandsTest, NoNewerReleaseIsCurrentAndDropsTheEarlierOffer) {
    // A first check leaves 0.1.8 on offer, so the loop can show a later answer withdrawing it.
    publish("0.1.8");
    ASSERT_EQ(check_for_update(updates_, environment_)->phase, UpdatePhase::available);
    // Equal, older, and a pre-release of the running version make compare_versions give 0, -1 and
    // -1. check then returns no update, and the status clears the version and notes.
    for (const char* version : {"0.1.7", "0.1.6", "0.1.7-beta.3"}) {
        SCOPED_TRACE(version);
        publish(version);
        const auto status = check_for_update(updates_, environment_);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(status->phase, UpdatePhase::current);
        EXPECT_EQ(status->version, std::nullopt);
        EXPECT_EQ(status->notes, std::nullopt);
        EXPECT_EQ(status->error, std::nullopt);
    }
    // A 204 answer also means current, and with no offer left, download is refused.
    server_->route(feed_path, [] { return Reply{204, {}, "", false, 1024, {}}; });
    EXPECT_EQ(check_for_update(updates_, environment_)->phase, UpdatePhase::current);
    EXPECT_EQ(download_update(updates_, environment_).error(), "Check for an update first.");
}

TEST_F(UpdateCommandsTest, AFailedCheckKeepsAnEarlierUpdate) {
    // The commands put the updater's reason in parentheses after this fixed sentence.
    const std::string failed =
        "Could not check for updates. Check your internet connection and try again. (The update "
        "feed answered with status 500.)";
    // A 500 is not 200, so the only endpoint fails and the check fails with that status.
    server_->route(feed_path, [] { return Reply{500, {}, "oops", false, 1024, {}}; });
    auto status = check_for_update(updates_, environment_);
    EXPECT_EQ(status->phase, UpdatePhase::idle);
    EXPECT_EQ(status->error, failed);

    publish("0.1.8");
    EXPECT_EQ(check_for_update(updates_, environment_)->phase, UpdatePhase::available);
    // A failed check after a successful one keeps the offer: the phase, the version and the
    // download stay available, and only the error is set.
    server_->route(feed_path, [] { return Reply{500, {}, "oops", false, 1024, {}}; });
    status = check_for_update(updates_, environment_);
    EXPECT_EQ(status->phase, UpdatePhase::available);
    EXPECT_EQ(status->version, "0.1.8");
    EXPECT_EQ(status->error, failed);
    // ...and it can still be downloaded.
    EXPECT_EQ(download_update(updates_, environment_)->phase, UpdatePhase::ready);

    // A feed that is not a release.
    Updates fresh("0.1.7");
    server_->route(feed_path,
                   [] { return Reply{200, {}, R"({"version":"0.1.8"})", false, 1024, {}}; });
    status = check_for_update(fresh, environment_);
    EXPECT_EQ(status->phase, UpdatePhase::idle);
    EXPECT_TRUE(
        status->error->starts_with("Could not check for updates. Check your internet "
                                   "connection and try again. (The update feed is not "
                                   "valid: missing field `url`"))
        << *status->error;
}

TEST_F(UpdateCommandsTest, RedirectsAreNotFollowed) {
    server_->route(feed_path, [] {
        // A redirect stays a failure with its status; the hit count on the target shows that the
        // Location was never requested.
        return Reply{302,  {{"Location", "https://updates.veltrano.app/beta/moved.json"}},
                     "",   false,
                     1024, {}};
    });
    auto status = check_for_update(updates_, environment_);
    EXPECT_EQ(status->error,
              "Could not check for updates. Check your internet connection and try again. (The "
              "update feed answered with status 302.)");
    EXPECT_EQ(server_->hits("/beta/moved.json"), 0);

    publish("0.1.8");
    ASSERT_EQ(check_for_update(updates_, environment_)->phase, UpdatePhase::available);
    // The installer path now redirects, so the download fails with status 301 and the phase falls
    // back to available.
    server_->route(installer_path("0.1.8"), [] {
        return Reply{
            301, {{"Location", "https://releases.veltrano.app/elsewhere"}}, "", false, 1024, {}};
    });
    status = download_update(updates_, environment_);
    EXPECT_EQ(status->phase, UpdatePhase::available);
    EXPECT_EQ(status->error,
              fmt::format(download_failed, "Download request failed with status: 301"));
    EXPECT_EQ(server_->hits("/elsewhere"), 0);
}

TEST_F(UpdateCommandsTest, AnUntrustedServerIsNeverAsked) {
    // Without the test CA the local certificate is not trusted, so the connection fails before any
    // request and the feed records no hit.
    environment_.updater.transport.ca_file.reset();
    publish("0.1.8");
    const auto status = check_for_update(updates_, environment_);
    EXPECT_EQ(status->phase, UpdatePhase::idle);
    EXPECT_TRUE(
        status->error->starts_with("Could not check for updates. Check your internet "
                                   "connection and try again. ("))
        << *status->error;
    EXPECT_EQ(server_->hits(feed_path), 0);
}

TEST_F(UpdateCommandsTest, AChunkedDownloadGrowsWithoutATotalAndBlocksOtherOperations) {
    // 10000 bytes need several pieces. The expectations below show 4000 bytes arriving before the
    // server waits at the gate.
    const std::string installer(10000, 'i');
    publish("0.1.8", installer);
    ASSERT_EQ(check_for_update(updates_, environment_)->phase, UpdatePhase::available);
    Gate half_way;
    server_->route(installer_path("0.1.8"),
                   [&] { return Reply{200, {}, installer, true, 4000, [&] { half_way.wait(); }}; });

    Result<UpdateStatus> result;
    // The download runs on its own thread, so this thread can watch the status and try other
    // commands while the download is blocked.
    std::thread download([&] { result = download_update(updates_, environment_); });
    UpdateStatus seen;
    // Polls up to 400 times, 25 ms apart (10 s), until the first bytes are counted.
    for (int i = 0; i < 400; ++i) {
        seen = updates_.status();
        if (seen.downloaded > 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_EQ(seen.phase, UpdatePhase::downloading);
    EXPECT_EQ(seen.downloaded, 4000u);
    // A chunked answer carries no length, so total stays empty while downloaded grows.
    EXPECT_EQ(seen.total, std::nullopt);

    // One operation at a time; the status keeps answering.
    EXPECT_EQ(check_for_update(updates_, environment_).error(),
              "An update operation is already running.");
    EXPECT_EQ(download_update(updates_, environment_).error(),
              "An update operation is already running.");
    EXPECT_EQ(install_update(updates_, closing_, environment_).error(),
              "An update operation is already running.");
    EXPECT_EQ(updates_.status().phase, UpdatePhase::downloading);
    EXPECT_EQ(server_->hits(feed_path), 1);

    // Opening the gate lets the rest of the body through. The download then verifies and reaches
    // ready, with the total still unknown.
    half_way.open();
    download.join();
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->phase, UpdatePhase::ready) << result->error.value_or("");
    EXPECT_EQ(result->downloaded, installer.size());
    EXPECT_EQ(result->total, std::nullopt);
}

TEST_F(UpdateCommandsTest, ExitingStopsARunningDownload) {
    const std::string installer(10000, 'i');
    publish("0.1.8", installer);
    ASSERT_EQ(check_for_update(updates_, environment_)->phase, UpdatePhase::available);
    // The server may reach the gate only after the download has given up,
    // and so after this test has returned: the gate lives as long as the answer.
    auto never_before_the_end = std::make_shared<Gate>();
    server_->route(installer_path("0.1.8"), [&installer, never_before_the_end] {
        return Reply{200,  {},   installer,
                     true, 4000, [never_before_the_end] { never_before_the_end->wait(); }};
    });
    Result<UpdateStatus> result;
    std::thread download([&] { result = download_update(updates_, environment_); });
    for (int i = 0; i < 400 && updates_.status().downloaded == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    // stop_transfers ends the transfer in progress. The download returns with the closing reason,
    // and the offer stays available.
    updates_.stop_transfers();
    download.join();
    // Opened after the join, so the server thread is released only once the download has already
    // given up.
    never_before_the_end->open();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->phase, UpdatePhase::available);
    EXPECT_EQ(result->error, fmt::format(download_failed,
                                         "The transfer was stopped because Veltrano is closing."));
}

TEST_F(UpdateCommandsTest, ACheckInFlightRefusesASecondOperation) {
    publish("0.1.8");
    Gate answer;
    // A feed without notes, signed over the same bytes that publish served, so the phase and the
    // missing notes can be checked afterwards.
    const std::string feed_body = [&] {
        std::string feed;
        json::ObjectWriter(feed)
            .field("version", "0.1.8")
            .field("url", installer_url("0.1.8"))
            .field("signature", minisign_.sign("installer bytes", "version:0.1.8"))
            .end();
        return feed;
    }();
    server_->route(feed_path, [&] {
        // The server holds this answer until the test opens the gate, which keeps the check in
        // flight.
        answer.wait();
        return Reply{200, {}, feed_body, false, 1024, {}};
    });
    Result<UpdateStatus> result;
    std::thread check([&] { result = check_for_update(updates_, environment_); });
    // A hit on the feed shows the request reached the server, so the check is now waiting for the
    // answer.
    for (int i = 0; i < 400 && server_->hits(feed_path) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_EQ(updates_.status().phase, UpdatePhase::checking);
    EXPECT_EQ(check_for_update(updates_, environment_).error(),
              "An update operation is already running.");
    EXPECT_EQ(download_update(updates_, environment_).error(),
              "An update operation is already running.");
    answer.open();
    check.join();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->phase, UpdatePhase::available);
    EXPECT_EQ(result->notes, std::nullopt);
    // One hit in all: the refused second check never reached the server.
    EXPECT_EQ(server_->hits(feed_path), 1);
}

TEST_F(UpdateCommandsTest, AnInstallerThatDoesNotVerifyIsNotKept) {
    const std::string installer = "installer bytes";
    std::string tampered = installer;
    // Flipping 0x20 changes the case of the first letter, so the served bytes differ from what was
    // signed.
    tampered[0] ^= 0x20;
    struct Row {
        const char* name;
        std::string served;
        std::string trusted_comment;
        std::string key;
        std::string why;
    };
    // Each row breaks one step of verify_update. A changed file fails the file signature, and an
    // empty trusted comment has no version field. A comment for 0.1.9 does not match the announced
    // 0.1.8, and the other key's id differs from the configured one.
    const Row rows[] = {
        {"a tampered byte", tampered, "version:0.1.8", "release",
         "The update signature does not match the downloaded file."},
        {"no signed version", installer, "", "release",
         std::string(update::unsigned_version_message)},
        {"signed for another version", installer, "version:0.1.9", "release",
         "The update was signed for version 0.1.9 but the update endpoint announced version "
         "0.1.8. The endpoint response may have been tampered with to force installing a "
         "different release."},
        {"another key", installer, "version:0.1.8", "other",
         "The update was signed with a different key."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Updates updates("0.1.7");
        std::string feed;
        json::ObjectWriter(feed)
            .field("version", "0.1.8")
            .field("url", installer_url("0.1.8"))
            .field("signature", minisign_.sign(installer, row.trusted_comment, false, row.key))
            .end();
        server_->route(feed_path, [feed] { return Reply{200, {}, feed, false, 1024, {}}; });
        // The installer route serves the row's bytes, while the feed carries a signature over the
        // original installer.
        server_->route(installer_path("0.1.8"),
                       [served = row.served] { return Reply{200, {}, served, false, 1024, {}}; });
        ASSERT_EQ(check_for_update(updates, environment_)->phase, UpdatePhase::available);
        const auto status = download_update(updates, environment_);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(status->phase, UpdatePhase::available);
        EXPECT_EQ(status->error, fmt::format(download_failed, row.why));
        // The downloaded count covers all served bytes, even when the row then fails verification.
        EXPECT_EQ(status->downloaded, row.served.size());
        // A failed verification leaves nothing to install.
        EXPECT_EQ(install_update(updates, closing_, environment_).error(),
                  "Download and verify the update first.");
    }
    // The stop callback was never asked, and the install folder was never made. download only
    // lists that folder and stops quietly when it is missing.
    EXPECT_EQ(stops_, 0);
    EXPECT_FALSE(fs::exists(folder_ / "data"));
}

TEST_F(UpdateCommandsTest, AnOversizedInstallerIsCutOff) {
    // A cap of 1000 bytes against a 5000-byte installer cuts the transfer off, and the reason
    // names the cap.
    environment_.updater.max_installer_bytes = 1000;
    publish("0.1.8", std::string(5000, 'x'));
    ASSERT_EQ(check_for_update(updates_, environment_)->phase, UpdatePhase::available);
    const auto status = download_update(updates_, environment_);
    EXPECT_EQ(status->phase, UpdatePhase::available);
    EXPECT_EQ(status->error,
              fmt::format(download_failed, "The answer is larger than the allowed 1000 bytes."));
}

TEST_F(UpdateCommandsTest, CommandsOutOfOrderAreRefused) {
    // Download before any check, and install before any download, are refused without touching the
    // network.
    EXPECT_EQ(download_update(updates_, environment_).error(), "Check for an update first.");
    EXPECT_EQ(install_update(updates_, closing_, environment_).error(),
              "Download and verify the update first.");
    EXPECT_EQ(updates_.status().phase, UpdatePhase::idle);
    EXPECT_EQ(server_->hits(installer_path("0.1.8")), 0);
}

TEST_F(UpdateCommandsTest, AnInstallThatCannotGoOnKeepsTheInstaller) {
    publish("0.1.8", stand_in_installer());
    ASSERT_EQ(check_for_update(updates_, environment_)->phase, UpdatePhase::available);
    ASSERT_EQ(download_update(updates_, environment_)->phase, UpdatePhase::ready);

    // The window is closing: refused, phase unchanged, OBS not touched.
    {
        // Holding the closing flag makes install refuse before it asks anything to stop.
        auto held = closing_.try_begin();
        ASSERT_TRUE(held.has_value());
        EXPECT_EQ(install_update(updates_, closing_, environment_).error(),
                  "Veltrano is already closing or installing an update.");
        EXPECT_EQ(updates_.status().phase, UpdatePhase::ready);
        EXPECT_EQ(stops_, 0);
    }

    struct Row {
        const char* name;
        Result<bool> stop;
        std::optional<std::string> error;
    };
    // In the first row the stop fails, which gives the ready-but-could-not-close sentence with its
    // reason. In the second it answers false, which keeps the installer ready with no error.
    const Row rows[] = {
        {"OBS could not close", Error{"OBS did not end in time."},
         "The update is ready, but OBS could not close safely. Check its window, then try "
         "again. (OBS did not end in time.)"},
        {"the user kept the outputs", false, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        stop_answer_ = row.stop;
        const auto status = install_update(updates_, closing_, environment_);
        ASSERT_TRUE(status.has_value()) << status.error();
        EXPECT_EQ(status->phase, UpdatePhase::ready);
        EXPECT_EQ(status->error, row.error);
        // A refused or failed stop gives the closing flag back.
        EXPECT_FALSE(closing_.is_set());
    }
    // Asked once per row; neither row got as far as the install folder or exit.
    EXPECT_EQ(stops_, 2);
    EXPECT_FALSE(fs::exists(folder_ / "data"));
    EXPECT_TRUE(exit_codes_.empty());

    // An installer folder that cannot be made: nothing runs, try again later.
    veltrano::test_support::write_text(folder_ / "data", "a file in the way");
    stop_answer_ = true;
    auto status = install_update(updates_, closing_, environment_);
    EXPECT_EQ(status->phase, UpdatePhase::ready);
    EXPECT_TRUE(
        status->error->starts_with("Could not start the installer. Try again. (Could not "
                                   "create "))
        << *status->error;
    // Removed so the next attempt can make its folders.
    fs::remove(folder_ / "data");

    // Started, but nothing ended the process.
    environment_.updater.exit = nullptr;
    status = install_update(updates_, closing_, environment_);
    EXPECT_EQ(status->phase, UpdatePhase::ready);
    EXPECT_EQ(status->error, "Close and reopen Veltrano to finish updating.");
    EXPECT_TRUE(appears(folder_ / "marker"));
}

// A stop signal that comes while an install holds the closing flag is not
// lost when the install then fails: once the install gives the flag back,
// the stop's close finds it free.
TEST_F(UpdateCommandsTest, AStopDuringAnInstallThatFailsIsActedOnWhenItEnds) {
    publish("0.1.8", stand_in_installer());
    ASSERT_EQ(check_for_update(updates_, environment_)->phase, UpdatePhase::available);
    ASSERT_EQ(download_update(updates_, environment_)->phase, UpdatePhase::ready);
    struct Row {
        const char* name;
        Result<bool> stop;
        bool folder_in_the_way;
        const char* error;
    };
    const Row rows[] = {
        {"OBS could not close", Error{"OBS did not end in time."}, false,
         "The update is ready, but OBS could not close safely."},
        {"the installer could not start", true, true, "Could not start the installer. Try again."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh Closing for each row, so acts and closes count only that row.
        Closing closing;
        int acts = 0;
        int closes = 0;
        // The stop's close, as the application's: it ends in the exit.
        closing.on_stop([&] {
            ++acts;
            if (auto held = closing.try_begin()) {
                ++closes;
                closing.begin_exit();
            }
        });
        // Asking to stop from inside the stop callback sends the signal while the install still
        // holds the flag.
        environment_.stop_managed_obs = [&] {
            closing.ask_stop();
            return row.stop;
        };
        // In the second row the stop succeeds, but the file named data makes the installer folder
        // fail.
        if (row.folder_in_the_way)
            veltrano::test_support::write_text(folder_ / "data", "a file in the way");
        const auto status = install_update(updates_, closing, environment_);
        // Removed at once, so the next row finds no file in the way.
        fs::remove(folder_ / "data");
        ASSERT_TRUE(status.has_value()) << status.error();
        EXPECT_EQ(status->phase, UpdatePhase::ready);
        EXPECT_TRUE(status->error && status->error->starts_with(row.error)) << *status->error;
        // Tried as the signal came, with the install holding the flag; then
        // acted on as it ended.
        EXPECT_EQ(acts, 2);
        EXPECT_EQ(closes, 1);
        // The updater's exit callback was not called in either row.
        EXPECT_TRUE(exit_codes_.empty());
    }
}

TEST_F(UpdateCommandsTest, ANewDownloadRemovesTheInstallersOfEarlierAttempts) {
    publish("0.1.8", stand_in_installer());
    // The installer starts, but this process stays: its folder is left behind.
    environment_.updater.exit = nullptr;
    ASSERT_EQ(check_for_update(updates_, environment_)->phase, UpdatePhase::available);
    ASSERT_EQ(download_update(updates_, environment_)->phase, UpdatePhase::ready);
    ASSERT_EQ(install_update(updates_, closing_, environment_)->phase, UpdatePhase::ready);
    ASSERT_TRUE(appears(folder_ / "marker"));
    const fs::path updates_folder = folder_ / "data" / "updates";
    // Lists the names in the updates folder; a set makes the comparison independent of listing
    // order.
    const auto entries = [&] {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(updates_folder))
            names.insert(entry.path().filename().string());
        return names;
    };
    ASSERT_EQ(entries().size(), 1u);

    // Beside it: what no attempt made, and a link named like an attempt.
    veltrano::test_support::write_text(updates_folder / "notes.txt", "kept");
    fs::create_directories(folder_ / "elsewhere");
    veltrano::test_support::write_text(folder_ / "elsewhere" / "precious", "kept");
    // "update-linked" is 7 + 6 = 13 characters, exactly the length remove_earlier_installers
    // accepts, so only the symlink check keeps the link and its target.
    fs::create_directory_symlink(folder_ / "elsewhere", updates_folder / "update-linked");

    // The next run downloads again: only the earlier attempt's folder goes.
    Updates next{"0.1.7"};
    ASSERT_EQ(check_for_update(next, environment_)->phase, UpdatePhase::available);
    ASSERT_EQ(download_update(next, environment_)->phase, UpdatePhase::ready);
    // Only the earlier attempt's folder went. notes.txt fails the name length, and the link is not
    // a real directory.
    EXPECT_EQ(entries(), (std::set<std::string>{"notes.txt", "update-linked"}));
    EXPECT_TRUE(fs::exists(folder_ / "elsewhere" / "precious"));

    // Its own install leaves one folder again.
    ASSERT_EQ(install_update(next, closing_, environment_)->phase, UpdatePhase::ready);
    // Three entries: notes.txt, update-linked and the folder this install made.
    EXPECT_EQ(entries().size(), 3u);
}

TEST_F(UpdateCommandsTest, InstallingEndsTheProcessWithZero) {
    publish("0.1.8", stand_in_installer());
    ASSERT_EQ(check_for_update(updates_, environment_)->phase, UpdatePhase::available);
    ASSERT_EQ(download_update(updates_, environment_)->phase, UpdatePhase::ready);
    // The release host's threads end first: the child copies a process with
    // one thread, and starts threads of its own (the installer's reaper).
    server_.reset();

    // In a child process, so the exit is real.
    const pid_t child = ::fork();
    // The child replaces the exit callback with _exit, so a successful install ends the child with
    // 0.
    if (child == 0) {
        environment_.updater.exit = [](int code) { ::_exit(code); };
        (void)install_update(updates_, closing_, environment_);
        ::_exit(42);  // the install returned without ending the process
    }
    int status = 0;
    // The parent expects a normal exit with 0; a 42 would mean install returned without calling
    // exit.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The installer started by the child runs on after the child ends and still leaves its marker.
    ASSERT_TRUE(appears(folder_ / "marker"));
    EXPECT_EQ(marker_text(), "--passive\n");
}

TEST_F(UpdateCommandsTest, AnInstallerThatCannotBeWrittenOrStartedIsRemovedWithItsFolder) {
    struct Row {
        const char* name;
        std::string installer;
        rlim_t file_size_limit;  // 0: none
        const char* error;
    };
    // Row one sets a 16-byte file-size limit, smaller than the script, so writing the installer
    // fails. Row two serves bytes that are neither a program nor a script, so starting them fails.
    const Row rows[] = {
        {"the disk refuses the write", stand_in_installer(), 16,
         "Could not start the installer. Try again. (Could not write "},
        {"the system cannot run it", "installer bytes", 0,
         "Could not start the installer. Try again. (Could not run "},
    };
    const fs::path updates_folder = folder_ / "data" / "updates";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row publishes its own installer, then checks and downloads with a fresh Updates.
        publish("0.1.8", row.installer);
        Updates updates{"0.1.7"};
        ASSERT_EQ(check_for_update(updates, environment_)->phase, UpdatePhase::available);
        ASSERT_EQ(download_update(updates, environment_)->phase, UpdatePhase::ready);

        // In a child process, so that the file size limit stays there; the
        // answer's error comes back through a pipe.
        int answer[2];
        // The pipe carries the child's error text back, because the child's state changes stay in
        // its own memory.
        ASSERT_EQ(::pipe(answer), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(answer[0]);
            if (row.file_size_limit != 0) {
                ::signal(SIGXFSZ, SIG_IGN);
                const rlimit limit{row.file_size_limit, row.file_size_limit};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            const auto status = install_update(updates, closing_, environment_);
            const std::string error =
                status ? status->error.value_or("no error") : "refused: " + status.error();
            (void)!::write(answer[1], error.data(), error.size());
            ::_exit(0);
        }
        ::close(answer[1]);
        std::string error;
        char buffer[512];
        // Reads until the child's end of the pipe closes when it exits. The parent's own write end
        // was closed first, or the read would never see the end.
        for (ssize_t n; (n = ::read(answer[0], buffer, sizeof buffer)) > 0;)
            error.append(buffer, static_cast<std::size_t>(n));
        ::close(answer[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(error.starts_with(row.error)) << error;

        // Nothing of the attempt is left, and nothing ran.
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(updates_folder))
            left.push_back(entry.path().filename().string());
        // The updates folder itself stays, made by create_folders, but the private folder went
        // with the failed installer.
        EXPECT_EQ(left, std::vector<std::string>{});
        // No marker, so nothing of the attempt ran.
        EXPECT_FALSE(fs::exists(folder_ / "marker"));
    }
}

TEST_F(UpdateCommandsTest, AnUnusableUpdaterConfigurationIsReportedAlone) {
    UpdaterSettings settings;
    settings.endpoints = {std::string("https://updates.veltrano.app") + feed_path};
    // Text with spaces is not base64, so the key fails at the first, outer decode.
    settings.pubkey = "not a key";
    environment_.updater_settings = json::to_json(settings);
    const auto status = check_for_update(updates_, environment_);
    EXPECT_EQ(status->phase, UpdatePhase::idle);
    EXPECT_EQ(status->error, "The update public key is not valid base64.");
}

TEST_F(UpdateCommandsTest, OnlyTheDesktopPageMayUseTheUpdateCommands) {
    publish("0.1.8");
    // The dispatcher runs each job on the calling thread, so every answer is present when
    // invoke_handler returns.
    Dispatcher dispatcher([](const std::function<void()>& work) { work(); });
    auto updates = std::make_shared<Updates>("0.1.7");
    register_update_commands(dispatcher, updates, closing_, environment_);

    const std::string refused = "\"Updates are only available in the desktop window.\"";
    // Only the label "main" with the path "/" is expected to pass. Each of these differs in path
    // or label, including an empty path and "//".
    const CallingWindow windows[] = {
        {"main", "/phone"}, {"main", "/overlay"}, {"main", "/index.html"},
        {"main", ""},       {"other", "/"},       {"main", "//"},
    };
    for (const char* command :
         {"update_status", "check_for_update", "download_update", "install_update"}) {
        for (const CallingWindow& window : windows) {
            SCOPED_TRACE(fmt::format("{} from {} {}", command, window.label, window.url_path));
            std::optional<NativeAnswer> answer;
            ASSERT_TRUE(dispatcher.invoke_handler(command, "{}", window,
                                                  [&](NativeAnswer a) { answer = std::move(a); }));
            ASSERT_TRUE(answer.has_value());
            EXPECT_FALSE(answer->ok);
            EXPECT_EQ(answer->body, refused);
        }
    }
    // No refused command reached the feed.
    EXPECT_EQ(server_->hits(feed_path), 0);

    std::optional<NativeAnswer> answer;
    // From the desktop page the check runs and finds 0.1.8.
    dispatcher.invoke_handler("check_for_update", "{}", {"main", "/"},
                              [&](NativeAnswer a) { answer = std::move(a); });
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->ok);
    EXPECT_NE(answer->body.find(R"("phase":"available","version":"0.1.8")"), std::string::npos)
        << answer->body;
    dispatcher.invoke_handler("update_status", "{}", {"main", "/"},
                              [&](NativeAnswer a) { answer = std::move(a); });
    // update_status answers with the same serialized status that the shared Updates reports.
    EXPECT_EQ(answer->body, serialize_update_status(updates->status()));
    dispatcher.invoke_handler("install_update", "{}", {"main", "/"},
                              [&](NativeAnswer a) { answer = std::move(a); });
    EXPECT_FALSE(answer->ok);
    // The desktop page may call install, but the usual order rule still refuses it.
    EXPECT_EQ(answer->body, "\"Download and verify the update first.\"");
}

}  // namespace
}  // namespace veltrano
