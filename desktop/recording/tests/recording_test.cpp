// The recordings-folder commands against real folders and links, a real
// scoring server and the scripted fake OBS, with the file manager and the
// folder picker replaced by recorders; last, the commands as the page calls
// them through the dispatcher they register with.

#include "recording.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

#include "desktop_test_support.hpp"
#include "expected.hpp"
#include "native_commands.hpp"
#include "obs_fake.hpp"

namespace veltrano {
namespace {

namespace fs = std::filesystem;
using test_support::write_text;
using testing::answer;
using testing::FakeObs;
using testing::FakeReply;

// A folder tree with the links OBS may report.
class RecordingFolders : public ::testing::Test {
  protected:
    RecordingFolders() {
        fs::create_directory(dir_ / "Videos");
        write_text(dir_ / "file.txt", "x");
        fs::create_directory_symlink(dir_ / "Videos", dir_ / "link-to-folder");
        fs::create_symlink(dir_ / "file.txt", dir_ / "link-to-file");
        fs::create_directory_symlink(dir_ / "gone", dir_ / "broken-link");
        fs::create_symlink(dir_ / "link-to-folder", dir_ / "link-to-link");
    }

    std::string at(std::string_view name) const { return (dir_ / name).string(); }

    testing_support::TempFolder folder_;
    fs::path dir_ = folder_.path();
};

TEST_F(RecordingFolders, OnlyAnAbsolutePathToAnExistingFolderPasses) {
    const Result<void> unavailable = Error{recording_folder_unavailable_message};
    const Result<void> passes;
    // Exists from here, but names another folder once the working directory changes.
    const std::string relative = fs::relative(dir_ / "Videos", fs::current_path()).string();
    ASSERT_TRUE(fs::is_directory(relative));
    struct Row {
        std::string folder;
        Result<void> expected;
    };
    const Row rows[] = {
        {at("Videos"), passes},
        {at("Videos") + "/", passes},
        {at("link-to-folder"), passes},
        {at("link-to-link"), passes},
        {at("link-to-folder") + "/../Videos", passes},
        {at("missing"), unavailable},
        {at("file.txt"), unavailable},
        {at("link-to-file"), unavailable},
        {at("broken-link"), unavailable},
        {relative, unavailable},
        {"Videos", unavailable},
        {"", unavailable},
        {"C:\\Users\\op\\Videos", unavailable},
        // The system would stop reading at the NUL and test "<dir>/Videos".
        {at("Videos") + std::string("\0/missing", 9), unavailable},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.folder);
        EXPECT_EQ(check_existing_recording_folder(row.folder), row.expected);
    }
}

TEST(PickRecordingFolder, AnswersThePathNullOrAMessage) {
    struct Row {
        const char* name;
        FolderChoice choice;
        Result<std::optional<std::string>> expected;
    };
    const Row rows[] = {
        {"cancelled", FolderPickerCancelled{}, std::nullopt},
        {"chosen", fs::path("/home/op/Videos"), std::optional<std::string>("/home/op/Videos")},
        {"chosen with spaces and non-ASCII", fs::path("/home/op/Für Aufnahmen"),
         std::optional<std::string>("/home/op/Für Aufnahmen")},
        {"bytes that are not UTF-8",
         fs::path("/home/op/a\xFF\xC3"
                  "b\xE2\x82"),
         std::optional<std::string>("/home/op/a\xEF\xBF\xBD\xEF\xBF\xBD"
                                    "b\xEF\xBF\xBD\xEF\xBF\xBD")},
        {"not a local folder", NonLocalFolder{}, Error{folder_not_local_message}},
        {"picker failed", FolderPickerFailed{}, Error{folder_picker_failed_message}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> titles;
        std::vector<fs::path> starts;
        const auto chosen = pick_recording_folder(
            [&](const std::string& title, const fs::path& start) {
                titles.push_back(title);
                starts.push_back(start);
                return row.choice;
            },
            "/home/op/Recordings");
        EXPECT_EQ(chosen, row.expected);
        EXPECT_EQ(titles, std::vector<std::string>{"Choose recordings folder"});
        EXPECT_EQ(starts, std::vector<fs::path>{"/home/op/Recordings"});
    }
}

// A running scoring server whose OBS session, once connected, is the fake.
class OpenRecordingDirectory : public RecordingFolders {
  protected:
    OpenRecordingDirectory() : obs_(runtime_.io()) {
        // OBS on air: the connect leaves its scene alone.
        obs_.reply("GetStreamStatus", answer(testing::stream_status(false)));
        obs_.reply("GetRecordStatus", answer(testing::record_status(true)));
        obs_.reply("GetCurrentProgramScene", answer(testing::program_scene("Main")));
    }
    ~OpenRecordingDirectory() override {
        if (service_.server) {
            net::co_spawn(runtime_.io(), service_.server->stop(), net::use_future).get();
        }
    }

    // OBS's deadline: long enough for a busy machine, short where a test
    // waits it out.
    void start_server(std::chrono::milliseconds obs_deadline = std::chrono::seconds(5)) {
        ServerOptions options;
        options.obs.deadline = obs_deadline;
        auto started = ScoringServer::start(runtime_, dir_ / "data", 0, options);
        ASSERT_TRUE(started.has_value()) << started.error().details;
        service_.server.emplace(std::move(*started));
    }

    void connect() {
        auto status =
            net::co_spawn(runtime_.io(), service_.server->connect_broadcast(obs_.port(), ""),
                          net::use_future)
                .get();
        ASSERT_TRUE(status.has_value()) << status.error();
    }

    void reports(const std::string& folder) {
        obs_.reply("GetRecordDirectory", answer(bjson::object{{"recordDirectory", folder}}));
    }

    Result<void> open() {
        return open_recording_directory(runtime_, service_, [this](const fs::path& folder) {
            opened_.push_back(folder);
            return open_result_;
        });
    }

    Runtime runtime_;
    FakeObs obs_;
    Service service_;
    std::vector<fs::path> opened_;
    Result<void> open_result_;
};

TEST_F(OpenRecordingDirectory, NeedsAServerAndABroadcastConnection) {
    auto before_bootstrap = open();
    ASSERT_FALSE(before_bootstrap.has_value());
    EXPECT_EQ(before_bootstrap.error(), open_broadcast_first_message);

    start_server();
    auto before_connect = open();
    ASSERT_FALSE(before_connect.has_value());
    EXPECT_EQ(before_connect.error(), open_broadcast_first_message);
    EXPECT_TRUE(opened_.empty());
    EXPECT_EQ(obs_.connections(), 0);
}

TEST_F(OpenRecordingDirectory, OpensTheReportedFolderUnderItsOwnPath) {
    start_server();
    connect();
    for (const char* name : {"Videos", "link-to-folder"}) {
        SCOPED_TRACE(name);
        opened_.clear();
        reports(at(name));
        const auto opened = open();
        ASSERT_TRUE(opened.has_value()) << opened.error();
        EXPECT_EQ(opened_, std::vector<fs::path>{dir_ / name});
    }
}

TEST_F(OpenRecordingDirectory, RefusesWhatIsNoFolderAndTellsAFailedOpen) {
    start_server();
    connect();
    struct Row {
        std::string folder;
        std::string message;
    };
    const Row rows[] = {
        {at("missing"), std::string(recording_folder_unavailable_message)},
        {at("broken-link"), std::string(recording_folder_unavailable_message)},
        {at("link-to-file"), std::string(recording_folder_unavailable_message)},
        {"recordings", std::string(recording_folder_unavailable_message)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.folder);
        reports(row.folder);
        const auto opened = open();
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error(), row.message);
    }
    EXPECT_TRUE(opened_.empty());

    reports(at("Videos"));
    open_result_ = Error{"no file manager"};
    const auto failed = open();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), recording_folder_not_opened_message);
    EXPECT_EQ(opened_.size(), 1u);
}

