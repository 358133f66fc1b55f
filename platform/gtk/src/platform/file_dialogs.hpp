#pragma once

// The system's file dialogs (GtkFileChooserNative: the desktop portal where
// one runs, else GTK's own dialog) and opening a folder in the file manager.
// Both may be asked for from any thread; the GTK work always runs on the GTK
// main context.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "expected.hpp"

namespace veltrano::gtk {

enum class FileDialogKind { save, select_folder };

struct FileDialogRequest {
    FileDialogKind kind = FileDialogKind::save;
    std::string title;
    std::string filter_name;             // one file-type filter; none when empty
    std::string filter_pattern;          // its glob, such as "*.pdf"
    std::string current_name;            // the suggested file name (save only)
    std::filesystem::path start_folder;  // the folder it opens on; GTK's choice when empty
};

struct FileDialogResult {
    enum class Outcome {
        chosen,     // `path` holds the choice
        cancelled,  // the user closed the dialog without a choice
        not_local,  // the choice names no file on this computer
        failed,     // the dialog could not be shown or was closed by the application
    };
    Outcome outcome = Outcome::failed;
    std::filesystem::path path;
};

class WebViewWindow;

// Shows modal file dialogs over one window. The window is asked for on the
// GTK main context each time a dialog opens (null: no owner).
class FileDialogs {
  public:
    explicit FileDialogs(std::function<const WebViewWindow*()> owner);
    ~FileDialogs();
    FileDialogs(const FileDialogs&) = delete;
    FileDialogs& operator=(const FileDialogs&) = delete;

    // Shows the dialog and waits for the user, as long as they take. Called
    // on the GTK main context it runs the dialog in a nested loop; called from
    // another thread it hands the dialog to the main context and waits there,
    // so the main loop must be running.
    FileDialogResult run(const FileDialogRequest& request) const;

    // Ends every open dialog (and every one about to open) as failed and
    // refuses later ones, so no thread stays waiting once the main loop has
    // stopped. Call on the GTK main context, before the owner window goes.
    void close_all();

    // What the dialogs share with their signal handlers; made only inside
    // platform/gtk.
    struct Shared;
    explicit FileDialogs(std::shared_ptr<Shared> shared);

  private:
    std::shared_ptr<Shared> shared_;
};

// The user's own folders as the desktop names them (XDG user directories),
// each only when it exists as a folder; else the home folder.
std::filesystem::path user_videos_folder();
std::filesystem::path user_documents_folder();

// The file:// URI GIO builds for a local path (every byte that needs it
// escaped), as the file manager receives it.
std::string folder_uri(const std::filesystem::path& folder);

// Opens `folder` in the user's file manager through GIO's default handler for
// its URI, never through a shell. Runs on the GTK main context and waits for
// the launch at most `deadline`; fails with GIO's reason.
Result<void> open_folder(const std::filesystem::path& folder,
                         std::chrono::milliseconds deadline = std::chrono::seconds(10));

}  // namespace veltrano::gtk
