#pragma once

// The recordings-folder commands of the broadcast workspace: open the folder
// OBS records into in the file manager, and let the user pick a new folder
// (the page then sets it in OBS as a broadcast command). Neither stores
// anything. The file manager and the picker are passed in, so all of this
// runs without a display, and the commands register themselves with the
// dispatcher like every other subsystem's.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "expected.hpp"
#include "http/runtime.hpp"
#include "native_commands.hpp"
#include "service.hpp"

namespace veltrano {

inline constexpr std::string_view open_broadcast_first_message = "Open broadcast controls first.";
inline constexpr std::string_view recording_folder_unavailable_message =
    "The recordings folder is unavailable. Choose another folder.";
inline constexpr std::string_view recording_folder_not_opened_message =
    "Could not open the recordings folder.";
inline constexpr std::string_view folder_picker_failed_message =
    "Could not open the folder picker.";
inline constexpr std::string_view folder_not_local_message = "Choose a local folder.";

inline constexpr std::string_view recording_folder_picker_title = "Choose recordings folder";

// Opens a folder in the file manager; fails with the system's reason.
using FolderOpener = std::function<Result<void>(const std::filesystem::path&)>;

// What the folder picker answers.
struct FolderPickerCancelled {};
struct FolderPickerFailed {};
struct NonLocalFolder {};
using FolderChoice =
    std::variant<FolderPickerCancelled, FolderPickerFailed, NonLocalFolder, std::filesystem::path>;

// Shows a modal folder picker titled `title`, open on `start` (the system's
// default folder when empty), and waits for the user.
using FolderPicker =
    std::function<FolderChoice(const std::string& title, const std::filesystem::path& start)>;

// Passes when `folder` (as OBS reports it) names an existing folder by an
// absolute path, links followed; else the unavailable-folder message. Whether
// it can be written is OBS's to find out.
Result<void> check_existing_recording_folder(std::string_view folder);

// Asks the running server for OBS's recordings folder and opens it with
// `open`, all under the Service lock. Fails with the server's message (no
// server or no OBS session: "Open broadcast controls first."), the
// unavailable-folder message, or the opener's.
Result<void> open_recording_directory(Runtime& runtime, Service& service, const FolderOpener& open);

// The folder OBS records into, when a broadcast session can tell it now and
// it names an existing folder; nothing otherwise. Never waits for a bootstrap
// or an OBS connect that holds the Service lock, nor for another request on
// the OBS session, and gives a slow OBS half a second.
std::optional<std::filesystem::path> current_recording_folder(Runtime& runtime, Service& service);

// The picker's body, the picker open on `start`: the chosen folder's path as
// UTF-8 text (bytes that are not UTF-8 become U+FFFD), nothing when the user
// cancelled, else a message.
Result<std::optional<std::string>> pick_recording_folder(const FolderPicker& pick,
                                                         const std::filesystem::path& start);

// Text for a path in the file system's bytes: ill-formed UTF-8 sequences
// become U+FFFD, one per byte that starts no character.
std::string lossy_path_text(const std::filesystem::path& path);

// Registers open_recording_directory and choose_recording_directory, which
// pick a folder with `picker` and open one with `opener`. `runtime` and
// `service` must outlive the dispatcher's tasks.
void register_recording_commands(Dispatcher& dispatcher, Runtime& runtime, Service& service,
                                 FolderPicker picker, FolderOpener opener);

}  // namespace veltrano
