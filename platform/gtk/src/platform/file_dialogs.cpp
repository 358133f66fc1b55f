#include "platform/file_dialogs.hpp"

#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include <gio/gio.h>
#include <gtk/gtk.h>

#include "expected.hpp"
#include "platform/webview_handles.hpp"
#include "platform/webview_window.hpp"

namespace veltrano::gtk {

namespace {

bool on_main_context() {
    return g_main_context_is_owner(g_main_context_default()) != FALSE;
}

gboolean keep_typed_text(GtkEntryCompletion*, gchar*, gpointer) {
    return TRUE;  // the prefix is not inserted
}

// GTK's location entry completes what is typed inline: it inserts the rest of
// the only match, selected, and Enter takes it with the rest. "Recordings/"
// then chose the one folder inside Recordings. Its list of matches stays; the
// inline part is refused, so what is typed is what is chosen, as in the list.
void keep_typed_text_only(GtkEntry* entry) {
    GtkEntryCompletion* completion = gtk_entry_get_completion(entry);
    static const char* const marker = "veltrano-typed-text-only";
    if (completion == nullptr || g_object_get_data(G_OBJECT(completion), marker) != nullptr)
        return;
    g_object_set_data(G_OBJECT(completion), marker, GINT_TO_POINTER(1));
    g_signal_connect(completion, "insert-prefix", G_CALLBACK(&keep_typed_text), nullptr);
}

// The folder `text` names, typed into the location entry of `chooser`: an
// absolute path, one from the home folder (~), or one relative to the folder
// shown. Nothing when it names no existing folder.
std::optional<std::filesystem::path> typed_folder(GtkFileChooser* chooser, const char* text) {
    if (text == nullptr || *text == '\0')
        return std::nullopt;
    GFile* file = nullptr;
    if (g_path_is_absolute(text) || *text == '~') {
        file = g_file_parse_name(text);
    } else if (GFile* shown = gtk_file_chooser_get_current_folder_file(chooser)) {
        file = g_file_resolve_relative_path(shown, text);
        g_object_unref(shown);
    }
    if (file == nullptr)
        return std::nullopt;
    std::optional<std::filesystem::path> folder;
    char* path = g_file_get_path(file);
    if (path != nullptr &&
        g_file_query_file_type(file, G_FILE_QUERY_INFO_NONE, nullptr) == G_FILE_TYPE_DIRECTORY)
        folder = std::filesystem::path(path);
    g_free(path);
    g_object_unref(file);
    return folder;
}

// GTK's own dialog behind a native one just made (every native dialog makes
// one, shown where no desktop portal runs): the chooser dialog among the
// toplevels that were not there `before`.
GtkWindow* new_chooser_dialog(GList* before) {
    GtkWindow* found = nullptr;
    GList* now = gtk_window_list_toplevels();
    for (GList* item = now; item != nullptr; item = item->next) {
        if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && g_list_find(before, item->data) == nullptr)
            found = GTK_WINDOW(item->data);
    }
    g_list_free(now);
    return found;
}

std::filesystem::path user_folder(GUserDirectory kind) {
    std::error_code ec;
    if (const char* folder = g_get_user_special_dir(kind);
        folder != nullptr && std::filesystem::is_directory(folder, ec)) {
        return folder;
    }
    return g_get_home_dir();
}

// One dialog from its request to its answer. `dialog` is touched on the main
// context only; `answered` and the promise under the owner's mutex.
struct Pending {
    FileDialogRequest request;
    std::promise<FileDialogResult> promise;
    bool answered = false;
    GtkFileChooserNative* dialog = nullptr;
};

}  // namespace

struct FileDialogs::Shared {
    // What the response handler holds.
    struct Link {
        std::shared_ptr<Shared> shared;
        std::shared_ptr<Pending> pending;
    };

    std::function<GtkWindow*()> owner;
    std::mutex mutex;
    bool closed = false;
    std::set<std::shared_ptr<Pending>> open;

    // Gives `pending` its answer once; later answers are ignored.
    void answer(const std::shared_ptr<Pending>& pending, FileDialogResult result) {
        std::lock_guard lock(mutex);
        if (pending->answered)
            return;
        pending->answered = true;
        open.erase(pending);
        pending->promise.set_value(std::move(result));
        // A nested loop waiting for this answer on the main context wakes up.
        g_main_context_wakeup(g_main_context_default());
    }