TEST_F(OpenRecordingDirectory, PassesObsFailuresOnAndKeepsTheSession) {
    start_server(std::chrono::seconds(2));
    connect();
    obs_.reply_once("GetRecordDirectory", answer(bjson::object{}));
    auto missing = open();
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "OBS did not return a recordings folder.");

    obs_.reply_once("GetRecordDirectory", FakeReply{.never = true});
    auto late = open();
    ASSERT_FALSE(late.has_value());
    EXPECT_EQ(late.error(), "OBS timed out while reading the recordings folder.");

    // The session is still in its slot for the next read.
    reports(at("Videos"));
    const auto opened = open();
    ASSERT_TRUE(opened.has_value()) << opened.error();
    EXPECT_EQ(opened_, std::vector<fs::path>{dir_ / "Videos"});
    EXPECT_EQ(obs_.connections(), 1);
}

// Where the folder picker opens: the folder OBS records into, when a
// session can say so now and it is a folder.
TEST_F(OpenRecordingDirectory, TheCurrentFolderIsOnlyAnExistingOneObsReportsNow) {
    EXPECT_EQ(current_recording_folder(runtime_, service_), std::nullopt) << "no server";
    start_server();
    EXPECT_EQ(current_recording_folder(runtime_, service_), std::nullopt) << "no session";
    connect();
    struct Row {
        std::string folder;
        std::optional<fs::path> expected;
    };
    const Row rows[] = {
        {at("Videos"), dir_ / "Videos"}, {at("link-to-folder"), dir_ / "link-to-folder"},
        {at("missing"), std::nullopt},   {at("file.txt"), std::nullopt},
        {"recordings", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.folder);
        reports(row.folder);
        EXPECT_EQ(current_recording_folder(runtime_, service_), row.expected);
    }
    obs_.reply_once("GetRecordDirectory", answer(bjson::object{}));
    EXPECT_EQ(current_recording_folder(runtime_, service_), std::nullopt) << "no answer";

    // A bootstrap or connect holding the lock is not waited for.
    reports(at("Videos"));
    std::unique_lock held(service_.mutex);
    auto elsewhere = std::async(std::launch::async,
                                [this] { return current_recording_folder(runtime_, service_); });
    EXPECT_EQ(elsewhere.get(), std::nullopt);
    held.unlock();
    EXPECT_EQ(current_recording_folder(runtime_, service_), dir_ / "Videos");
}

