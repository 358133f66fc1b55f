/*
 * Fills 16 bytes from getrandom, sets the version and variant bits, and formats the bytes as
 * lower-case hex in groups of 8-4-4-4-12.
 */
#include "platform/uuid.hpp"

#include <array>
#include <cerrno>
#include <string_view>

#include <sys/random.h>

#include "expected.hpp"

namespace veltrano::platform {

Result<std::string, std::error_code> random_uuid() {
    std::array<unsigned char, 16> bytes{};
    std::size_t filled = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted, so the loop goes on until
    // all 16 are filled.
    while (filled < bytes.size()) {
        const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return Error{std::error_code(errno, std::generic_category())};
        }
        filled += static_cast<std::size_t>(got);
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant

    constexpr std::string_view digits = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens go before bytes 4, 6, 8 and 10: 32 hex digits plus 4 hyphens make 36 characters.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        // The high nibble comes first, so byte 0xAB gives "ab".
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

}  // namespace veltrano::platform
