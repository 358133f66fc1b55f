// The safe shutdown of the managed OBS: its order of steps with every outside
// service replaced, and the closing of processes through their windows with
// a window program of ours under a virtual X server.

#include "obs_shutdown.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "desktop_test_support.hpp"
#include "expected.hpp"
#include "managed_obs_launch.hpp"
#include "platform/process.hpp"
#include "platform/x11_keyboard_hold.hpp"
#include "platform/x11_windows.hpp"
#include "temp_folder.hpp"
#include "xvfb.hpp"

// After the headers above: Xlib's macros (None, Status…) would clash.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/Xutil.h>

// Under ThreadSanitizer: in the call that meets the loss of a connection's X
// server, libX11 1.8.4 unlocks the connection's lock when it is no longer
// locked (as the call returns, on its own thread). Not ours to mend; the
// case of a box hold whose X server went as it started meets it.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the sanitizer's own name
extern "C" const char* __tsan_default_suppressions() {
    return "mutex:libX11.so.6\n";
}

namespace veltrano {
namespace {

using namespace std::chrono_literals;
using test_support::TempFolder;
using Connection = ManagedConnection;

TEST(CloseFailureTextTest, WrapsTheErrorInTheAdvice) {
    EXPECT_EQ(close_failure_text("Cannot close the bundled OBS window."),
              "Could not safely close broadcast controls.\n\nCannot close the bundled OBS "
              "window.\n\nDismiss any message in OBS's window, or close OBS yourself, then try "
              "again.");
}

// Outside services that record what they were asked, in order.
struct Script {
    Result<std::filesystem::path> runtime;
    bool executable = true;
    Result<std::vector<std::uint32_t>> processes = std::vector<std::uint32_t>{7};
    Result<void> preview_stop = {};
    Result<Connection> connection = Connection{"secret", 4455};
    Result<bool> outputs_check = true;
    Result<bool> outputs_stop = true;
    bool answer = false;
    Result<bool> close = true;
};

struct Recorder {
    std::vector<std::string> calls;
    std::mutex mutex;
    void add(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
};

ShutdownServices services_for(const Script& script, Recorder& rec) {
    ShutdownServices s;
    s.runtime_dir = [&script, &rec] {
        rec.add("runtime");
        return script.runtime;
    };
    s.find_processes = [&script, &rec](const std::filesystem::path& exe) {
        rec.add("find " + exe.filename().string());
        return script.processes;
    };
    s.reset_preview = [&rec] { rec.add("reset preview"); };
    s.stop_active_preview = [&script, &rec] {
        rec.add("stop preview");
        return script.preview_stop;
    };
    s.read_connection = [&script, &rec](const std::filesystem::path&) {
        rec.add("read connection");
        return script.connection;
    };
    s.close_outputs = [&script, &rec](const Connection& c, bool allow) {
        rec.add("outputs " + c.password + " " + std::to_string(c.port) +
                (allow ? " stop" : " check"));
        return allow ? script.outputs_stop : script.outputs_check;
    };
    s.confirm_stop_outputs = [&script, &rec] {
        rec.add("ask");
        return script.answer;
    };
    s.end_sessions = [&rec] { rec.add("end sessions"); };
    s.close_processes = [&script, &rec](const std::vector<std::uint32_t>& pids,
                                        const std::filesystem::path& exe) {
        rec.add("close " + std::to_string(pids.size()) + " " + exe.filename().string());
        return script.close;
    };
    return s;
}

// A runtime folder under `folder` whose managed executable exists.
std::filesystem::path installed_runtime(const TempFolder& folder) {
    const auto runtime = folder / "runtime";
    std::filesystem::create_directories(runtime / "bin/64bit");
    test_support::write_text(managed_obs_executable(runtime), "");
    return runtime;
}

// The calls of a shutdown of a running OBS up to its outputs' check, then `more`.
std::vector<std::string> after_outputs_check(std::vector<std::string> more) {
    std::vector<std::string> all = {"runtime", "find obs64", "stop preview", "read connection",
                                    "outputs secret 4455 check"};
    all.insert(all.end(), more.begin(), more.end());
    return all;
}

// A question box that waits until the test answers it.
struct HeldQuestion {
    std::promise<void> asked;
    std::promise<bool> answer;
    std::shared_future<bool> answer_future = answer.get_future().share();

    std::function<bool()> box(Recorder& rec) {
        return [this, &rec] {
            rec.add("ask");
            asked.set_value();
            return answer_future.get();
        };
    }
};

// The shutdown of an installed OBS whose outputs are active: it asks the
// user, and the question waits until the test answers it.
struct AskingShutdown {
    struct Held {
        ManagedObsLock& launcher;
        ShutdownServices& services;
        HeldQuestion& question;
    };

    TempFolder folder{"veltrano-shutdown"};
    Script script = [this] {
        Script active;
        active.runtime = installed_runtime(folder);
        active.outputs_check = false;
        return active;
    }();
    Recorder rec;
    HeldQuestion question;
    ShutdownServices services = [this] {
        auto asking = services_for(script, rec);
        asking.confirm_stop_outputs = question.box(rec);
        return asking;
    }();
    ManagedObsLock launcher;

