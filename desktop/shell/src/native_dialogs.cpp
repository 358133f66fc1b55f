/*
 * Fills each empty callback of a ShellDialogs with one backed by the platform: the save and folder
 * dialogs through the given FileDialogs, and the folder opener through gtk::open_folder. Callbacks
 * that are already set are kept, so a test can replace any of them. The two dialog lambdas capture
 * `dialogs` by reference, which is why it must outlive the returned callbacks.
 */
#include "native_dialogs.hpp"

#include "platform/file_dialogs.hpp"

namespace veltrano {

ShellDialogs with_native_dialogs(ShellDialogs given, const gtk::FileDialogs& dialogs) {
    using Outcome = gtk::FileDialogResult::Outcome;
    if (!given.save_file) {
        // The filter pattern is built from the extension, so "pdf" gives "*.pdf". The dialog
        // starts in the user's documents folder and proposes the caller's default name.
        given.save_file = [&dialogs](const fixture_card::SaveDialogOptions& options) {
            const gtk::FileDialogResult result = dialogs.run({
                .kind = gtk::FileDialogKind::save,
                .title = options.title,
                .filter_name = options.filter_name,
                .filter_pattern = "*." + options.filter_extension,
                .current_name = options.default_name,
                .start_folder = gtk::user_documents_folder(),
            });
            // Each dialog outcome maps to its own choice. A failed outcome, and any value outside
            // the four cases, falls through to the failed choice after the switch.
            switch (result.outcome) {
                case Outcome::chosen:
                    return fixture_card::SaveChoice(result.path);
                case Outcome::cancelled:
                    return fixture_card::SaveChoice(fixture_card::DialogCancelled{});
                case Outcome::not_local:
                    return fixture_card::SaveChoice(fixture_card::NonLocalChoice{});
                case Outcome::failed:
                    break;
            }
            return fixture_card::SaveChoice(fixture_card::DialogFailed{});
        };
    }
    if (!given.choose_folder) {
        given.choose_folder = [&dialogs](const std::string& title,
                                         const std::filesystem::path& start) {
            gtk::FileDialogRequest request;
            request.kind = gtk::FileDialogKind::select_folder;
            request.title = title;
            // An empty start folder means no current recording folder was known, so the picker
            // opens on the user's videos folder instead.
            request.start_folder = start.empty() ? gtk::user_videos_folder() : start;
            const gtk::FileDialogResult result = dialogs.run(request);
            switch (result.outcome) {
                case Outcome::chosen:
                    return FolderChoice(result.path);
                case Outcome::cancelled:
                    return FolderChoice(FolderPickerCancelled{});
                case Outcome::not_local:
                    return FolderChoice(NonLocalFolder{});
                case Outcome::failed:
                    break;
            }
            return FolderChoice(FolderPickerFailed{});
        };
    }
    if (!given.open_folder)
        given.open_folder = [](const std::filesystem::path& folder) {
            return gtk::open_folder(folder);
        };
    return given;
}

}  // namespace veltrano
