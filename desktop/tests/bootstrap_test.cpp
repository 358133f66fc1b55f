/*
 * Tests bootstrap(runtime, service, settings), which resolves the data folder, opens the scoring
 * server and answers PairingInfo. Four calls at once resolve the folder once and get the same
 * info, and later calls with other settings get that info again. A port already held by another
 * socket gives a user error that names the port and leaves service.server empty, so a retry on the
 * same Service succeeds once the port is free. A folder resolver's failure is reported before
 * anything else is tried.
 */
#include "bootstrap.hpp"

#include <cstdlib>
#include <filesystem>
#include <future>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace veltrano {
namespace {

namespace fs = std::filesystem;

struct TempFolder {
    fs::path path;
    // mkdtemp replaces the XXXXXX in the buffer itself, so the pattern string becomes the created
    // folder's name.
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "veltrano-bootstrap-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempFolder() {
        // The error code keeps a failed removal from throwing out of a destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// A listening socket on all addresses, as another program would hold the port.
struct HeldPort {
    int fd = -1;
    std::uint16_t port = 0;
    // The zeroed sin_port lets the kernel choose a port, and getsockname then reads back the port
    // it chose.
    HeldPort() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd, 1), 0);
        socklen_t size = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
        port = ntohs(address.sin_port);
    }
    void release() {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    ~HeldPort() { release(); }
};

// Every call of the resulting resolver succeeds with `folder`; `port` is passed on unchanged.
BootstrapSettings settings_for(const fs::path& folder, std::uint16_t port) {
    return {[folder] { return std::expected<fs::path, std::string>(folder); }, port};
}

TEST(Bootstrap, ConcurrentCallsStartOneServerAndAnswerTheSameInfo) {
    TempFolder folder;
    Runtime runtime;
    Service service;
    int resolved = 0;
    BootstrapSettings settings = settings_for(folder.path / "data", 0);
    settings.data_folder = [&resolved, dir = folder.path / "data"] {
        ++resolved;  // under the Service lock
        return std::expected<fs::path, std::string>(dir);
    };
    std::vector<std::future<std::expected<PairingInfo, UserError>>> calls;
    // Four threads call bootstrap on the same Runtime and Service at once.
    for (int i = 0; i < 4; ++i)
        calls.push_back(
            std::async(std::launch::async, [&] { return bootstrap(runtime, service, settings); }));
    std::vector<PairingInfo> answers;
    for (auto& call : calls) {
        auto info = call.get();
        ASSERT_TRUE(info.has_value()) << info.error().details;
        answers.push_back(*info);
    }
    // One resolution for four calls shows that only the first call did the setup and the others
    // reused its result.
    EXPECT_EQ(resolved, 1);
    for (const PairingInfo& info : answers)
        EXPECT_EQ(info, answers.front());
    EXPECT_NE(answers.front().port, 0);
    EXPECT_EQ(answers.front().api_base, "http://127.0.0.1:" + std::to_string(answers.front().port));
    EXPECT_TRUE(fs::exists(folder.path / "data" / "matches.sqlite"));

    // A later call with other settings changes neither folder nor port.
    auto again = bootstrap(runtime, service, settings_for(folder.path / "elsewhere", 1));
    // The call with folder "elsewhere" and port 1 answers the first info, and "elsewhere" is never
    // created, so its resolver is not used.
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, answers.front());
    EXPECT_FALSE(fs::exists(folder.path / "elsewhere"));
}

TEST(Bootstrap, PortHeldByAnotherProgramFailsUntilItIsFree) {
    TempFolder folder;
    Runtime runtime;
    Service service;
    HeldPort held;
    // The held socket listens on all addresses, so the scoring server cannot bind that port.
    const auto settings = settings_for(folder.path, held.port);
    auto refused = bootstrap(runtime, service, settings);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().title, "Scoring port is already in use");
    // The message contains the port number as text.
    EXPECT_NE(refused.error().message.find(std::to_string(held.port)), std::string::npos);
    EXPECT_FALSE(service.server.has_value());

    // With the socket closed, the same settings and the same Service start the server on exactly
    // that port.
    held.release();
    auto started = bootstrap(runtime, service, settings);
    ASSERT_TRUE(started.has_value()) << started.error().details;
    EXPECT_EQ(started->port, held.port);
}

TEST(Bootstrap, UnresolvableFolderIsTheFirstError) {
    Runtime runtime;
    Service service;
    BootstrapSettings settings{
        [] { return std::expected<fs::path, std::string>(std::unexpected("no HOME")); }, 0};
    auto error = bootstrap(runtime, service, settings);
    ASSERT_FALSE(error.has_value());
    // The resolver's text "no HOME" becomes the details; title and message are fixed texts.
    EXPECT_EQ(error.error(),
              UserError::create("Cannot locate the match folder",
                                "The system could not find your application data folder. Check "
                                "your user profile, then try again.",
                                "no HOME"));
    EXPECT_FALSE(service.server.has_value());
}

}  // namespace
}  // namespace veltrano
