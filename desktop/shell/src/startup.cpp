/*
 * Builds the start-up failure text and reports it on standard error and, when a display is open,
 * in a GTK error box.
 */
#include "startup.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "platform/webview_window.hpp"

namespace veltrano {

std::string startup_failure_text(std::string_view details) {
    return fmt::format(
        "Veltrano could not open its window.\n\nCheck that WebKitGTK is installed, then try "
        "opening the app again. If this continues, repair or reinstall the app.\n\nDetails: {}",
        details);
}

void show_startup_error(const std::string& message, bool display_open) {
    std::fputs((message + "\n").c_str(), stderr);
    // Flushed before the box is shown, so the text is already written while the modal box blocks.
    std::fflush(stderr);
    if (display_open)
        gtk::show_error_box(std::string(startup_error_title), message);
}

}  // namespace veltrano
