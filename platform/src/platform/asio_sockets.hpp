#pragma once

// Asio's TCP sockets, opened and accepted close-on-exec through
// platform/sockets.hpp: Asio itself sets no such flag.

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "platform/sockets.hpp"

namespace veltrano::platform {

inline boost::system::error_code to_asio_error(const std::error_code& error) {
    return {error.value(), boost::system::system_category()};
}

// Opens `socket` (a TCP socket or acceptor, closed) for `protocol`.
template <class Socket>
boost::system::error_code open_close_on_exec(Socket& socket, const boost::asio::ip::tcp& protocol) {
    auto fd = open_socket(protocol.family(), protocol.type(), protocol.protocol());
    if (!fd)
        return to_asio_error(fd.error());
    boost::system::error_code ec;
    socket.assign(protocol, fd->get(), ec);
    if (!ec)
        fd->release();
    return ec;
}

// Takes the next connection waiting on `acceptor` (which must be in
// non-blocking mode) into `socket` (closed); would_block when none waits.
inline boost::system::error_code accept_close_on_exec(boost::asio::ip::tcp::acceptor& acceptor,
                                                      boost::asio::ip::tcp::socket& socket) {
    auto fd = accept_connection(acceptor.native_handle());
    if (!fd)
        return to_asio_error(fd.error());
    boost::system::error_code ec;
    const auto protocol = acceptor.local_endpoint(ec).protocol();
    if (ec)
        return ec;
    socket.assign(protocol, fd->get(), ec);
    if (!ec)
        fd->release();
    return ec;
}

}  // namespace veltrano::platform