    bool is_answered(const std::shared_ptr<Pending>& pending) {
        std::lock_guard lock(mutex);
        return pending->answered;
    }

    // On the main context: builds and shows the dialog; the answer comes
    // from its response signal.
    static void show(const std::shared_ptr<Shared>& shared,
                     const std::shared_ptr<Pending>& pending) {
        {
            std::lock_guard lock(shared->mutex);
            if (pending->answered)
                return;
        }
        const FileDialogRequest& request = pending->request;
        const bool save = request.kind == FileDialogKind::save;
        GtkWindow* owner = shared->owner ? shared->owner() : nullptr;
        GList* before = gtk_window_list_toplevels();
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
            request.title.c_str(), owner,
            save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr,
            nullptr);
        GtkWindow* own_dialog = dialog != nullptr ? new_chooser_dialog(before) : nullptr;
        g_list_free(before);
        if (dialog == nullptr) {
            shared->answer(pending, {FileDialogResult::Outcome::failed, {}});
            return;
        }
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        gtk_file_chooser_set_local_only(chooser, TRUE);
        if (own_dialog != nullptr) {
            g_signal_connect_data(own_dialog, "set-focus", G_CALLBACK(&Shared::on_focus_moved),
                                  save ? nullptr : new Link{shared, pending}, &Shared::free_link,
                                  GConnectFlags{});
        }
        // Without a folder GTK opens on its list of recent files, where a
        // typed folder cannot be chosen at all.
        if (!request.start_folder.empty())
            gtk_file_chooser_set_current_folder(chooser, request.start_folder.c_str());
        if (save) {
            // Replacing a file the user can see in the dialog is asked first.
            gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
            if (!request.current_name.empty())
                gtk_file_chooser_set_current_name(chooser, request.current_name.c_str());
        }
        if (!request.filter_name.empty()) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, request.filter_name.c_str());
            gtk_file_filter_add_pattern(filter, request.filter_pattern.c_str());
            gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
        }
        pending->dialog = dialog;
        g_signal_connect_data(dialog, "response", G_CALLBACK(&Shared::on_response),
                              new Link{shared, pending}, &Shared::free_link, GConnectFlags{});
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    }

    static void free_link(gpointer data, GClosure*) { delete static_cast<Link*>(data); }

    // Focus moved in GTK's own dialog; `data` is the picker's link (no link
    // for a save dialog).
    static void on_focus_moved(GtkWindow*, GtkWidget* widget, gpointer data) {
        if (widget == nullptr || !GTK_IS_ENTRY(widget))
            return;
        keep_typed_text_only(GTK_ENTRY(widget));
        static const char* const marker = "veltrano-chooses-typed-folder";
        if (data == nullptr || g_object_get_data(G_OBJECT(widget), marker) != nullptr)
            return;
        g_object_set_data(G_OBJECT(widget), marker, GINT_TO_POINTER(1));
        g_signal_connect_data(widget, "activate", G_CALLBACK(&Shared::on_typed),
                              new Link(*static_cast<Link*>(data)), &Shared::free_link,
                              GConnectFlags{});
    }

    // Enter in the picker's location entry. GTK answers a typed folder only
    // from some views (never from its recent files) and by what has the
    // focus; a folder typed is chosen as it is, as if clicked in the list.
    // Anything else is left to GTK, which says what is wrong with it.
    static void on_typed(GtkEntry* entry, gpointer data) {
        auto* link = static_cast<Link*>(data);
        GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(entry));
        if (!GTK_IS_FILE_CHOOSER(top))
            return;
        auto folder = typed_folder(GTK_FILE_CHOOSER(top), gtk_entry_get_text(entry));
        if (!folder)
            return;
        g_signal_stop_emission_by_name(entry, "activate");
        const auto shared = link->shared;
        const auto pending = link->pending;
        release(pending);
        shared->answer(pending, {FileDialogResult::Outcome::chosen, std::move(*folder)});
    }

    static void on_response(GtkNativeDialog* native, gint response, gpointer data) {
        auto* link = static_cast<Link*>(data);
        FileDialogResult result{FileDialogResult::Outcome::cancelled, {}};
        if (response == GTK_RESPONSE_ACCEPT) {
            GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(native));
            char* path = file != nullptr ? g_file_get_path(file) : nullptr;
            if (path != nullptr)
                result = {FileDialogResult::Outcome::chosen, std::filesystem::path(path)};
            else
                result = {FileDialogResult::Outcome::not_local, {}};
            g_free(path);
            if (file != nullptr)
                g_object_unref(file);
        }
        // Keeps the link alive past the disconnect that destroying the dialog makes.
        const auto shared = link->shared;
        const auto pending = link->pending;
        release(pending);
        shared->answer(pending, std::move(result));
    }

    // On the main context: takes the dialog down and drops it.
    static void release(const std::shared_ptr<Pending>& pending) {
        GtkFileChooserNative* dialog = std::exchange(pending->dialog, nullptr);
        if (dialog == nullptr)
            return;
        g_signal_handlers_disconnect_matched(dialog, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                             reinterpret_cast<gpointer>(&Shared::on_response),
                                             nullptr);
        gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog));
        g_object_unref(dialog);
    }
};

