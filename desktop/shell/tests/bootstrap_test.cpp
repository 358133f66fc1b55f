/*
 * Tests bootstrap, which starts the scoring service once: four concurrent calls share one server
 * and one answer, a port held by another program fails with a user error until it is freed, and an
 * unresolvable data folder is the first error reported. Each test uses a fresh Runtime and
 * Service, and settings_for fixes the folder and the port.
 */
#include "bootstrap.hpp"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>

#include <gtest/gtest.h>

#include "desktop_test_support.hpp"
#include "expected.hpp"
namespace veltrano {
namespace {

namespace fs = std::filesystem;

using testing_support::HeldPort;
using testing_support::TempFolder;

// The path is captured by value, so the resolver outlives the caller's argument; port 0 lets the
// system pick a free port.
BootstrapSettings settings_for(const fs::path& folder, std::uint16_t port) {
    return {[folder] { return Result<fs::path>(folder); }, port};
}

TEST(Bootstrap, ConcurrentCallsStartOneServerAndAnswerTheSameInfo) {
    TempFolder folder;
    Runtime runtime;
    Service service;
    // Expecting one lookup after four concurrent calls shows that the later callers reuse the
    // first call's server.
    int resolved = 0;
    BootstrapSettings settings = settings_for(folder.path() / "data", 0);
    settings.data_folder = [&resolved, dir = folder.path() / "data"] {
        ++resolved;  // under the Service lock
        return Result<fs::path>(dir);
    };
    std::atomic<int> after_commands = 0;
    settings.after_obs_command = [&after_commands](const ObsCommandOutcome&) { ++after_commands; };
    std::vector<std::future<Result<PairingInfo, UserError>>> calls;
    for (int i = 0; i < 4; ++i)
        calls.push_back(
            std::async(std::launch::async, [&] { return bootstrap(runtime, service, settings); }));
    std::vector<PairingInfo> answers;
    for (auto& call : calls) {
        auto info = call.get();
        ASSERT_TRUE(info.has_value()) << info.error().details;
        answers.push_back(*info);
    }
    EXPECT_EQ(resolved, 1);
    for (const PairingInfo& info : answers)
        EXPECT_EQ(info, answers.front());
    EXPECT_NE(answers.front().port, 0);
    EXPECT_EQ(answers.front().api_base, "http://127.0.0.1:" + std::to_string(answers.front().port));
    EXPECT_TRUE(fs::exists(folder.path() / "data" / "matches.sqlite"));
    // The server runs the desktop's step after each broadcast command.
    ASSERT_TRUE(service.server->state()->options.after_obs_command);
    // Invoking the stored hook with a null status checks that it forwards to the test's callback
    // exactly once.
    service.server->state()->options.after_obs_command({"status", nullptr});
    EXPECT_EQ(after_commands, 1);

    // A later call with other settings changes neither folder nor port.
    auto again = bootstrap(runtime, service, settings_for(folder.path() / "elsewhere", 1));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, answers.front());
    // The folder not existing shows that the second call never resolved its folder, because the
    // server was already running.
    EXPECT_FALSE(fs::exists(folder.path() / "elsewhere"));
}

TEST(Bootstrap, PortHeldByAnotherProgramFailsUntilItIsFree) {
    TempFolder folder;
    Runtime runtime;
    Service service;
    HeldPort held;
    const auto settings = settings_for(folder.path(), held.port);
    auto refused = bootstrap(runtime, service, settings);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().title, "Scoring port is already in use");
    EXPECT_NE(refused.error().message.find(std::to_string(held.port)), std::string::npos);
    // A failed start leaves no server behind, so a retry with the same settings can start one on
    // the same port.
    EXPECT_FALSE(service.server.has_value());

    held.release();
    auto started = bootstrap(runtime, service, settings);
    ASSERT_TRUE(started.has_value()) << started.error().details;
    EXPECT_EQ(started->port, held.port);
}

TEST(Bootstrap, UnresolvableFolderIsTheFirstError) {
    Runtime runtime;
    Service service;
    // The resolver's Error text "no HOME" becomes the details of the expected UserError.
    BootstrapSettings settings{[] { return Result<fs::path>(Error{"no HOME"}); }, 0};
    auto error = bootstrap(runtime, service, settings);
    ASSERT_FALSE(error.has_value());
    EXPECT_EQ(error.error(),
              UserError::create("Cannot locate the match folder",
                                "The system could not find your application data folder. Check "
                                "your user profile, then try again.",
                                "no HOME"));
    EXPECT_FALSE(service.server.has_value());
}

}  // namespace
}  // namespace veltrano