    Held held() { return {launcher, services, question}; }
};

TEST(StopManagedObsTest, WalksTheStepsInOrderAndStopsAtTheFirstFailure) {
    TempFolder folder("veltrano-shutdown");
    const auto runtime = installed_runtime(folder);
    const auto empty_runtime = folder / "empty";

    const auto then = after_outputs_check;
    struct Row {
        std::string name;
        Script script;
        Result<bool> result;
        std::vector<std::string> calls;
    };
    std::vector<Row> rows;
    auto base = [&] {
        Script s;
        s.runtime = runtime;
        return s;
    };
    {
        Script s = base();
        s.runtime = Error{"no data folder"};
        rows.push_back({"folder unknown", s, Error{"no data folder"}, {"runtime"}});
    }
    {
        Script s = base();
        s.runtime = std::filesystem::path();
        rows.push_back({"no runtime known", s, true, {"runtime", "reset preview"}});
    }
    {
        Script s = base();
        s.runtime = empty_runtime;
        rows.push_back({"not installed", s, true, {"runtime", "reset preview"}});
    }
    {
        Script s = base();
        s.processes = std::vector<std::uint32_t>{};
        rows.push_back({"not running", s, true, {"runtime", "find obs64", "reset preview"}});
    }
    {
        Script s = base();
        s.processes = Error{"lookup failed"};
        rows.push_back({"lookup fails", s, Error{"lookup failed"}, {"runtime", "find obs64"}});
    }
    {
        Script s = base();
        s.preview_stop = Error{"Live preview is still stopping."};
        rows.push_back({"preview fails",
                        s,
                        Error{"Live preview is still stopping."},
                        {"runtime", "find obs64", "stop preview"}});
    }
    {
        Script s = base();
        s.connection = Error{"settings unreadable"};
        rows.push_back({"settings fail",
                        s,
                        Error{"settings unreadable"},
                        {"runtime", "find obs64", "stop preview", "read connection"}});
    }
    {
        Script s = base();
        s.outputs_check = Error{"OBS connection timed out."};
        rows.push_back({"OBS unreachable", s, Error{"OBS connection timed out."}, then({})});
    }
    rows.push_back({"idle", base(), true, then({"end sessions", "close 1 obs64"})});
    {
        Script s = base();
        s.close = Error{"Cannot close the bundled OBS window."};
        rows.push_back({"close fails", s, Error{"Cannot close the bundled OBS window."},
                        then({"end sessions", "close 1 obs64"})});
    }
    {
        Script s = base();
        s.outputs_check = false;
        rows.push_back({"active, No", s, false, then({"ask"})});
    }
    {
        Script s = base();
        s.outputs_check = false;
        s.answer = true;
        rows.push_back(
            {"active, Yes", s, true,
             then({"ask", "outputs secret 4455 stop", "end sessions", "close 1 obs64"})});
    }
    {
        Script s = base();
        s.outputs_check = false;
        s.answer = true;
        s.outputs_stop = false;  // whichever boolean, the processes are closed next
        rows.push_back(
            {"active, Yes, answer false", s, true,
             then({"ask", "outputs secret 4455 stop", "end sessions", "close 1 obs64"})});
    }
    {
        Script s = base();
        s.outputs_check = false;
        s.answer = true;
        s.outputs_stop = Error{"OBS is still finishing its outputs. Wait, then try closing again."};
        rows.push_back({"active, Yes, stop fails", s,
                        Error{"OBS is still finishing its outputs. Wait, then try closing again."},
                        then({"ask", "outputs secret 4455 stop"})});
    }
    for (const auto& row : rows) {
        ManagedObsLock launcher;
        Recorder rec;
        auto services = services_for(row.script, rec);
        EXPECT_EQ(stop_managed_obs(launcher, services), row.result) << row.name;
        EXPECT_EQ(rec.calls, row.calls) << row.name;
        // The lock is free again on every way out.
        auto again = std::async(std::launch::async, [&] { auto held = launcher.lock(); });
        EXPECT_EQ(again.wait_for(5s), std::future_status::ready) << row.name;
    }
}

// What OBS leaves as it quits: its settings, the profile's streaming service
// (the stream key) and the scene collection saved anew with its own modes,
// and folders of its own.
void save_like_obs_at_exit(const std::filesystem::path& runtime) {
    const auto settings = runtime / "config/obs-studio";
    std::filesystem::create_directories(settings / "logs");
    std::filesystem::permissions(settings / "logs", std::filesystem::perms(0755));
    for (const char* file : {"global.ini", "basic/profiles/Zivar/service.json",
                             "basic/scenes/Zivar.json", "logs/2026-01-01 10-00-00.txt"}) {
        std::filesystem::create_directories((settings / file).parent_path());
        test_support::write_text(settings / file, "saved");
        std::filesystem::permissions(settings / file, std::filesystem::perms(0644));
    }
}

TEST(StopManagedObsTest, WhatOBSSavedAsItQuitIsNarrowedToTheOwner) {
    struct Row {
        std::string name;
        std::vector<std::uint32_t> processes;
    };
    const std::vector<Row> rows{
        {"closed by the shutdown", {7}},
        {"quit before the shutdown", {}},
    };
    for (const Row& row : rows) {
        TempFolder folder("veltrano-shutdown");
        Script script;
        script.runtime = installed_runtime(folder);
        script.processes = row.processes;
        Recorder rec;
        ShutdownServices services = services_for(script, rec);
        const auto runtime = *script.runtime;
        if (row.processes.empty())
            save_like_obs_at_exit(runtime);
        services.close_processes = [&](const std::vector<std::uint32_t>&,
                                       const std::filesystem::path&) {
            save_like_obs_at_exit(runtime);
            return Result<bool>(true);
        };
        ManagedObsLock launcher;
        auto stopped = stop_managed_obs(launcher, services);
        ASSERT_TRUE(stopped) << row.name << ": " << stopped.error();
        EXPECT_TRUE(*stopped) << row.name;
        const auto settings = runtime / "config/obs-studio";
        for (const char* file : {"global.ini", "basic/profiles/Zivar/service.json",
                                 "basic/scenes/Zivar.json", "logs/2026-01-01 10-00-00.txt"})
            EXPECT_EQ(test_support::mode_of(settings / file), 0600) << row.name << ": " << file;
        for (const auto& path : {settings / "logs", settings / "basic/scenes"})
            EXPECT_EQ(test_support::mode_of(path), 0700) << row.name << ": " << path;
    }
}

TEST(StopManagedObsTest, HoldsTheLauncherLockWhileTheUserAnswers) {
    AskingShutdown shutdown;
    auto [launcher, services, question] = shutdown.held();
    auto stopping =
        std::async(std::launch::async, [&] { return stop_managed_obs(launcher, services); });
    question.asked.get_future().wait();
    // A launch asked for meanwhile waits behind the shutdown.
    std::atomic<bool> launched{false};
    auto launch = std::async(std::launch::async, [&] {
        auto held = launcher.lock();
        launched = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(launched.load());
    question.answer.set_value(false);
    EXPECT_EQ(stopping.get(), false);
    launch.get();
    EXPECT_TRUE(launched.load());
}

// What one close task did: exits asked for, failures shown, failures that
// ended the application instead, and whether the closing flag is still set
// after it.
struct CloseOutcome {
    int exits = 0;
    std::vector<std::string> failures;
    std::vector<std::string> abandoned;
    bool closing = false;
};

// The close task's ends, counted into `outcome`; `closing` marks the exit
// of an abandoned close as the application's does.
void run_close(Closing& closing, ManagedObsLock& launcher, const ShutdownServices& services,
               CloseOutcome& outcome) {
    close_app_task(
        closing, launcher, services, [&] { ++outcome.exits; },
        [&](const std::string& error) { outcome.failures.push_back(error); },
        [&](const std::string& error) {
            closing.begin_exit();
            outcome.abandoned.push_back(error);
        });
}

// The closes a stop started, each on a thread of its own as the
// application's tasks run them.
class StopCloses {
  public:
    void start(std::function<void()> close) {
        std::lock_guard lock(mutex_);
        closes_.push_back(std::async(std::launch::async, std::move(close)).share());
    }
    // Waits until `count` were started, then for those to end.
    void wait_for(std::size_t count) {
        std::vector<std::shared_future<void>> closes;
        while (closes.size() < count) {
            std::this_thread::sleep_for(1ms);
            std::lock_guard lock(mutex_);
            closes = closes_;
        }
        for (auto& close : closes)
            close.wait();
    }
    std::size_t started() {
        std::lock_guard lock(mutex_);
        return closes_.size();
    }

  private:
    std::mutex mutex_;
    std::vector<std::shared_future<void>> closes_;
};

CloseOutcome run_close_app_task(const ShutdownServices& services, bool stop_signal) {
    Closing closing;
    ManagedObsLock launcher;
    if (stop_signal)
        closing.ask_stop();
    CloseOutcome outcome;
    run_close(closing, launcher, services, outcome);
    outcome.closing = closing.is_set();
    return outcome;
}

TEST(CloseAppTaskTest, ExitsOnlyWhenOBSIsClosedAndAlwaysGivesTheFlagBack) {
    TempFolder folder("veltrano-shutdown");
    const auto runtime = installed_runtime(folder);
    struct Row {
        std::string name;
        bool active;
        bool answer;
        Result<bool> close;
        bool throws;
        int exits;
        std::vector<std::string> failures;
    };
    const Row rows[] = {
        {"idle", false, false, true, false, 1, {}},
        {"kept", true, false, true, false, 0, {}},
        {"stopped", true, true, true, false, 1, {}},
        {"failed",
         false,
         false,
         Error{"Cannot access the bundled OBS process."},
         false,
         0,
         {"Cannot access the bundled OBS process."}},
        {"threw",
         false,
         false,
         true,
         true,
         0,
         {"A background task of the shutdown failed: lookup broke"}},
    };
    for (const auto& row : rows) {
        Script script;
        script.runtime = runtime;
        script.outputs_check = !row.active;
        script.answer = row.answer;
        script.close = row.close;
        Recorder rec;
        auto services = services_for(script, rec);
        if (row.throws) {
            services.find_processes =
                [](const std::filesystem::path&) -> Result<std::vector<std::uint32_t>> {
                throw std::runtime_error("lookup broke");
            };
        }
        const CloseOutcome outcome = run_close_app_task(services, false);
        EXPECT_EQ(outcome.exits, row.exits) << row.name;
        EXPECT_EQ(outcome.failures, row.failures) << row.name;
        EXPECT_TRUE(outcome.abandoned.empty()) << row.name;
        // The flag comes back, but once the exit was asked for, the
        // application stays closing until it ends.
        EXPECT_EQ(outcome.closing, row.exits == 1) << row.name;
    }
}

TEST(CloseAppTaskTest, ASecondCloseWhileTheFirstAsksDoesNothing) {
    AskingShutdown shutdown;
    auto [launcher, services, question] = shutdown.held();
    Closing closing;
    CloseOutcome first_outcome;
    CloseOutcome second_outcome;
    auto first = std::async(std::launch::async,
                            [&] { run_close(closing, launcher, services, first_outcome); });
    question.asked.get_future().wait();
    EXPECT_TRUE(closing.is_set());
    // Another close request ends at once, and an update cannot start either.
    run_close(closing, launcher, services, second_outcome);
    EXPECT_EQ(closing.try_begin().error(), "Veltrano is already closing or installing an update.");
    question.answer.set_value(true);
    first.get();
    EXPECT_EQ(first_outcome.exits, 1);
    EXPECT_EQ(second_outcome.exits, 0);
    EXPECT_TRUE(closing.is_set());  // exiting
    EXPECT_EQ(std::count(shutdown.rec.calls.begin(), shutdown.rec.calls.end(), "ask"), 1);
}

// A stop signal has nobody to ask, and nobody may read a box: with outputs
// active it stops them as a Yes would, closes OBS and exits; a failure ends
// the application with its text instead of the box.
TEST(CloseAppTaskTest, AStopSignalClosesAsTheWindowDoesWithoutAskingOrABox) {
    TempFolder folder("veltrano-shutdown");
    const auto runtime = installed_runtime(folder);
    const auto then = after_outputs_check;
    const std::string not_finished =
        "OBS has not finished closing. Check its window and try again.";
    struct Row {
        std::string name;
        bool stop_signal;
        bool active;
        Result<bool> close;
        std::vector<std::string> calls;
        int exits;
        std::vector<std::string> failures;
        std::vector<std::string> abandoned;
    };
    const Row rows[] = {
        {"window, outputs active, No", false, true, true, then({"ask"}), 0, {}, {}},
        {"window, OBS does not close",
         false,
         false,
         Error{not_finished},
         then({"end sessions", "close 1 obs64"}),
         0,
         {not_finished},
         {}},
        {"signal, idle", true, false, true, then({"end sessions", "close 1 obs64"}), 1, {}, {}},
        {"signal, outputs active",
         true,
         true,
         true,
         then({"outputs secret 4455 stop", "end sessions", "close 1 obs64"}),
         1,
         {},
         {}},
        {"signal, OBS does not close",
         true,
         true,
         Error{not_finished},
         then({"outputs secret 4455 stop", "end sessions", "close 1 obs64"}),
         0,
         {},
         {not_finished}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Script script;
        script.runtime = runtime;
        script.outputs_check = !row.active;
        script.close = row.close;
        Recorder rec;
        const CloseOutcome outcome = run_close_app_task(services_for(script, rec), row.stop_signal);
        EXPECT_EQ(rec.calls, row.calls);
        EXPECT_EQ(outcome.exits, row.exits);
        EXPECT_EQ(outcome.failures, row.failures);
        EXPECT_EQ(outcome.abandoned, row.abandoned);
        // Only the window's failed close can be asked for again.
        EXPECT_EQ(outcome.closing, row.stop_signal || row.exits == 1);
    }
}

// Signals come again while the close they started runs (a service manager
// repeats its SIGTERM, Ctrl+C pressed twice): they neither start a second
// close nor cut the first one short.
TEST(CloseAppTaskTest, AnotherSignalWhileTheCloseRunsDoesNothing) {
    TempFolder folder("veltrano-shutdown");
    Script script;
    script.runtime = installed_runtime(folder);
    script.outputs_check = false;
    Recorder rec;
    auto services = services_for(script, rec);
    std::promise<void> closing_obs;
    std::promise<void> obs_closed;
    services.close_processes = [&](const std::vector<std::uint32_t>&,
                                   const std::filesystem::path&) -> Result<bool> {
        rec.add("close");
        closing_obs.set_value();
        obs_closed.get_future().wait();
        return true;
    };
    Closing closing;
    ManagedObsLock launcher;
    CloseOutcome outcome;
    // What the application does with a stop: its close, at once.
    closing.on_stop([&] { run_close(closing, launcher, services, outcome); });
    auto first = std::async(std::launch::async, [&] { closing.ask_stop(); });
    closing_obs.get_future().wait();
    closing.ask_stop();
    run_close(closing, launcher, services, outcome);
    EXPECT_EQ(outcome.exits, 0);
    obs_closed.set_value();
    first.get();
    EXPECT_EQ(outcome.exits, 1);
    EXPECT_EQ(std::count(rec.calls.begin(), rec.calls.end(), "close"), 1);
    EXPECT_EQ(std::count(rec.calls.begin(), rec.calls.end(), "runtime"), 1);
}

// A stop signal that comes while the window's close asks is not lost, how
// ever the question ends: answered No as the signal comes, the close that
// asked gives way, and the stop's own close then stops the outputs and
// exits; the question's box gone with the stop (its Yes), the close that
// asked goes on as for a Yes. Either way OBS is closed once and the
// application exits once.
TEST(CloseAppTaskTest, AStopWhileTheWindowsCloseAsksIsActedOnOnceTheQuestionEnds) {
    for (const bool box_withdrawn : {false, true}) {
        SCOPED_TRACE(box_withdrawn ? "the stop ends the box" : "the user answers No");
        AskingShutdown shutdown;
        auto [launcher, services, question] = shutdown.held();
        Closing closing;
        CloseOutcome outcome;
        StopCloses stop_closes;
        closing.on_stop(
            [&] { stop_closes.start([&] { run_close(closing, launcher, services, outcome); }); });
        auto window_close = std::async(std::launch::async,
                                       [&] { run_close(closing, launcher, services, outcome); });
        question.asked.get_future().wait();
        closing.ask_stop();
        // The stop's close finds the window's close holding the flag.
        stop_closes.wait_for(1);
        EXPECT_EQ(outcome.exits, 0);
        question.answer.set_value(box_withdrawn);
        window_close.get();
        // Only a close that gave way is followed by the stop's own.
        EXPECT_EQ(stop_closes.started(), box_withdrawn ? 1u : 2u);
        stop_closes.wait_for(stop_closes.started());
        EXPECT_EQ(outcome.exits, 1);
        EXPECT_TRUE(outcome.failures.empty());
        EXPECT_EQ(std::count(shutdown.rec.calls.begin(), shutdown.rec.calls.end(), "ask"), 1);
        EXPECT_EQ(std::count(shutdown.rec.calls.begin(), shutdown.rec.calls.end(),
                             "outputs secret 4455 stop"),
                  1);
        EXPECT_EQ(std::count(shutdown.rec.calls.begin(), shutdown.rec.calls.end(), "close 1 obs64"),
                  1);
        EXPECT_TRUE(closing.is_set());  // exiting
    }
}

// The window's close failed and its box is open when the stop comes: the
// box goes with the stop, and the stop's close tries again; failing again,
// it ends the application with the reason rather than another box.
TEST(CloseAppTaskTest, AStopWhileTheFailureBoxIsOpenTriesAgainAndEndsWithTheReason) {
    TempFolder folder("veltrano-shutdown");
    Script script;
    script.runtime = installed_runtime(folder);
    const std::string not_finished =
        "OBS has not finished closing. Check its window and try again.";
    script.close = Error{not_finished};
    Recorder rec;
    const auto services = services_for(script, rec);
    Closing closing;
    ManagedObsLock launcher;
    CloseOutcome outcome;
    StopCloses stop_closes;
    closing.on_stop(
        [&] { stop_closes.start([&] { run_close(closing, launcher, services, outcome); }); });
    std::promise<void> box_shown;
    auto window_close = std::async(std::launch::async, [&] {
        close_app_task(
            closing, launcher, services, [&] { ++outcome.exits; },
            [&](const std::string& error) {
                // The box, open until a stop ends it.
                outcome.failures.push_back(error);
                box_shown.set_value();
                std::stop_token stop = closing.stop_token();
                while (!stop.stop_requested())
                    std::this_thread::sleep_for(1ms);
            },
            [&](const std::string& error) { outcome.abandoned.push_back(error); });
    });
    box_shown.get_future().wait();
    closing.ask_stop();
    window_close.get();
    // One close at the stop, which found the flag held, and one once the
    // window's close gave it back.
    stop_closes.wait_for(2);
    EXPECT_EQ(outcome.exits, 0);
    EXPECT_EQ(outcome.failures, std::vector<std::string>{not_finished});
    EXPECT_EQ(outcome.abandoned, std::vector<std::string>{not_finished});
    EXPECT_EQ(std::count(rec.calls.begin(), rec.calls.end(), "close 1 obs64"), 2);
    EXPECT_TRUE(closing.is_set());  // exiting
}

// Processes with windows on a virtual X server of the test's own.
class CloseProcessesTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        xvfb_ = new testing_support::Xvfb();
        if (xvfb_->running())
            ::setenv("DISPLAY", xvfb_->display().c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete xvfb_;
        xvfb_ = nullptr;
    }

    CloseProcessesTest() : folder_("veltrano-close"), runtime_(folder_ / "runtime") {}

    void SetUp() override {
        if (!xvfb_->running())
            GTEST_SKIP() << "no virtual X server: " << xvfb_->error();
        std::filesystem::create_directories(runtime_ / "bin/64bit");
        std::filesystem::copy_file(VELTRANO_WINDOW_FIXTURE, executable());
    }

    void TearDown() override {
        for (auto pid : started_)
            ::kill(static_cast<pid_t>(pid), SIGKILL);
    }

    std::filesystem::path executable() const { return managed_obs_executable(runtime_); }

    // Starts `program` with a window titled `title` and waits until it shows.
    platform::ChildProcess start(const std::string& title, const std::string& flags = "",
                                 std::filesystem::path program = {}) {
        auto child = spawn(title, flags, std::move(program));
        wait_shown();
        return child;
    }

    // Starts the window program without waiting for it.
    platform::ChildProcess spawn(const std::string& title, const std::string& flags = "",
                                 std::filesystem::path program = {}) {
        if (program.empty())
            program = executable();
        const auto ready = folder_ / ("ready-" + std::to_string(counter_++));
        platform::SpawnRequest request;
        request.executable = program;
        request.working_directory = program.parent_path();
        request.environment = {"DISPLAY=" + xvfb_->display(), "VELTRANO_FIXTURE_TITLE=" + title,
                               "VELTRANO_FIXTURE_FLAGS=" + flags,
                               "VELTRANO_FIXTURE_READY=" + ready.string()};
        auto child = platform::spawn_detached(request);
        EXPECT_TRUE(child) << child.error();
        started_.push_back(child->pid());
        return std::move(*child);
    }

    // Waits until the last window program's window shows (`step` waits a
    // moment each time, 10 ms by default); its id, or none.
    std::optional<unsigned long> wait_shown(const std::function<void()>& step = {}) {
        const auto ready = folder_ / ("ready-" + std::to_string(counter_ - 1));
        // Generous: a loaded machine can take seconds to start a window.
        for (int i = 0; i < 2000 && !std::filesystem::exists(ready); ++i) {
            if (step)
                step();
            else
                std::this_thread::sleep_for(10ms);
        }
        EXPECT_TRUE(std::filesystem::exists(ready)) << "the window program did not start";
        std::ifstream said(ready);
        std::string word;
        unsigned long window = 0;
        if (said >> word >> window)
            return window;
        return std::nullopt;
    }

    // Waits until the last window program shows its box about a failure
    // (`step` waits a moment each time); its id, or 0.
    unsigned long wait_box(const std::function<void()>& step) {
        const auto box_file = folder_ / ("ready-" + std::to_string(counter_ - 1) + ".box");
        unsigned long box = 0;
        for (int i = 0; i < 500 && box == 0; ++i) {
            step();
            std::ifstream said(box_file);
            std::string word;
            said >> word >> box;
        }
        return box;
    }

    // Whether the last window program, as the window manager, iconified a window.
    bool iconified_by_manager() const {
        return std::filesystem::exists(folder_ /
                                       ("ready-" + std::to_string(counter_ - 1) + ".iconified"));
    }

    static bool runs(platform::ChildProcess& child) {
        auto status = child.try_wait();
        return status && !*status;
    }

    static std::optional<platform::ExitStatus> status(platform::ChildProcess& child) {
        for (int i = 0; i < 500; ++i) {
            auto s = child.try_wait();
            if (s && *s)
                return *s;
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }

    static inline testing_support::Xvfb* xvfb_ = nullptr;
    TempFolder folder_;
    std::filesystem::path runtime_;
    std::vector<std::uint32_t> started_;
    int counter_ = 0;
};

TEST_F(CloseProcessesTest, ClosesTheMainWindowWhereverItSits) {
    const std::vector<std::string> flags = {"", "framed", "hidden", "wm-name"};
    for (const auto& flag : flags) {
        auto obs = start("OBS 29.0.2 - Profile: Veltrano - Scenes: Veltrano", flag);
        EXPECT_EQ(close_managed_obs_processes({obs.pid()}, executable(), 5s), true) << flag;
        // It ended by itself, as after a click on its close button.
        EXPECT_EQ(status(obs), (platform::ExitStatus{false, 0})) << flag;
    }
}

TEST_F(CloseProcessesTest, WindowsVanishingDuringTheSearchDoNotStopIt) {
    // Without a forgiving error handler, Xlib ends this process on the first
    // window that is gone by the time its properties are read.
    auto churning = start("OBS 29.0.2 - Profile: Churn", "churn");
    auto other = start("passing too", "churn");
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(close_managed_obs_processes({other.pid()}, executable(), 100ms).error(),
                  "Cannot close the bundled OBS window.");
    }
    EXPECT_EQ(close_managed_obs_processes({churning.pid()}, executable(), 5s), true);
    EXPECT_EQ(status(churning), (platform::ExitStatus{false, 0}));
}

TEST_F(CloseProcessesTest, WindowsThatAreNotTheMainOneAreLeftAlone) {
    struct Row {
        std::string title;
        std::string flags;
    };
    const Row rows[] = {
        {"OBS", ""},                   // not "OBS " at the start
        {"obs 29.0.2 - Profile", ""},  // case matters
        {" OBS 29.0.2", ""},
        {"OBS 29.0.2 - Settings", "owned"},  // a dialog owned by the main window
    };
    for (const auto& row : rows) {
        auto obs = start(row.title, row.flags);
        EXPECT_EQ(close_managed_obs_processes({obs.pid()}, executable(), 1s).error(),
                  "Cannot close the bundled OBS window.")
            << row.title;
        std::this_thread::sleep_for(100ms);
        EXPECT_TRUE(runs(obs)) << row.title;
    }
}

// Started for a tray this desktop lacks, OBS shows its main window over the
// application's: it is minimised once it shows, and still closes after.
TEST_F(CloseProcessesTest, TheMainWindowIsMinimisedOnceItShows) {
    struct Row {
        std::string title;
        std::string flags;
        bool minimised;
    };
    const Row rows[] = {
        {"OBS 29.0.2 - Profile: Veltrano", "", true},
        {"OBS 29.0.2 - Profile: Veltrano", "framed", true},
        {"OBS 29.0.2 - Profile: Veltrano", "wm-name", true},
        {"OBS 29.0.2 - Profile: Veltrano", "hidden", false},  // in a tray: left there
        {"OBS 29.0.2 - Settings", "owned", false},            // not the main window
        {"Stats", "", false},
    };
    for (const auto& row : rows) {
        auto obs = start(row.title, row.flags);
        EXPECT_EQ(minimise_managed_obs_window(obs.pid(), 300ms), row.minimised)
            << row.title << " " << row.flags;
        // Without a window manager nothing would act on a request to iconify.
        EXPECT_FALSE(iconified_by_manager()) << row.title << " " << row.flags;
        // Not shown any more (or never was).
        EXPECT_NE(platform::window_shown(obs.pid(), managed_obs_window_title), true)
            << row.title << " " << row.flags;
        if (row.minimised) {
            EXPECT_EQ(close_managed_obs_processes({obs.pid()}, executable(), 5s), true);
            EXPECT_EQ(status(obs), (platform::ExitStatus{false, 0}));
        }
    }
}

// Under a window manager the window is iconified by it, as its minimise
// button does, rather than unmapped behind its back.
TEST_F(CloseProcessesTest, AWindowManagerIsAskedToIconifyTheMainWindow) {
    auto obs = start("OBS 29.0.2 - Profile: Veltrano", "manager");
    EXPECT_TRUE(minimise_managed_obs_window(obs.pid(), 300ms));
    for (int i = 0; i < 200 && !iconified_by_manager(); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(iconified_by_manager());
    EXPECT_EQ(platform::window_shown(obs.pid(), managed_obs_window_title), false);
    EXPECT_EQ(close_managed_obs_processes({obs.pid()}, executable(), 5s), true);

    // One that leaves the window shown (weston's does) gets it hidden.
    auto stubborn = start("OBS 29.0.2 - Profile: Veltrano", "manager stubborn");
    EXPECT_TRUE(minimise_managed_obs_window(stubborn.pid(), 300ms));
    EXPECT_FALSE(iconified_by_manager());
    EXPECT_EQ(platform::window_shown(stubborn.pid(), managed_obs_window_title), false);
    EXPECT_EQ(close_managed_obs_processes({stubborn.pid()}, executable(), 5s), true);

    // One that says it does not minimise windows is not asked: the window
    // is hidden at once.
    auto unhinted = start("OBS 29.0.2 - Profile: Veltrano", "manager unhinted");
    EXPECT_TRUE(platform::minimise_window(unhinted.pid(), managed_obs_window_title));
    EXPECT_EQ(platform::window_shown(unhinted.pid(), managed_obs_window_title), false);
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(iconified_by_manager());
    EXPECT_EQ(close_managed_obs_processes({unhinted.pid()}, executable(), 5s), true);
}

// OBS asks for its window as it starts, and a window manager that minimised
// it may show it again at once: it still minimises windows, and the window
// is minimised again at its next showing, never hidden behind its back
// (the user would not find it among the minimised windows after the
// launch); one that leaves the window shown all along gets it hidden.
TEST_F(CloseProcessesTest, AWindowShownAgainAtOnceIsMinimisedNotHidden) {
    struct Row {
        std::string flags;
        bool shown;
        bool withdrawn;
    };
    const Row rows[] = {
        {"manager insists", true, false},
        {"manager stubborn", false, true},
    };
    for (const auto& row : rows) {
        auto obs = start("OBS 29.0.2 - Profile: Veltrano", row.flags);
        EXPECT_TRUE(minimise_managed_obs_window(obs.pid(), 300ms)) << row.flags;
        const auto marker = [&](const char* suffix) {
            return std::filesystem::exists(folder_ /
                                           ("ready-" + std::to_string(counter_ - 1) + suffix));
        };
        // The window manager says what it did a moment after doing it.
        const char* expected = row.withdrawn ? ".withdrawn" : ".iconified";
        for (int i = 0; i < 200 && !marker(expected); ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(marker(".iconified"), !row.withdrawn) << row.flags;
        EXPECT_EQ(marker(".withdrawn"), row.withdrawn) << row.flags;
        EXPECT_EQ(platform::window_shown(obs.pid(), managed_obs_window_title), row.shown)
            << row.flags;
        ::kill(static_cast<pid_t>(obs.pid()), SIGKILL);
        EXPECT_TRUE(status(obs)) << row.flags;
    }
}

// A launch looks at each window as it shows before it searches the whole
// screen: OBS's main window is put aside from that look alone, wherever it
// sits, and any other window is left as it is.
TEST_F(CloseProcessesTest, TheMainWindowIsPutAsideFromTheChangeThatShowedIt) {
    struct Row {
        std::string title;
        std::string flags;
        bool minimise;
        bool put_aside;
        bool iconified_by_manager;
    };
    const Row rows[] = {
        {"OBS 29.0.2 - Profile: Veltrano", "", true, true, false},
        {"OBS 29.0.2 - Profile: Veltrano", "framed", true, true, false},
        {"OBS 29.0.2 - Profile: Veltrano", "wm-name", true, true, false},
        {"OBS 29.0.2 - Profile: Veltrano", "hidden", true, false, false},
        {"OBS 29.0.2 - Settings", "owned", true, false, false},
        {"Stats", "", true, false, false},
        // Where the window manager minimises, it is asked to; where it left
        // the window shown before, the window is hidden without asking.
        {"OBS 29.0.2 - Profile: Veltrano", "manager", true, true, true},
        {"OBS 29.0.2 - Profile: Veltrano", "manager", false, true, false},
    };
    for (const auto& row : rows) {
        const std::string name = row.title + " " + row.flags + (row.minimise ? "" : " hide");
        platform::WindowChanges changes;
        ASSERT_TRUE(changes.watching());
        auto obs = start(row.title, row.flags);
        // The changes as the launch's watch takes them, until none come.
        while (changes.wait(200ms)) {
        }
        EXPECT_EQ(changes.put_aside_shown(obs.pid(), managed_obs_window_title, row.minimise),
                  row.put_aside)
            << name;
        // Each change is looked at once.
        EXPECT_FALSE(changes.put_aside_shown(obs.pid(), managed_obs_window_title, row.minimise))
            << name;
        for (int i = 0; i < 200 && row.iconified_by_manager && !iconified_by_manager(); ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(iconified_by_manager(), row.iconified_by_manager) << name;
        EXPECT_NE(platform::window_shown(obs.pid(), managed_obs_window_title), true) << name;
        // The next row starts without this one's program (nor, for the last
        // rows, its window manager).
        ::kill(static_cast<pid_t>(obs.pid()), SIGKILL);
        EXPECT_TRUE(status(obs)) << name;
    }
}

// Started for a tray this desktop lacks, OBS shows its window over the
// application's, with the keyboard, long before it is ready: a launch puts
// the window of the OBS it started aside each time it shows, and says so
// each time, so that the application's window takes the keyboard back.
TEST_F(CloseProcessesTest, ALaunchPutsTheWindowOfItsOBSAsideEachTimeItShows) {
    // The window program stands in for OBS and never listens: the launch
    // waits for it until its deadline, which leaves a loaded machine time to
    // start the window.
    ::setenv("VELTRANO_FIXTURE_FLAGS", "reshow", 1);
    std::atomic<int> put_aside{0};
    const auto launched = launch_managed_obs(runtime_, testing_support::free_port(),
                                             {.deadline = 8s, .pause = 50ms, .window_grace = 0ms},
                                             [&] { ++put_aside; });
    ::unsetenv("VELTRANO_FIXTURE_FLAGS");
    EXPECT_EQ(launched.error(),
              "Bundled OBS did not become ready. Check its window for a startup message and "
              "retry.");
    auto pids = find_managed_obs_processes(executable());
    ASSERT_TRUE(pids);
    ASSERT_EQ(pids->size(), 1u);
    started_.push_back((*pids)[0]);
    // Shown at the start and three times more within the launch.
    EXPECT_EQ(put_aside.load(), 4);
    EXPECT_EQ(platform::window_shown((*pids)[0], managed_obs_window_title), false);
    EXPECT_EQ(close_managed_obs_processes(*pids, executable(), 5s), true);
}

// What the tests see of the windows on the test's X server, on a connection
// of their own.
class Screen {
  public:
    explicit Screen(const std::string& name) : display_(XOpenDisplay(name.c_str())) {}
    ~Screen() {
        if (display_ != nullptr)
            XCloseDisplay(display_);
    }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    bool open() const { return display_ != nullptr; }

    // The window that has the keyboard.
    Window focus() {
        Window focused = None;
        int revert = 0;
        XGetInputFocus(display_, &focused, &revert);
        return focused;
    }

    // The window the window manager names active (_NET_ACTIVE_WINDOW), or
    // none.
    Window active() {
        const auto named = cardinals(DefaultRootWindow(display_),
                                     XInternAtom(display_, "_NET_ACTIVE_WINDOW", False));
        return named.size() == 1 ? named.front() : None;
    }

    // Whether a top-level window of process `pid` is there.
    bool has_window_of(std::uint32_t pid) {
        const Atom pid_atom = XInternAtom(display_, "_NET_WM_PID", False);
        Window root = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        bool found = false;
        if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) !=
            0) {
            for (unsigned int i = 0; i < count && !found; ++i) {
                const auto owner = cardinals(children[i], pid_atom);
                found = owner.size() == 1 && owner[0] == pid;
            }
        }
        if (children != nullptr)
            XFree(children);
        return found;
    }

    // What the window's hints say of its keyboard input: nothing (none),
    // or whether it takes some.
    std::optional<bool> input_hint(Window window) {
        XWMHints* hints = XGetWMHints(display_, window);
        std::optional<bool> input;
        if (hints != nullptr && (hints->flags & InputHint) != 0)
            input = hints->input != False;
        if (hints != nullptr)
            XFree(hints);
        return input;
    }

    // The names of the window's types (_NET_WM_WINDOW_TYPE).
    std::vector<std::string> types(Window window) {
        std::vector<std::string> names;
        for (unsigned long atom :
             cardinals(window, XInternAtom(display_, "_NET_WM_WINDOW_TYPE", False))) {
            char* name = XGetAtomName(display_, atom);
            names.emplace_back(name != nullptr ? name : "");
            if (name != nullptr)
                XFree(name);
        }
        return names;
    }

    // Asks the window manager to activate `window`, as a program asks for
    // its window and as a taskbar does for the user.
    void ask_for_keyboard(Window window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = 1;
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, DefaultRootWindow(display_), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XSync(display_, False);
    }

    // Whether `window` has the property `name`.
    bool has_property(Window window, const char* name) {
        int count = 0;
        Atom* names = XListProperties(display_, window, &count);
        const Atom wanted = XInternAtom(display_, name, False);
        const bool found =
            names != nullptr && std::find(names, names + count, wanted) != names + count;
        if (names != nullptr)
            XFree(names);
        return found;
    }

    // Asks for `window` to be shown, as a taskbar does for a minimised one.
    void show(Window window) {
        XMapWindow(display_, window);
        XSync(display_, False);
    }

    // A window of the test's own process, as the application's, not yet
    // shown; destroyed with the connection.
    Window make_own_window() {
        const Window window =
            XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 100, 100, 0, 0, 0);
        const long pid = ::getpid();
        XChangeProperty(display_, window, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL,
                        32, PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
        XSync(display_, False);
        return window;
    }

    void destroy(Window window) {
        XDestroyWindow(display_, window);
        XSync(display_, False);
    }

    // Tells the window fixture's program that a stream start failed, which
    // it tells in a box.
    void fail_stream_start(Window window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display_, "_VELTRANO_FIXTURE_FAIL", False);
        event.xclient.format = 32;
        XSendEvent(display_, window, False, NoEventMask, &event);
        XSync(display_, False);
    }

  private:
    std::vector<unsigned long> cardinals(Window window, Atom name) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        std::vector<unsigned long> items;
        if (XGetWindowProperty(display_, window, name, 0, 16, False, AnyPropertyType, &type,
                               &format, &count, &after, &data) == Success &&
            data != nullptr && format == 32)
            items.assign(reinterpret_cast<unsigned long*>(data),
                         reinterpret_cast<unsigned long*>(data) + count);
        if (data != nullptr)
            XFree(data);
        return items;
    }

    Display* display_;
};

// A launch holds the keyboard from the windows of the OBS it started: OBS
// makes each well before it shows it, and writes its hints again meanwhile.
// Held, a window is given the keyboard neither by a window manager that
// follows the desktop's conventions, as it shows the window or when asked,
// nor by one that ignores the hints (weston's), which gives it to every
// window it shows but utility windows; the hold looks at the windows made
// before it as well. Once the hold ends, each window has its own hints and
// type back and takes the keyboard when asked.
TEST_F(CloseProcessesTest, AHeldProcessIsNotGivenTheKeyboardUntilTheHoldEnds) {
    struct Row {
        std::string name;
        std::string title;
        std::string flags;
        // Whether the hold is for the window's process (else for another),
        // and whether it starts only once the window is made.
        bool held;
        bool after_made;
        // Whether the window gets the keyboard as it shows, and when asked,
        // while held.
        bool focused;
        bool focused_when_asked;
    };
    const std::string main = "OBS 29.0.2 - Profile: Veltrano";
    const std::string conventional = "manager focus hinted typed late";
    const std::string weston_like = "manager focus unhinted hinted typed late";
    const Row rows[] = {
        {"another process held", main, conventional, false, false, true, true},
        {"held", main, conventional, true, false, false, false},
        {"held, made before the hold", main, conventional, true, true, false, false},
        {"held, no hints of its own", main, "manager focus typed late", true, false, false, false},
        {"held, no type of its own", main, "manager focus hinted late", true, false, false, false},
        {"weston-like, another process held", main, weston_like, false, false, true, false},
        {"weston-like, held", main, weston_like, true, false, false, false},
        {"weston-like, held, untyped", main, "manager focus unhinted late", true, false, false,
         false},
        // Only the main window is said to be a utility window: OBS's boxes
        // take the keyboard there.
        {"weston-like, held, not the main window", "Stats", weston_like, true, false, true, false},
    };
    Screen screen(xvfb_->display());
    ASSERT_TRUE(screen.open());
    for (const auto& row : rows) {
        const auto has_flag = [&](const std::string& flag) {
            return (" " + row.flags + " ").find(" " + flag + " ") != std::string::npos;
        };
        const bool weston = has_flag("unhinted");
        auto obs = spawn(row.title, row.flags);
        if (row.after_made) {
            for (int i = 0; i < 2000 && !screen.has_window_of(obs.pid()); ++i)
                std::this_thread::sleep_for(1ms);
            ASSERT_TRUE(screen.has_window_of(obs.pid())) << row.name;
        }
        std::optional<platform::KeyboardHold> hold;
        hold.emplace(row.held ? obs.pid() : static_cast<std::uint32_t>(::getpid()),
                     managed_obs_window_title);
        ASSERT_TRUE(hold->holding());
        const auto step = [&] { hold->wait(10ms); };
        const auto window = wait_shown(step);
        ASSERT_TRUE(window) << row.name;
        EXPECT_EQ(screen.focus() == *window, row.focused) << row.name;

        // Asked for, as OBS asks for its window once it is shown.
        screen.ask_for_keyboard(*window);
        for (int i = 0; i < 20; ++i)
            step();
        EXPECT_EQ(screen.focus() == *window, row.focused || row.focused_when_asked) << row.name;

        // The hold ends with the launch: the window's own hints and type are
        // back, and where the window manager answers, asked for, it takes
        // the keyboard.
        hold.reset();
        EXPECT_EQ(screen.input_hint(*window),
                  has_flag("hinted") ? std::optional<bool>(true) : std::nullopt)
            << row.name;
        EXPECT_EQ(screen.types(*window),
                  has_flag("typed") ? std::vector<std::string>{"_NET_WM_WINDOW_TYPE_NORMAL"}
                                    : std::vector<std::string>{})
            << row.name;
        if (!weston) {
            screen.ask_for_keyboard(*window);
            for (int i = 0; i < 1000 && screen.focus() != *window; ++i)
                std::this_thread::sleep_for(10ms);
            EXPECT_EQ(screen.focus(), *window) << row.name;
        }
        // The next row starts without this one's program and window manager.
        ::kill(static_cast<pid_t>(obs.pid()), SIGKILL);
        EXPECT_TRUE(status(obs)) << row.name;
    }
}

// OBS tells of a stream that failed in a box it makes and shows over every
// window, also while it is minimised behind the application (or hidden,
// where the window manager does not minimise): held, the box is given the
// keyboard neither as it shows nor when asked, by a window manager that
// follows the desktop's conventions nor by one that ignores the hints
// (weston's), which shows it as a utility window. Once the user shows the
// main window again, the box takes the keyboard as its program says.
TEST_F(CloseProcessesTest, ABoxMadeWhileMinimisedIsHeldUntilTheMainWindowShows) {
    struct Row {
        std::string name;
        std::string flags;
        bool held;
    };
    const std::string conventional = "manager focus hinted typed box";
    const std::string weston_like = "manager focus unhinted hinted typed box";
    const Row rows[] = {{"held", conventional, true},
                        {"another process held", conventional, false},
                        {"weston-like, held", weston_like, true},
                        {"weston-like, another process held", weston_like, false}};
    Screen screen(xvfb_->display());
    ASSERT_TRUE(screen.open());
    for (const auto& row : rows) {
        const bool weston = row.flags.find("unhinted") != std::string::npos;
        auto obs = spawn("OBS 29.0.2 - Profile: Veltrano", row.flags);
        const auto window = wait_shown();
        ASSERT_TRUE(window) << row.name;
        platform::KeyboardHold hold(row.held ? obs.pid() : static_cast<std::uint32_t>(::getpid()),
                                    managed_obs_window_title,
                                    platform::KeyboardHold::Scope::made_while_away);
        ASSERT_TRUE(hold.holding());
        ASSERT_TRUE(platform::minimise_window(obs.pid(), managed_obs_window_title)) << row.name;
        const unsigned long box = wait_box([&] { hold.wait(10ms); });
        ASSERT_NE(box, 0u) << row.name << ": no box showed";
        EXPECT_EQ(screen.focus() == box, !row.held) << row.name;
        screen.ask_for_keyboard(box);
        for (int i = 0; i < 20; ++i)
            hold.wait(10ms);
        // weston gives no window the keyboard when asked.
        EXPECT_EQ(screen.focus() == box, !row.held) << row.name;

        // The user shows OBS again and works in it: the box says again what
        // its program said of it.
        screen.show(*window);
        for (int i = 0; i < 1000 && screen.input_hint(box) != std::optional<bool>(true); ++i)
            hold.wait(10ms);
        EXPECT_EQ(screen.input_hint(box), std::optional<bool>(true)) << row.name;
        EXPECT_EQ(screen.types(box), std::vector<std::string>{}) << row.name;
        if (!weston) {
            screen.ask_for_keyboard(box);
            for (int i = 0; i < 1000 && screen.focus() != box; ++i)
                std::this_thread::sleep_for(10ms);
            EXPECT_EQ(screen.focus(), box) << row.name;
        }
        ::kill(static_cast<pid_t>(obs.pid()), SIGKILL);
        EXPECT_TRUE(status(obs)) << row.name;
    }
}

// The operator showed OBS and worked in it, then went back to the
// application's window: a box that OBS then makes about a failed stream
// start is held as well, by a window manager that follows the desktop's
// conventions and by weston's, though OBS's main window is shown behind the
// application's. While OBS is the window worked in, its boxes take the
// keyboard; going back to it gives a held one back. A hold that comes to
// the box only once the window manager has shown it and given it the
// keyboard (its thread waited its turn on a busy machine) holds it all the
// same, as it was made while away: OBS does not get the keyboard back once
// the operator returned to the application.
TEST_F(CloseProcessesTest, ABoxMadeWhileAnotherWindowIsActiveIsHeldThoughObsIsShown) {
    struct Row {
        std::string name;
        std::string flags;
        // Whether the application's window is active as the box comes
        // (else OBS's main window is).
        bool away;
        // Whether the hold looks only once the box is shown.
        bool late;
    };
    const std::string conventional = "manager focus hinted typed box";
    const std::string weston_like = "manager focus unhinted hinted typed box";
    const Row rows[] = {
        {"application active", conventional, true, false},
        {"OBS active", conventional, false, false},
        {"weston-like, application active", weston_like, true, false},
        {"weston-like, OBS active", weston_like, false, false},
        {"application active, held once shown", conventional, true, true},
        {"weston-like, application active, held once shown", weston_like, true, true}};
    Screen screen(xvfb_->display());
    ASSERT_TRUE(screen.open());
    for (const auto& row : rows) {
        const bool weston = row.flags.find("unhinted") != std::string::npos;
        auto obs = spawn("OBS 29.0.2 - Profile: Veltrano", row.flags);
        const auto window = wait_shown();
        ASSERT_TRUE(window) << row.name;
        platform::KeyboardHold hold(obs.pid(), managed_obs_window_title,
                                    platform::KeyboardHold::Scope::made_while_away);
        ASSERT_TRUE(hold.holding());
        // OBS shown and worked in, as a taskbar shows it.
        for (int i = 0; i < 1000 && screen.focus() != *window; ++i)
            hold.wait(10ms);
        ASSERT_EQ(screen.focus(), *window) << row.name;
        const Window application = screen.make_own_window();
        if (row.away) {
            screen.show(application);
            for (int i = 0; i < 1000 && screen.focus() != application; ++i)
                hold.wait(10ms);
            ASSERT_EQ(screen.focus(), application) << row.name;
            // Named active as well, and taken in by the hold before OBS
            // makes its box.
            for (int i = 0; i < 1000 && screen.active() != application; ++i)
                hold.wait(10ms);
            ASSERT_EQ(screen.active(), application) << row.name;
            int changes = 0;
            while (changes < 100 && hold.wait(10ms))
                ++changes;
        }
        screen.fail_stream_start(*window);
        const unsigned long box = wait_box([&] {
            if (row.late)
                std::this_thread::sleep_for(10ms);
            else
                hold.wait(10ms);
        });
        ASSERT_NE(box, 0u) << row.name << ": no box showed";
        if (row.late) {
            ASSERT_EQ(screen.focus(), box) << row.name << ": the box was not given the keyboard";
        }
        for (int i = 0; i < 20; ++i)
            hold.wait(10ms);
        EXPECT_EQ(screen.focus() == box, !row.away || row.late) << row.name;
        EXPECT_EQ(screen.input_hint(box), std::optional<bool>(!row.away)) << row.name;
        EXPECT_EQ(screen.types(box), row.away && weston
                                         ? std::vector<std::string>{"_NET_WM_WINDOW_TYPE_UTILITY"}
                                         : std::vector<std::string>{})
            << row.name;
        if (row.away && !weston) {
            if (row.late) {
                // The operator goes back to the application's window.
                screen.ask_for_keyboard(application);
                for (int i = 0; i < 1000 && screen.focus() != application; ++i)
                    hold.wait(10ms);
                ASSERT_EQ(screen.focus(), application) << row.name;
            }
            // Asked for by OBS: kept from it still.
            screen.ask_for_keyboard(box);
            for (int i = 0; i < 20; ++i)
                hold.wait(10ms);
            EXPECT_EQ(screen.focus(), application) << row.name;
            // The operator goes back to OBS: the box takes the keyboard
            // when asked.
            screen.ask_for_keyboard(*window);
            for (int i = 0; i < 1000 && screen.input_hint(box) != std::optional<bool>(true); ++i)
                hold.wait(10ms);
            EXPECT_EQ(screen.input_hint(box), std::optional<bool>(true)) << row.name;
            screen.ask_for_keyboard(box);
            for (int i = 0; i < 1000 && screen.focus() != box; ++i)
                std::this_thread::sleep_for(10ms);
            EXPECT_EQ(screen.focus(), box) << row.name;
        }
        screen.destroy(application);
        ::kill(static_cast<pid_t>(obs.pid()), SIGKILL);
        EXPECT_TRUE(status(obs)) << row.name;
    }
}

// A process that dies while it holds a window (a crash, a kill) cannot give
// it back; what it held is written on the window, and the next process that
// looks gives the window back its own hints and type: by giving back what
// it finds, or by holding the window with what it finds written and letting
// go.
TEST_F(CloseProcessesTest, WhatAHoldThatDiedHeldIsGivenBack) {
    struct Row {
        std::string name;
        std::string flags;
        bool by_next_hold;
    };
    const std::string conventional = "manager focus hinted typed";
    const std::string weston_like = "manager focus unhinted hinted typed";
    const Row rows[] = {
        {"given back", conventional, false},
        {"given back by the next hold", conventional, true},
        {"weston-like, given back", weston_like, false},
        {"weston-like, given back by the next hold", weston_like, true},
    };
    Screen screen(xvfb_->display());
    ASSERT_TRUE(screen.open());
    for (const auto& row : rows) {
        auto obs = spawn("OBS 29.0.2 - Profile: Veltrano", row.flags);
        const auto window = wait_shown();
        ASSERT_TRUE(window) << row.name;
        const pid_t holder = ::fork();
        ASSERT_GE(holder, 0);
        if (holder == 0) {
            platform::KeyboardHold hold(obs.pid(), managed_obs_window_title);
            for (;;)
                hold.wait(10ms);
        }
        for (int i = 0; i < 500 && screen.input_hint(*window) != std::optional<bool>(false); ++i)
            std::this_thread::sleep_for(10ms);
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
        ASSERT_EQ(screen.input_hint(*window), std::optional<bool>(false))
            << row.name << ": nothing held";

        if (row.by_next_hold) {
            platform::KeyboardHold next(obs.pid(), managed_obs_window_title);
            next.wait(10ms);
        } else {
            EXPECT_EQ(platform::give_back_keyboard(obs.pid()), 1u) << row.name;
        }
        EXPECT_EQ(screen.input_hint(*window), std::optional<bool>(true)) << row.name;
        EXPECT_EQ(screen.types(*window), std::vector<std::string>{"_NET_WM_WINDOW_TYPE_NORMAL"})
            << row.name;
        EXPECT_FALSE(screen.has_property(*window, "_VELTRANO_KEYBOARD_HELD")) << row.name;
        // Nothing is left to give back.
        EXPECT_EQ(platform::give_back_keyboard(obs.pid()), 0u) << row.name;
        ::kill(static_cast<pid_t>(obs.pid()), SIGKILL);
        EXPECT_TRUE(status(obs)) << row.name;
    }
}

// An application killed while OBS's box about a failed stream start is
// held (shown over it, the application's window in front) leaves the box,
// which it would have closed: the next one that finds OBS closes it as it
// gives the windows back.
TEST_F(CloseProcessesTest, ABoxThatAHoldThatDiedHeldIsClosedWhenTheWindowsAreGivenBack) {
    const std::string rows[] = {"manager focus hinted typed box",
                                "manager focus unhinted hinted typed box"};
    Screen screen(xvfb_->display());
    ASSERT_TRUE(screen.open());
    for (const auto& flags : rows) {
        auto obs = spawn("OBS 29.0.2 - Profile: Veltrano", flags);
        ASSERT_TRUE(wait_shown()) << flags;
        const auto box_file = folder_ / ("ready-" + std::to_string(counter_ - 1) + ".box");
        // The holder says when its hold is in place, and waits for changes
        // from then on, as the application's does on a thread of its own.
        int in_place[2] = {-1, -1};
        ASSERT_EQ(::pipe(in_place), 0);
        const pid_t holder = ::fork();
        ASSERT_GE(holder, 0);
        if (holder == 0) {
            platform::KeyboardHold hold(obs.pid(), managed_obs_window_title,
                                        platform::KeyboardHold::Scope::made_while_away);
            const char said = 1;
            (void)!::write(in_place[1], &said, 1);
            for (;;)
                hold.wait(10ms);
        }
        ::close(in_place[1]);
        char said = 0;
        (void)!::read(in_place[0], &said, 1);
        ::close(in_place[0]);
        platform::minimise_window(obs.pid(), managed_obs_window_title);
        unsigned long box = 0;
        for (int i = 0; i < 500 && (box == 0 || screen.input_hint(box) != false); ++i) {
            std::this_thread::sleep_for(10ms);
            std::ifstream said(box_file);
            std::string word;
            said >> word >> box;
        }
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
        ASSERT_NE(box, 0u) << flags << ": no box showed";
        ASSERT_EQ(screen.input_hint(box), std::optional<bool>(false)) << flags << ": not held";
        EXPECT_EQ(platform::open_dialog_titles(obs.pid()),
                  std::vector<std::string>{std::string(obs_stream_failure_title)})
            << flags;

        give_back_managed_obs_windows(runtime_);
        for (int i = 0; i < 1000 && !platform::open_dialog_titles(obs.pid()).empty(); ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(platform::open_dialog_titles(obs.pid()), std::vector<std::string>{}) << flags;
        ::kill(static_cast<pid_t>(obs.pid()), SIGKILL);
        EXPECT_TRUE(status(obs)) << flags;
    }
}

// A way to an X server that goes away at a moment of the test's choosing,
// as XWayland does when it is killed: it passes on what its clients and the
// server say, and ends every connection the moment a client sends a request
// numbered `cut_at`. Clients that come after that find no server. A process
// of its own, so that the test stays one thread and may fork.
class CutXServer {
  public:
    CutXServer(const std::string& server, std::uint8_t cut_at)
        : server_(server.substr(1)), cut_at_(cut_at) {
        for (int number = 700; number < 800 && listener_ < 0; ++number) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const auto address = x_address(std::to_string(number));
            if (::bind(fd, reinterpret_cast<const sockaddr*>(&address.first), address.second) ==
                    0 &&
                ::listen(fd, 16) == 0) {
                listener_ = fd;
                display_ = ":" + std::to_string(number);
            } else {
                ::close(fd);
            }
        }
        int said[2] = {-1, -1};
        if (listener_ < 0 || ::pipe2(said, O_CLOEXEC) != 0)
            return;
        const pid_t test = ::getpid();
        relay_ = ::fork();
        if (relay_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != test)
                ::_exit(0);
            ::close(said[0]);
            said_ = said[1];
            run();
        }
        ::close(said[1]);
        said_ = said[0];
    }
    ~CutXServer() {
        if (relay_ > 0) {
            ::kill(relay_, SIGKILL);
            ::waitpid(relay_, nullptr, 0);
        }
        for (const int fd : {listener_, said_}) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    CutXServer(const CutXServer&) = delete;
    CutXServer& operator=(const CutXServer&) = delete;

    // ":N", where clients find it; empty when it could not listen.
    const std::string& display() const { return display_; }
    // Whether it went away.
    bool cut() {
        pollfd ready{said_, POLLIN, 0};
        char said = 0;
        if (!cut_ && said_ >= 0 && ::poll(&ready, 1, 0) > 0 && ::read(said_, &said, 1) == 1)
            cut_ = true;
        return cut_;
    }

  private:
    struct Client {
        int client;
        int server;
        // What the client sent that is not passed on yet.
        std::string unsent;
        bool set_up = false;
        bool ended = false;
    };

    // The abstract socket on which an X server of display `number` listens.
    static std::pair<sockaddr_un, socklen_t> x_address(const std::string& number) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = "/tmp/.X11-unix/X" + number;
        std::memcpy(address.sun_path + 1, path.data(), path.size());
        return {address, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size())};
    }