FileDialogs::FileDialogs(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

FileDialogs::FileDialogs(std::function<const WebViewWindow*()> owner)
    : shared_(std::make_shared<Shared>()) {
    shared_->owner = [owner = std::move(owner)]() -> GtkWindow* {
        const WebViewWindow* window = owner ? owner() : nullptr;
        return window != nullptr ? native_window(*window) : nullptr;
    };
}

std::unique_ptr<FileDialogs> file_dialogs_over(std::function<GtkWindow*()> owner) {
    auto shared = std::make_shared<FileDialogs::Shared>();
    shared->owner = std::move(owner);
    return std::make_unique<FileDialogs>(std::move(shared));
}

FileDialogs::~FileDialogs() = default;

FileDialogResult FileDialogs::run(const FileDialogRequest& request) const {
    auto pending = std::make_shared<Pending>();
    pending->request = request;
    std::future<FileDialogResult> answer = pending->promise.get_future();
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->closed)
            return {FileDialogResult::Outcome::failed, {}};
        shared_->open.insert(pending);
    }
    if (on_main_context()) {
        // Posting and waiting here would wait for ourselves: show it now and
        // run the loop until the user answers, as a modal dialog does.
        Shared::show(shared_, pending);
        while (!shared_->is_answered(pending))
            g_main_context_iteration(nullptr, TRUE);
        return answer.get();
    }
    run_on_main([shared = shared_, pending] { Shared::show(shared, pending); });
    return answer.get();
}

void FileDialogs::close_all() {
    std::set<std::shared_ptr<Pending>> open;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->closed = true;
        open = shared_->open;
    }
    for (const auto& pending : open) {
        Shared::release(pending);
        shared_->answer(pending, {FileDialogResult::Outcome::failed, {}});
    }
}

std::filesystem::path user_videos_folder() {
    return user_folder(G_USER_DIRECTORY_VIDEOS);
}

std::filesystem::path user_documents_folder() {
    return user_folder(G_USER_DIRECTORY_DOCUMENTS);
}

std::string folder_uri(const std::filesystem::path& folder) {
    GFile* file = g_file_new_for_path(folder.c_str());
    char* uri = g_file_get_uri(file);
    std::string text = uri != nullptr ? uri : "";
    g_free(uri);
    g_object_unref(file);
    return text;
}

Result<void> open_folder(const std::filesystem::path& folder, std::chrono::milliseconds deadline) {
    const std::string uri = folder_uri(folder);
    if (on_main_context())
        return open_uri(uri);
    // The launch itself is quick; the deadline covers a main loop that has
    // stopped and will never run it.
    auto done = std::make_shared<std::promise<Result<void>>>();
    auto answer = done->get_future();
    run_on_main([uri, done] { done->set_value(open_uri(uri)); });
    if (answer.wait_for(deadline) != std::future_status::ready)
        return Error{"the file manager did not start in time"};
    return answer.get();
}

}  // namespace veltrano::gtk
