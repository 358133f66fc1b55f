/*
 * Reads a GTK window's title, giving an empty string when none is set.
 */
#include "platform/window_title.hpp"

#include <gtk/gtk.h>

namespace veltrano::gtk {

std::string window_title(GtkWindow* window) {
    const char* title = gtk_window_get_title(window);
    return title ? title : "";
}

}  // namespace veltrano::gtk
