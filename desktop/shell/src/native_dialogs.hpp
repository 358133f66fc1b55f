#pragma once

// The dialogs the recordings folder's and the fixture card's commands are
// given: GTK's native file dialogs over the main window and GIO's file
// manager launch, or a test's own in their place.

#include "fixture_card.hpp"
#include "recording.hpp"

namespace veltrano {

namespace gtk {
class FileDialogs;
}

struct ShellDialogs {
    fixture_card::SaveDialog save_file;
    FolderPicker choose_folder;
    FolderOpener open_folder;
};

// `given`, with each part left empty served by the system: `dialogs` for the
// file dialogs, GIO for the file manager. `dialogs` must outlive every
// command that uses the answer.
ShellDialogs with_native_dialogs(ShellDialogs given, const gtk::FileDialogs& dialogs);

}  // namespace veltrano