    static bool send_all(int fd, const char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            data += sent;
            size -= static_cast<std::size_t>(sent);
        }
        return true;
    }

    // Passes on the client's whole messages: its set-up, then its requests,
    // until one is the request to cut at. False when the way ended.
    bool pass_on(Client& c) {
        const auto byte = [&c](std::size_t at) {
            return static_cast<std::size_t>(static_cast<unsigned char>(c.unsent[at]));
        };
        const auto pad = [](std::size_t n) { return (n + 3) / 4 * 4; };
        for (;;) {
            std::size_t size = 0;
            if (!c.set_up) {
                if (c.unsent.size() < 12)
                    return true;
                size = 12 + pad(byte(6) | byte(7) << 8) + pad(byte(8) | byte(9) << 8);
            } else {
                if (c.unsent.size() < 4)
                    return true;
                if (byte(0) == cut_at_) {
                    cut_ = true;
                    return false;
                }
                size = 4 * (byte(2) | byte(3) << 8);
                // A big request says its length after its header.
                if (size == 0 && c.unsent.size() < 8)
                    return true;
                if (size == 0)
                    size = 4 * (byte(4) | byte(5) << 8 | byte(6) << 16 | byte(7) << 24);
            }
            if (c.unsent.size() < size)
                return true;
            if (!send_all(c.server, c.unsent.data(), size))
                return false;
            c.unsent.erase(0, size);
            c.set_up = true;
        }
    }

