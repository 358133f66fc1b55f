/*
 * Checks the loopback port helpers against a real socket on 127.0.0.1. loopback_port_free tells
 * whether a port can be taken, loopback_port_accepts tells whether a connection is answered within
 * the timeout, and LoopbackPort::hold keeps a port taken until release is called.
 */
#include "platform/loopback.hpp"

#include <chrono>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace veltrano::platform {
namespace {

using namespace std::chrono_literals;

TEST(LoopbackPortTest, TellsFreeFromListeningPorts) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed address has port 0, so the kernel picks a free port, which getsockname then reads
    // back.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const std::uint16_t port = ntohs(address.sin_port);

    // Bound but not listening: taken, and refusing connections.
    EXPECT_FALSE(loopback_port_free(port));
    EXPECT_FALSE(loopback_port_accepts(port, 250ms));
    // Only after listen does the same port start accepting connections, while it stays taken
    // throughout.
    ASSERT_EQ(::listen(listener, 4), 0);
    EXPECT_FALSE(loopback_port_free(port));
    EXPECT_TRUE(loopback_port_accepts(port, 250ms));
    ::close(listener);
    EXPECT_TRUE(loopback_port_free(port));
    EXPECT_FALSE(loopback_port_accepts(port, 250ms));
}

TEST(LoopbackPortTest, HoldsAPortUntilReleased) {
    auto held = LoopbackPort::hold();
    ASSERT_TRUE(held.has_value()) << held.error().message();
    // A held port is a real, non-zero port number.
    EXPECT_NE(held->port(), 0);
    EXPECT_FALSE(loopback_port_free(held->port()));
    held->release();
    EXPECT_TRUE(loopback_port_free(held->port()));
}

}  // namespace
}  // namespace veltrano::platform
