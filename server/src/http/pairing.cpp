/*
 * Builds the links that pair phones and the overlay from the bound port, the address texts and the
 * store's tokens. refreshed rewrites only the token in each phone link, and write serialises the
 * whole set as JSON. The LAN helpers choose which interface addresses become phone links.
 */
#include "http/pairing.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "json/writer.hpp"
#include "store/store.hpp"

namespace veltrano {

namespace {

std::string phone_url(std::string_view address, std::uint16_t port, std::string_view token) {
    return fmt::format("http://{}:{}/phone#token={}", address, port, token);
}

}  // namespace

PairingInfo PairingInfo::create(std::uint16_t port, const std::vector<std::string>& addresses,
                                const Store& store) {
    PairingInfo info;
    info.api_base = fmt::format("http://127.0.0.1:{}", port);
    info.admin_token = store.admin_token;
    info.phone_urls.reserve(addresses.size());
    for (const auto& address : addresses) {
        // One phone link per address, in the order given, all carrying the same scorer token.
        info.phone_urls.push_back(phone_url(address, port, store.scorer_token));
    }
    info.overlay_url =
        fmt::format("http://127.0.0.1:{}/overlay#token={}", port, store.overlay_token);
    info.port = port;
    return info;
}

PairingInfo PairingInfo::refreshed(const PairingInfo& info, const Store& store) {
    return refreshed(info, store.scorer_token);
}

PairingInfo PairingInfo::refreshed(const PairingInfo& info, std::string_view scorer_token) {
    PairingInfo copy = info;
    for (auto& url : copy.phone_urls) {
        // Only the token after the fragment mark changes with a pairing reset.
        url.erase(std::min(url.find('#'), url.size()));
        url += "#token=";
        url += scorer_token;
    }
    return copy;
}

void write(std::string& out, const PairingInfo& info) {
    json::ObjectWriter(out)
        .field("api_base", info.api_base)
        .field("admin_token", info.admin_token)
        .field("phone_urls", info.phone_urls)
        .field("overlay_url", info.overlay_url)
        .field("port", info.port)
        .end();
}

bool is_lan_ipv4(const std::array<std::uint8_t, 4>& a) {
    return a[0] == 10 || (a[0] == 172 && a[1] >= 16 && a[1] <= 31) ||
           (a[0] == 192 && a[1] == 168) || (a[0] == 169 && a[1] == 254);
}

std::vector<std::string> lan_ipv4_text(std::span<const std::array<std::uint8_t, 4>> addresses) {
    std::vector<std::string> texts;
    for (const auto& a : addresses) {
        if (is_lan_ipv4(a))
            texts.push_back(fmt::format("{}.{}.{}.{}", a[0], a[1], a[2], a[3]));
    }
    // Text order, not numeric order: the pairing panel lists the links as the
    // desktop always has, and one address on two interfaces appears once.
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    return texts;
}

}  // namespace veltrano