    void close_all() {
        for (const Client& c : clients_) {
            ::close(c.client);
            ::close(c.server);
        }
        clients_.clear();
    }

    // The relay's process: until the test ends it.
    [[noreturn]] void run() {
        for (;;) {
            std::vector<pollfd> ready{{listener_, POLLIN, 0}};
            for (const Client& c : clients_) {
                ready.push_back({c.client, POLLIN, 0});
                ready.push_back({c.server, POLLIN, 0});
            }
            if (::poll(ready.data(), ready.size(), 20) <= 0)
                continue;
            if ((ready[0].revents & POLLIN) != 0) {
                const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                const auto address = x_address(server_);
                if (client >= 0 && !cut_ &&
                    ::connect(server, reinterpret_cast<const sockaddr*>(&address.first),
                              address.second) == 0) {
                    clients_.push_back({client, server, {}});
                } else {
                    ::close(client);
                    ::close(server);
                }
            }
            // Those that came just now are looked at from the next poll.
            const std::size_t polled = (ready.size() - 1) / 2;
            for (std::size_t i = 0; i < polled && !cut_; ++i) {
                Client& c = clients_[i];
                char buffer[65536];
                if (ready[1 + 2 * i].revents != 0) {
                    const ssize_t got = ::read(c.client, buffer, sizeof buffer);
                    if (got > 0)
                        c.unsent.append(buffer, static_cast<std::size_t>(got));
                    c.ended = got <= 0 || !pass_on(c);
                }
                if (!c.ended && !cut_ && ready[2 + 2 * i].revents != 0) {
                    const ssize_t got = ::read(c.server, buffer, sizeof buffer);
                    c.ended =
                        got <= 0 || !send_all(c.client, buffer, static_cast<std::size_t>(got));
                }
            }
            if (cut_ && !clients_.empty()) {
                close_all();
                const char said = 1;
                (void)!::write(said_, &said, 1);
            }
            std::erase_if(clients_, [](const Client& c) {
                if (c.ended) {
                    ::close(c.client);
                    ::close(c.server);
                }
                return c.ended;
            });
        }
    }

