#pragma once

// The links that pair phones and the OBS overlay with this server, and the
// local network addresses the phone links are built on.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace veltrano {

struct Store;

struct PairingInfo {
    std::string api_base;     // http://127.0.0.1:{port}
    std::string admin_token;  // the desktop's token at start; never changes
    std::vector<std::string>
        phone_urls;           // one per LAN address: http://{addr}:{port}/phone#token={scorer}
    std::string overlay_url;  // http://127.0.0.1:{port}/overlay#token={overlay}
    std::uint16_t port = 0;   // the port actually bound

    // Builds the links of a server bound to `port` on the given address texts.
    static PairingInfo create(std::uint16_t port, const std::vector<std::string>& addresses,
                              const Store& store);

    // A copy whose phone links carry the store's current scorer token; the
    // caller holds the store lock. Everything else is copied unchanged.
    static PairingInfo refreshed(const PairingInfo& info, const Store& store);
    static PairingInfo refreshed(const PairingInfo& info, std::string_view scorer_token);

    bool operator==(const PairingInfo&) const = default;
};

void write(std::string& out, const PairingInfo& info);

// True for the IPv4 addresses a phone on the same network can reach us on:
// the private ranges 10/8, 172.16/12, 192.168/16 and link-local 169.254/16.
bool is_lan_ipv4(const std::array<std::uint8_t, 4>& a);

// The dotted-decimal texts of the LAN addresses among `addresses` (in network
// byte order), sorted as text and without repeats.
std::vector<std::string> lan_ipv4_text(std::span<const std::array<std::uint8_t, 4>> addresses);

}  // namespace veltrano
