#pragma once

// Small fixtures the desktop tests share: a temporary folder and ports.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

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

}  // namespace veltrano::testing_support
