#include "http/user_error.hpp"

#include <fmt/format.h>

#include "json/writer.hpp"

namespace veltrano {

UserError UserError::create(std::string title, std::string message, std::string details) {
    return UserError{std::move(title), std::move(message), std::move(details)};
}

UserError UserError::with_cause(std::string title, std::string message,
                                const std::error_code& cause) {
    return UserError{std::move(title), std::move(message), cause.message()};
}

void write(std::string& out, const UserError& error) {
    json::ObjectWriter(out)
        .field("title", error.title)
        .field("message", error.message)
        .field("details", error.details)
        .end();
}

UserError port_error(unsigned port, const std::error_code& error) {
    // Another copy of the application is the usual holder of the port, so that
    // case gets its own advice; the comparison is by kind, whatever category
    // the error came in.
    if (error == std::errc::address_in_use) {
        return UserError::with_cause(
            "Scoring port is already in use",
            fmt::format("Close the other Veltrano window, then try again. If no other window is "
                        "open, another application may be using port {}.",
                        port),
            error);
    }
    return UserError::with_cause(
        "Cannot start the scoring service",
        fmt::format("Could not open port {}. Check whether security software or a network policy "
                    "is blocking this app, then try again.",
                    port),
        error);
}

}  // namespace veltrano
