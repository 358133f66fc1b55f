#pragma once

// The machine's network interfaces.

#include <array>
#include <cstdint>
#include <vector>

namespace veltrano::platform {

// The IPv4 addresses of the machine's interfaces (octets in network order),
// loopback included; empty when they cannot be listed.
std::vector<std::array<std::uint8_t, 4>> interface_ipv4_addresses();

}  // namespace veltrano::platform
