#pragma once

// A start-up failure in the three parts the desktop front end shows: a short
// heading, a sentence naming the next step, and technical details shown folded.

#include <string>
#include <system_error>

namespace veltrano {

struct UserError {
    std::string title;
    std::string message;
    std::string details;

    static UserError create(std::string title, std::string message, std::string details);
    // `details` is the error's own display text.
    static UserError with_cause(std::string title, std::string message,
                                const std::error_code& cause);

    bool operator==(const UserError&) const = default;
};

void write(std::string& out, const UserError& error);

// The failure to bind or read back the scoring port `port`.
UserError port_error(unsigned port, const std::error_code& error);

}  // namespace veltrano
