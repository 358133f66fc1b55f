#pragma once

// The native commands that show the system's file dialogs or hand a folder to
// the file manager: choose and open the recordings folder, save the fixture
// card. What they need of the window system is one small seam, so the
// commands run in tests with fakes in its place.

#include "bootstrap.hpp"
#include "fixture_card.hpp"
#include "native_commands.hpp"
#include "recording.hpp"

namespace veltrano {

struct ShellDialogs {
    fixture_card::SaveDialog save_file;
    FolderPicker choose_folder;
    FolderOpener open_folder;
};

// Registers open_recording_directory, choose_recording_directory and
// save_fixture_card_pdf. `runtime`, `service` and `dialogs` must outlive the
// dispatcher's tasks.
void register_dialog_commands(Dispatcher& dispatcher, Runtime& runtime, Service& service,
                              ShellDialogs dialogs);

}  // namespace veltrano
