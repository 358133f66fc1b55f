#include "platform/loopback.hpp"

#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "expected.hpp"

namespace veltrano::platform {

namespace {

sockaddr_in loopback_address(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

}  // namespace

Result<LoopbackPort, std::error_code> LoopbackPort::hold(std::uint16_t port) {
    // Reads errno when called, so each use sits right after the failing call.
    auto failed = [] { return Error{std::error_code(errno, std::generic_category())}; };
    FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.valid())
        return failed();
    sockaddr_in address = loopback_address(port);
    // A connection of an earlier run still closing does not occupy the port.
    const int reuse = 1;
    ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return failed();
    if (::listen(socket.get(), 1) != 0)
        return failed();
    socklen_t length = sizeof address;
    // Reads back the bound port. This matters for port 0: the result is the port the system chose,
    // not 0.
    if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return failed();
    return LoopbackPort(std::move(socket), ntohs(address.sin_port));
}

bool loopback_port_free(std::uint16_t port) {
    return LoopbackPort::hold(port).has_value();
}

bool loopback_port_accepts(std::uint16_t port, std::chrono::milliseconds timeout) {
    FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.valid())
        return false;
    const sockaddr_in address = loopback_address(port);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return true;
    if (errno != EINPROGRESS)
        return false;
    // A refused connection also makes the socket writable, so the SO_ERROR check below decides the
    // outcome.
    pollfd p{socket.get(), POLLOUT, 0};
    int ready = 0;
    do {
        // A retry after EINTR starts the full timeout again.
        ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    // A result of 0 means the timeout passed.
    if (ready <= 0)
        return false;
    int error = 0;
    socklen_t length = sizeof error;
    return ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

}  // namespace veltrano::platform
