#pragma once

// The GTK and WebKit objects behind a window. Only platform/gtk itself and
// the tests that drive a real window see this header: the rest of the
// application asks the window for what it needs.

#include <functional>
#include <memory>

#include "platform/file_dialogs.hpp"
#include "platform/webview_window.hpp"

// GTK's and WebKit's own struct names, declared here as their headers do.
// NOLINTBEGIN(bugprone-reserved-identifier)
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
// NOLINTEND(bugprone-reserved-identifier)

namespace veltrano::gtk {

GtkWindow* native_window(const WebViewWindow& window);
WebKitWebView* native_view(const WebViewWindow& window);
WebKitWebContext* native_context(const WebViewWindow& window);
WebKitUserContentManager* native_user_content(const WebViewWindow& window);

// File dialogs over any GTK window (null: no owner), asked for on the GTK
// main context each time a dialog opens.
std::unique_ptr<FileDialogs> file_dialogs_over(std::function<GtkWindow*()> owner);

}  // namespace veltrano::gtk
