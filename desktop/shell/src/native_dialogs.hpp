#pragma once

// The window system behind the dialog commands' seam: GTK's native file
// dialogs over the main window, and GIO's file manager launch.

#include "dialog_commands.hpp"

namespace veltrano {

namespace gtk {
class FileDialogs;
}

// `given`, with each part left empty served by the system: `dialogs` for the
// file dialogs, GIO for the file manager. `dialogs` must outlive every
// command that uses the answer.
ShellDialogs with_native_dialogs(ShellDialogs given, const gtk::FileDialogs& dialogs);

}  // namespace veltrano