    std::string server_;
    std::uint8_t cut_at_;
    int listener_ = -1;
    std::string display_;
    std::vector<Client> clients_;
    bool cut_ = false;
    pid_t relay_ = -1;
    // The relay says through it that it went away.
    int said_ = -1;
};

// XWayland goes away just as the application starts holding OBS's boxes
// (killed as the operator connects OBS): the box hold was made, used and
// ended on a thread of its own, so ending it returns, and with it the
// launcher lock it is ended under.
TEST_F(CloseProcessesTest, ABoxHoldWhoseXServerWentAsItStartedEnds) {
    // The hold asks for the changes of the windows on screen once it knows
    // the names it needs.
    CutXServer server(xvfb_->display(), X_ChangeWindowAttributes);
    ASSERT_FALSE(server.display().empty());
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::setenv("DISPLAY", server.display().c_str(), 1);
        {
            const ObsBoxHold hold(0x7ffffff0);
            std::this_thread::sleep_for(200ms);
        }
        ::_exit(0);
    }
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 1000 && !ended; ++i) {
        ended = ::waitpid(holder, &status, WNOHANG) == holder;
        if (!ended)
            std::this_thread::sleep_for(10ms);
    }
    if (!ended) {
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
    }
    EXPECT_TRUE(server.cut()) << "the X server did not go as the hold started";
    ASSERT_TRUE(ended) << "the box hold did not end within 10 s";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(CloseProcessesTest, AProcessWithoutAnyWindowCannotBeClosed) {
    std::filesystem::copy_file(VELTRANO_STAND_IN, executable(),
                               std::filesystem::copy_options::overwrite_existing);
    platform::SpawnRequest request;
    request.executable = executable();
    request.working_directory = runtime_;
    request.environment = {"VELTRANO_STAND_IN=sleep"};
    auto obs = platform::spawn_detached(request);
    ASSERT_TRUE(obs);
    started_.push_back(obs->pid());
    EXPECT_EQ(close_managed_obs_processes({obs->pid()}, executable(), 1s).error(),
              "Cannot close the bundled OBS window.");
}

