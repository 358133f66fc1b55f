#pragma once

// The texts and the box with which start-up failures reach the user.

#include <string>
#include <string_view>

namespace veltrano {

inline constexpr std::string_view startup_error_title = "Veltrano \u2014 startup failed";

// The start-up failure text with the window shell's error after "Details: ".
std::string startup_failure_text(std::string_view details);

// Writes `message` and a line break to standard error, then, when a display
// is open, shows it in a modal error box titled startup_error_title and
// returns when the user dismisses it.
void show_startup_error(const std::string& message, bool display_open);

}  // namespace veltrano
