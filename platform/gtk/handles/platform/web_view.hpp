#pragma once

// What every WebKitGTK view of ours has in common, on or off screen.

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace veltrano::gtk {

// A new view, its reference the caller's own: no developer tools, no windows
// opened by scripts, and a page whose web process ended is loaded again
// rather than left empty. On the GTK main thread.
WebKitWebView* new_web_view(WebKitWebContext* context, WebKitUserContentManager* content);

}  // namespace veltrano::gtk