TEST_F(CloseProcessesTest, AProcessThatIgnoresTheCloseRunsOutOfTime) {
    auto first = start("OBS 29.0.2 - Profile: A");
    auto stubborn = start("OBS 29.0.2 - Profile: B", "ignore");
    auto third = start("OBS 29.0.2 - Profile: C");
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(
        close_managed_obs_processes({first.pid(), stubborn.pid(), third.pid()}, executable(), 500ms)
            .error(),
        "OBS has not finished closing. Check its window and try again.");
    EXPECT_GE(std::chrono::steady_clock::now() - begun, 500ms);
    // The first stays closed; the stubborn one and the rest are left running.
    EXPECT_TRUE(status(first));
    EXPECT_TRUE(runs(stubborn));
    EXPECT_TRUE(runs(third));
}

TEST_F(CloseProcessesTest, AModalBoxOfOBSIsDismissedFirstOrNamed) {
    // OBS's "Failed to connect" box after a failed stream start blocks the
    // close of its main window until it is gone.
    auto obs = start("OBS 29.0.2 - Profile: Veltrano", "modal");
    EXPECT_EQ(close_managed_obs_processes({obs.pid()}, executable(), 5s), true);
    EXPECT_EQ(status(obs), (platform::ExitStatus{false, 0}));

    // One that will not go is what the message names.
    auto stuck = start("OBS 29.0.2 - Profile: Veltrano", "modal stuck");
    EXPECT_EQ(close_managed_obs_processes({stuck.pid()}, executable(), 500ms).error(),
              "OBS has not finished closing: its window \u201cFailed to connect\u201d is still "
              "open. Close it, then try again.");
    EXPECT_TRUE(runs(stuck));
}

