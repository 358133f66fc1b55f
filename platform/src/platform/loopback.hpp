#pragma once

// A TCP port on 127.0.0.1 held by a listening socket of ours, so no other
// program can take it while we write it into a configuration.

#include <cstdint>
#include <expected>
#include <system_error>

#include "platform/file_descriptor.hpp"

namespace veltrano::platform {

class LoopbackPort {
  public:
    // Binds 127.0.0.1:`port` and listens; port 0 lets the system choose.
    static std::expected<LoopbackPort, std::error_code> hold(std::uint16_t port = 0);

    std::uint16_t port() const { return port_; }
    // Frees the port now (the destructor does it too).
    void release() { socket_.close(); }

  private:
    LoopbackPort(FileDescriptor socket, std::uint16_t port)
        : socket_(std::move(socket)), port_(port) {}

    FileDescriptor socket_;
    std::uint16_t port_ = 0;
};

}  // namespace veltrano::platform
