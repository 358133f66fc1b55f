/*
 * Lists the TCP sockets open in the current process by walking /proc/self/fd and probing each
 * descriptor in turn. A descriptor is kept only if getsockopt reports a stream socket and
 * getsockname reports an IPv4 or IPv6 address. For each one kept, it records the local and peer
 * ports, read through port_of, and the close-on-exec flag. The list shows the moment of the call:
 * descriptors opened or closed afterwards are not in it.
 */
#pragma once

// The TCP sockets the test's own process holds, with their ports and
// whether each is close-on-exec: what a program started now would inherit.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace veltrano::test_support {

struct HeldSocket {
    int fd = -1;
    std::uint16_t local_port = 0;
    std::uint16_t peer_port = 0;  // 0 for a listener
    bool close_on_exec = false;
};

namespace detail {

// Reads the port of either family in host byte order; any other family answers 0.
inline std::uint16_t port_of(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return 0;
}

}  // namespace detail

inline std::vector<HeldSocket> held_tcp_sockets() {
    std::vector<int> fds;
    std::error_code ec;
    // With the error code, a missing /proc gives an empty list rather than an exception. Names are
    // collected first and probed only after the iteration ends, so the iterator's own descriptor
    // is no longer open by then and fails getsockopt like any non-socket.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec))
        fds.push_back(std::atoi(entry.path().filename().c_str()));
    std::vector<HeldSocket> found;
    for (const int fd : fds) {
        int type = 0;
        socklen_t length = sizeof type;
        if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM)
            continue;
        sockaddr_storage local{}, peer{};
        socklen_t local_length = sizeof local, peer_length = sizeof peer;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) != 0 ||
            (local.ss_family != AF_INET && local.ss_family != AF_INET6))
            continue;
        HeldSocket held;
        held.fd = fd;
        held.local_port = detail::port_of(local);
        // A listener or an unconnected socket fails getpeername, which leaves peer_port at 0.
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) == 0)
            held.peer_port = detail::port_of(peer);
        const int flags = ::fcntl(fd, F_GETFD);
        // If fcntl fails, the socket counts as not close-on-exec.
        held.close_on_exec = flags >= 0 && (flags & FD_CLOEXEC) != 0;
        found.push_back(held);
    }
    return found;
}

}  // namespace veltrano::test_support
