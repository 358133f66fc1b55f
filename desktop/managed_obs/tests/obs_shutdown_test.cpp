// The safe shutdown of the managed OBS: its order of steps with every outside
// service replaced, and the closing of processes through their windows with
// a window program of ours under a virtual X server.

#include "obs_shutdown.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "desktop_test_support.hpp"
#include "expected.hpp"
#include "managed_obs_launch.hpp"
#include "platform/process.hpp"
#include "platform/x11_windows.hpp"
#include "temp_folder.hpp"
#include "xvfb.hpp"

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

    const std::vector<std::string> to_check = {"runtime", "find obs64", "stop preview",
                                               "read connection", "outputs secret 4455 check"};
    auto then = [&](std::vector<std::string> more) {
        auto all = to_check;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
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
        rows.push_back({"OBS unreachable", s, Error{"OBS connection timed out."}, to_check});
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
        Closing closing;
        ManagedObsLock launcher;
        int exits = 0;
        std::vector<std::string> failures;
        close_app_task(
            closing, launcher, services, [&] { ++exits; },
            [&](const std::string& error) { failures.push_back(error); });
        EXPECT_EQ(exits, row.exits) << row.name;
        EXPECT_EQ(failures, row.failures) << row.name;
        // The flag comes back, but once the exit was asked for, the
        // application stays closing until it ends.
        EXPECT_EQ(closing.is_set(), row.exits == 1) << row.name;
    }
}

TEST(CloseAppTaskTest, ASecondCloseWhileTheFirstAsksDoesNothing) {
    AskingShutdown shutdown;
    auto [launcher, services, question] = shutdown.held();
    Closing closing;
    std::atomic<int> exits{0};
    auto first = std::async(std::launch::async, [&] {
        close_app_task(
            closing, launcher, services, [&] { ++exits; }, [](const std::string&) {});
    });
    question.asked.get_future().wait();
    EXPECT_TRUE(closing.is_set());
    // Another close request ends at once, and an update cannot start either.
    close_app_task(
        closing, launcher, services, [&] { ++exits; }, [](const std::string&) {});
    EXPECT_EQ(closing.try_begin().error(), "Veltrano is already closing or installing an update.");
    question.answer.set_value(true);
    first.get();
    EXPECT_EQ(exits.load(), 1);
    EXPECT_TRUE(closing.is_set());  // exiting
    EXPECT_EQ(std::count(shutdown.rec.calls.begin(), shutdown.rec.calls.end(), "ask"), 1);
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
        // Generous: a loaded machine can take seconds to start a window.
        for (int i = 0; i < 2000 && !std::filesystem::exists(ready); ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(std::filesystem::exists(ready)) << "the window program did not start";
        return std::move(*child);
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
