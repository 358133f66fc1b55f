#pragma once

// Small fixtures the desktop tests share: a temporary folder, ports, and the
// end of a program's whole process group.

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "temp_folder.hpp"

namespace veltrano::testing_support {

// A fresh folder under the temporary directory, removed with its content.
struct TempFolder : test_support::TempFolder {
    TempFolder() : test_support::TempFolder("veltrano-desktop") {}
};

// A listening socket on all addresses, as another program would hold the
// port, until release().
struct HeldPort {
    int fd = -1;
    std::uint16_t port = 0;
    HeldPort() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(fd, 1) == 0) {
            socklen_t size = sizeof address;
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
            port = ntohs(address.sin_port);
        }
    }
    void release() {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    ~HeldPort() { release(); }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
};

// A loopback port nothing listens on right now.
inline std::uint16_t free_port() {
    HeldPort probe;
    return probe.port;
}

// Whether a connection to 127.0.0.1:`port` is refused.
inline bool port_is_free(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool refused = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0;
    ::close(fd);
    return refused;
}

// Whether a process of group `group` still runs (a zombie runs no more).
inline bool group_runs(pid_t group) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        // After the name in parentheses: state, parent, group.
        const auto name_end = stat.rfind(')');
        if (name_end == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(name_end + 1));
        char state = 0;
        pid_t parent = 0;
        pid_t process_group = 0;
        if (fields >> state >> parent >> process_group && process_group == group && state != 'Z')
            return true;
    }
    return false;
}

// Waits up to `limit` until every process of group `group` has ended, then
// ends what is left: the helper processes a program started (WebKit's) may
// outlive it for a moment and still write into the test's folder.
inline void end_process_group(pid_t group, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (group_runs(group) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!group_runs(group))
        return;
    ::kill(-group, SIGKILL);
    for (int i = 0; i < 250 && group_runs(group); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace veltrano::testing_support
