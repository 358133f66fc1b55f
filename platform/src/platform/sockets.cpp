/*
 * Opens and accepts sockets with SOCK_CLOEXEC set in the same call, and switches a socket to
 * abortive close through SO_LINGER.
 */
#include "platform/sockets.hpp"

#include <cerrno>

#include <sys/socket.h>

#include "expected.hpp"

namespace veltrano::platform {

namespace {

std::error_code last_error() {
    return {errno, std::generic_category()};
}

}  // namespace

Result<FileDescriptor, std::error_code> open_socket(int family, int type, int protocol) {
    FileDescriptor socket(::socket(family, type | SOCK_CLOEXEC, protocol));
    if (!socket.valid())
        return Error{last_error()};
    return socket;
}

Result<FileDescriptor, std::error_code> accept_connection(int listener) {
    for (;;) {
        // No SOCK_NONBLOCK is passed, so the connection is blocking even from a non-blocking
        // listener. EINTR is retried; any other errno, including EAGAIN, is returned.
        FileDescriptor connection(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
        if (connection.valid())
            return connection;
        if (errno != EINTR)
            return Error{last_error()};
    }
}

std::error_code reset_on_close(int fd, bool reset) {
    // {1, 0} makes close reset the connection; {0, 0} restores the usual close.
    const ::linger value{reset ? 1 : 0, 0};
    if (::setsockopt(fd, SOL_SOCKET, SO_LINGER, &value, sizeof value) != 0)
        return last_error();
    return {};
}

}  // namespace veltrano::platform
