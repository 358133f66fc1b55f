#include "platform/message_box.hpp"

#include <future>
#include <memory>

#include <gtk/gtk.h>

#include "platform/webview_handles.hpp"
#include "platform/webview_window.hpp"

namespace veltrano::gtk {

namespace {

bool show(GtkWindow* owner, const std::string& caption, const std::string& text, bool question) {
    GtkWidget* box = gtk_message_dialog_new(
        owner, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_ERROR,
        question ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(box), caption.c_str());
    if (question)
        gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_NO);
    const int response = gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
    return question && response == GTK_RESPONSE_YES;
}

}  // namespace

bool message_box(const WebViewWindow* window, const std::string& caption, const std::string& text,
                 MessageBoxKind kind) {
    const bool question = kind == MessageBoxKind::question;
    GtkWindow* owner = window != nullptr ? native_window(*window) : nullptr;
    // On the main thread the box runs here (its own loop keeps the window
    // alive); elsewhere it is handed to the main thread, which must not be
    // made to wait on itself.
    if (g_main_context_is_owner(g_main_context_default()))
        return show(owner, caption, text, question);
    auto answer = std::make_shared<std::promise<bool>>();
    auto future = answer->get_future();
    run_on_main([answer, owner, caption, text, question] {
        answer->set_value(show(owner, caption, text, question));
    });
    try {
        // A box that never ran (its task dropped unrun) breaks the promise.
        return future.get();
    } catch (const std::future_error&) {
        return false;
    }
}

}  // namespace veltrano::gtk
