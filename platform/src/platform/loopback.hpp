#pragma once

// TCP ports on 127.0.0.1: one held by a listening socket of ours, so no other
// program can take it while we write it into a configuration, and the checks
// that go with starting a server program on one.

#include <chrono>
#include <cstdint>
#include <system_error>

#include "expected.hpp"
#include "platform/file_descriptor.hpp"

namespace veltrano::platform {

class LoopbackPort {
  public:
    // Binds 127.0.0.1:`port` and listens; port 0 lets the system choose.
    static Result<LoopbackPort, std::error_code> hold(std::uint16_t port = 0);

    std::uint16_t port() const { return port_; }
    // Frees the port now (the destructor does it too).
    void release() { socket_.close(); }

  private:
    LoopbackPort(FileDescriptor socket, std::uint16_t port)
        : socket_(std::move(socket)), port_(port) {}

    FileDescriptor socket_;
    std::uint16_t port_ = 0;
};

// True when a TCP listener can be bound to 127.0.0.1 at `port` (it is closed
// again at once).
bool loopback_port_free(std::uint16_t port);

// True when a TCP connection to 127.0.0.1 at `port` opens within `timeout`;
// it is closed at once and nothing is sent.
bool loopback_port_accepts(std::uint16_t port, std::chrono::milliseconds timeout);

}  // namespace veltrano::platform