// The picker opens at once, on the videos folder (an empty start), while
// the OBS session is busy with another request or OBS is slow to answer,
// though reads may wait an hour on that server. A read that waited for the
// session would hang here (its holder lets go only after the answer); one
// that waited for the slow OBS would find the folder three seconds later.
TEST_F(OpenRecordingDirectory, TheCurrentFolderNeverWaitsForTheSessionOrASlowObs) {
    start_server(std::chrono::hours(1));
    connect();
    reports(at("Videos"));
    const auto asked = [this] {
        return std::async(std::launch::async,
                          [this] { return current_recording_folder(runtime_, service_); });
    };

    {
        SCOPED_TRACE("another request holds the session");
        // The holder waits on a timer that only the test ends, on a strand
        // of its own so that the end is posted where the wait runs.
        auto strand = net::make_strand(runtime_.io());
        net::steady_timer release(strand, net::steady_timer::time_point::max());
        std::promise<void> holding;
        auto holder = net::co_spawn(
            strand,
            [&]() -> net::awaitable<void> {
                auto slot = co_await service_.server->state()->obs.lock();
                holding.set_value();
                co_await release.async_wait(net::as_tuple(net::use_awaitable));
            },
            net::use_future);
        holding.get_future().wait();
        auto answer = asked();
        const bool came = answer.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        net::post(strand, [&release] { release.cancel(); });
        holder.get();
        ASSERT_TRUE(came) << "the read waited for the session";
        EXPECT_EQ(answer.get(), std::nullopt);
        EXPECT_EQ(std::ranges::count(obs_.types(), "GetRecordDirectory"), 0);
    }
    {
        SCOPED_TRACE("OBS answers late");
        obs_.reply_once("GetRecordDirectory",
                        FakeReply{.data = bjson::object{{"recordDirectory", at("Videos")}},
                                  .delay = std::chrono::seconds(3)});
        EXPECT_EQ(current_recording_folder(runtime_, service_), std::nullopt);
    }
    // The session stays for later reads, which find the folder once the late
    // answer is out of the way.
    std::optional<fs::path> later;
    for (int attempt = 0; attempt < 20 && !later; ++attempt)
        later = current_recording_folder(runtime_, service_);
    EXPECT_EQ(later, dir_ / "Videos");
    EXPECT_EQ(obs_.connections(), 1);
}

struct Answer {
    bool ok = false;
    std::string body;
    bool operator==(const Answer&) const = default;
};

void PrintTo(const Answer& a, std::ostream* os) {
    *os << (a.ok ? "ok " : "error ") << a.body;
}