TEST_F(CloseProcessesTest, AFailureBoxIsDismissedOnlyOnceItIsGone) {
    struct Row {
        const char* flags;
        bool dismissed;
    };
    // Asked again when it lets the first request pass; one that never goes
    // is not dismissed.
    for (const Row& row :
         {Row{"modal", true}, Row{"modal deaf", true}, Row{"modal stuck", false}}) {
        auto obs = start("OBS 29.0.2 - Profile: Veltrano", row.flags);
        EXPECT_EQ(dismiss_stream_failure_box(obs.pid(), 2s), row.dismissed) << row.flags;
        EXPECT_EQ(platform::open_dialog_titles(obs.pid()).empty(), row.dismissed) << row.flags;
        ::kill(static_cast<pid_t>(obs.pid()), SIGKILL);
        EXPECT_TRUE(status(obs)) << row.flags;
    }
}

TEST_F(CloseProcessesTest, AProcessThatOnlyLooksLikeOursIsNeverClosed) {
    // Same name and the same kind of window, another executable.
    const auto elsewhere = folder_ / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    std::filesystem::copy_file(VELTRANO_WINDOW_FIXTURE, elsewhere / "obs64");
    auto theirs = start("OBS 29.0.2 - Profile: Theirs", "", elsewhere / "obs64");
    EXPECT_EQ(close_managed_obs_processes({theirs.pid()}, executable(), 1s).error(),
              "The OBS process no longer matches the managed runtime.");
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(runs(theirs));
}

TEST_F(CloseProcessesTest, AnEndedProcessIsSkippedAndTheNextOneClosed) {
    for (const bool collected : {false, true}) {
        auto ended = start("OBS 29.0.2 - Profile: A");
        ::kill(static_cast<pid_t>(ended.pid()), SIGKILL);
        if (collected) {
            // Its id names no process any more.
            ASSERT_TRUE(status(ended));
        } else {
            // Ended but not yet collected: its id still names it.
            auto handle = platform::ProcessHandle::open(ended.pid());
            ASSERT_TRUE(handle);
            ASSERT_TRUE(handle->wait_for_end(5s).value());
        }
        auto next = start("OBS 29.0.2 - Profile: B");
        EXPECT_EQ(close_managed_obs_processes({ended.pid(), next.pid()}, executable(), 5s), true)
            << (collected ? "collected" : "not collected");
        EXPECT_EQ(status(next), (platform::ExitStatus{false, 0}));
    }
}

}  // namespace
}  // namespace veltrano
