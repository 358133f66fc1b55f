#pragma once

// A modal message box: a question with Yes and No (No the default), or an
// error with one OK button. It always runs on the GTK main context; a caller
// on another thread waits for the answer.

#include <optional>
#include <stop_token>
#include <string>

namespace veltrano::gtk {

class WebViewWindow;

enum class MessageBoxKind { error, question };

// True exactly when the user answered Yes to a question. An error box, a box
// that could not be shown, or a main loop that ended first all count as No.
// `window` (may be null) must stay alive until the box is answered.
bool message_box(const WebViewWindow* window, const std::string& caption, const std::string& text,
                 MessageBoxKind kind);

// The same, withdrawn once `withdraw` is requested: the box goes (or never
// shows, when it was requested first) and the answer is none, for a box that
// nobody may be there to answer any more.
std::optional<bool> message_box(const WebViewWindow* window, const std::string& caption,
                                const std::string& text, MessageBoxKind kind,
                                const std::stop_token& withdraw);

}  // namespace veltrano::gtk
