#include "platform/loopback.hpp"

#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace veltrano::platform {

std::expected<LoopbackPort, std::error_code> LoopbackPort::hold(std::uint16_t port) {
    auto failed = [] { return std::unexpected(std::error_code(errno, std::generic_category())); };
    FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.valid())
        return failed();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return failed();
    if (::listen(socket.get(), 1) != 0)
        return failed();
    socklen_t length = sizeof address;
    if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return failed();
    return LoopbackPort(std::move(socket), ntohs(address.sin_port));
}

}  // namespace veltrano::platform
