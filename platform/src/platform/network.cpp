/*
 * Lists the IPv4 address of each interface entry from getifaddrs as four octets.
 */
#include "platform/network.hpp"

#include <cstring>
#include <memory>

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace veltrano::platform {

std::vector<std::array<std::uint8_t, 4>> interface_ipv4_addresses() {
    ifaddrs* raw = nullptr;
    if (::getifaddrs(&raw) != 0)
        return {};
    // Frees the list on every return path.
    std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> list(raw, &::freeifaddrs);
    std::vector<std::array<std::uint8_t, 4>> addresses;
    for (const ifaddrs* it = list.get(); it != nullptr; it = it->ifa_next) {
        // Entries with no address or with another address family are skipped.
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET)
            continue;
        sockaddr_in in{};
        std::memcpy(&in, it->ifa_addr, sizeof in);
        std::array<std::uint8_t, 4> octets{};
        std::memcpy(octets.data(), &in.sin_addr.s_addr, 4);
        addresses.push_back(octets);
    }
    return addresses;
}

}  // namespace veltrano::platform
