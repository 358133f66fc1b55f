#include "platform/sockets.hpp"

#include <cerrno>

#include <sys/socket.h>

namespace veltrano::platform {

namespace {

std::error_code last_error() {
    return {errno, std::generic_category()};
}

}  // namespace

std::expected<FileDescriptor, std::error_code> open_socket(int family, int type, int protocol) {
    FileDescriptor socket(::socket(family, type | SOCK_CLOEXEC, protocol));
    if (!socket.valid())
        return std::unexpected(last_error());
    return socket;
}

std::expected<FileDescriptor, std::error_code> accept_connection(int listener) {
    for (;;) {
        FileDescriptor connection(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
        if (connection.valid())
            return connection;
        if (errno != EINTR)
            return std::unexpected(last_error());
    }
}

}  // namespace veltrano::platform
