#pragma once

// Sockets that no child process inherits. Asio opens and accepts its
// sockets without close-on-exec; these open and accept them with the flag
// set atomically, so a program started meanwhile from another thread never
// holds the scoring server's port or its connections. Failures come back as
// the system's error code.

#include <system_error>

#include "expected.hpp"
#include "platform/file_descriptor.hpp"

namespace veltrano::platform {

// A new socket, as socket(2) makes it (`family` such as AF_INET, `type`
// such as SOCK_STREAM), close-on-exec.
Result<FileDescriptor, std::error_code> open_socket(int family, int type, int protocol);

// The next connection waiting on `listener`, close-on-exec and blocking like
// one Asio accepted. The listener must be non-blocking:
// std::errc::operation_would_block when no connection is waiting.
Result<FileDescriptor, std::error_code> accept_connection(int listener);

// Whether closing the connection `fd` resets it (SO_LINGER with no time),
// dropping what is still unsent and freeing the kernel's buffers at once,
// rather than ending it with a FIN after everything queued.
std::error_code reset_on_close(int fd, bool reset);

}  // namespace veltrano::platform
