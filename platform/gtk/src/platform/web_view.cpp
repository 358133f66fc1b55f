/*
 * Builds each WebKit view on the given context and script manager, turns off developer tools and
 * script-opened windows, and reloads the page whenever its web process ends.
 */
#include "platform/web_view.hpp"

#include <webkit2/webkit2.h>

namespace veltrano::gtk {

namespace {

void web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
    webkit_web_view_reload(view);
}

}  // namespace

WebKitWebView* new_web_view(WebKitWebContext* context, WebKitUserContentManager* content) {
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", content, nullptr));
    // Sinks the floating reference, so the caller holds one strong reference and must unref it.
    g_object_ref_sink(view);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(&web_process_terminated), nullptr);
    return view;
}

}  // namespace veltrano::gtk