// The commands registered with a dispatcher that runs their tasks at once,
// given a picker that answers what the test says and records where it opened.
class RecordingCommands : public OpenRecordingDirectory {
  protected:
    RecordingCommands() {
        register_recording_commands(
            dispatcher_, runtime_, service_,
            [this](const std::string& title, const fs::path& start) {
                pickers_shown_.emplace_back(title, start);
                return folder_choice_;
            },
            [this](const fs::path& folder) {
                opened_.push_back(folder);
                return open_result_;
            });
    }

    Answer call(std::string_view name, std::string arguments, std::string window = "main") {
        std::optional<Answer> answer;
        const bool taken = dispatcher_.invoke_handler(
            name, std::move(arguments), CallingWindow{std::move(window), "/broadcast"},
            [&](const NativeAnswer& a) {
                answer = Answer{a.ok, a.body};
            });
        EXPECT_TRUE(taken) << name;
        EXPECT_TRUE(answer.has_value()) << name;
        return answer.value_or(Answer{});
    }

    Dispatcher dispatcher_{[](const std::function<void()>& work) { work(); }};
    std::vector<std::pair<std::string, fs::path>> pickers_shown_;
    FolderChoice folder_choice_ = FolderPickerCancelled{};
};

TEST_F(RecordingCommands, ChooseAnswersTheFolderTextNullOrTheMessage) {
    folder_choice_ = fs::path("/home/op/Aufnahmen \"neu\"");
    EXPECT_EQ(call("choose_recording_directory", "{}", "other"),
              (Answer{true, R"("/home/op/Aufnahmen \"neu\"")"}));
    folder_choice_ = FolderPickerCancelled{};
    EXPECT_EQ(call("choose_recording_directory", ""), (Answer{true, "null"}));
    folder_choice_ = FolderPickerFailed{};
    EXPECT_EQ(call("choose_recording_directory", "{}"),
              (Answer{false, R"("Could not open the folder picker.")"}));
    folder_choice_ = NonLocalFolder{};
    EXPECT_EQ(call("choose_recording_directory", "{}"),
              (Answer{false, R"("Choose a local folder.")"}));
    // Without a server the picker opens on the system's default folder.
    const std::pair<std::string, fs::path> shown{"Choose recordings folder", ""};
    EXPECT_EQ(pickers_shown_, (std::vector{shown, shown, shown, shown}));
    EXPECT_TRUE(opened_.empty());
}

TEST_F(RecordingCommands, OpenBeforeBootstrapAsksForBroadcastControls) {
    EXPECT_EQ(call("open_recording_directory", "{}", "other"),
              (Answer{false, R"("Open broadcast controls first.")"}));
    EXPECT_TRUE(opened_.empty());
}

// Once OBS is connected, the open hands its folder to the file manager and
// the picker starts there; a folder that went is neither opened nor a start.
TEST_F(RecordingCommands, AConnectedObsFolderIsOpenedAndWhereThePickerStarts) {
    start_server();
    connect();
    reports(at("Videos"));
    EXPECT_EQ(call("open_recording_directory", "{}"), (Answer{true, "null"}));
    EXPECT_EQ(opened_, std::vector<fs::path>{dir_ / "Videos"});
    folder_choice_ = dir_ / "Elsewhere";
    EXPECT_EQ(call("choose_recording_directory", "{}"),
              (Answer{true, "\"" + (dir_ / "Elsewhere").string() + "\""}));

    reports(at("missing"));
    EXPECT_EQ(call("open_recording_directory", "{}"),
              (Answer{false, R"("The recordings folder is unavailable. Choose another folder.")"}));
    EXPECT_EQ(opened_.size(), 1u);
    folder_choice_ = FolderPickerCancelled{};
    EXPECT_EQ(call("choose_recording_directory", "{}"), (Answer{true, "null"}));

    reports(at("Videos"));
    open_result_ = Error{"no file manager"};
    EXPECT_EQ(call("open_recording_directory", "{}"),
              (Answer{false, R"("Could not open the recordings folder.")"}));
    EXPECT_EQ(opened_.size(), 2u);

    const std::string title = "Choose recordings folder";
    EXPECT_EQ(pickers_shown_, (std::vector<std::pair<std::string, fs::path>>{
                                  {title, dir_ / "Videos"}, {title, ""}}));
}

}  // namespace
}  // namespace veltrano
