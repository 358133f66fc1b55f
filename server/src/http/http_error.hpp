#pragma once

// A handler's refusal: the sentence shown to the user and the HTTP status.

#include <string>

namespace veltrano {

struct HttpError {
    std::string message;
    unsigned status = 500;
    bool operator==(const HttpError&) const = default;
};

// The texts the access checks answer with.
inline constexpr const char* missing_token_message = "Open the pairing link from the desktop app.";
inline constexpr const char* invalid_token_message =
    "This pairing link is not valid. Scan the desktop QR code again.";
inline constexpr const char* store_unavailable_message = "The match store is unavailable.";
inline constexpr const char* server_stopping_message = "The scoring server is stopping.";

}  // namespace veltrano
