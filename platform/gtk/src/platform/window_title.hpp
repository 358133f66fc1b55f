#pragma once

// The title a window shows.

#include <string>

typedef struct _GtkWindow GtkWindow;

namespace veltrano::gtk {

// The title of `window`; empty when it has none. On the GTK main thread.
std::string window_title(GtkWindow* window);

}  // namespace veltrano::gtk
