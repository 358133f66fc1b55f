#include "platform/webview_window.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include "expected.hpp"
#include "platform/web_view.hpp"
#include "platform/webview_handles.hpp"

namespace veltrano::gtk {

namespace {

std::atomic<int> exit_code{0};

template <class T>
struct GUnref {
    void operator()(T* object) const {
        if (object != nullptr)
            g_object_unref(object);
    }
};
template <class T>
using GPtr = std::unique_ptr<T, GUnref<T>>;

const char* reason_phrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        default:
            return status < 400 ? "OK" : "Error";
    }
}

void finish(WebKitURISchemeRequest* request, const SchemeAnswer& answer) {
    GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
    GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    GPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(answer.body.size())));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status),
                                          reason_phrase(answer.status));
    webkit_uri_scheme_response_set_content_type(response.get(), answer.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", answer.content_type.c_str());
    for (const auto& [name, value] : answer.headers)
        soup_message_headers_replace(headers, name.c_str(), value.c_str());
    // The response takes the headers over.
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Holds an ipc request until it is answered; one never answered is finished
// with a failure rather than left hanging.
struct PendingRequest {
    WebKitURISchemeRequest* request;
    std::atomic<bool> answered{false};

    explicit PendingRequest(WebKitURISchemeRequest* r)
        : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))) {}
    ~PendingRequest() {
        WebKitURISchemeRequest* r = request;
        if (!answered.exchange(true)) {
            run_on_main([r] {
                finish(r,
                       {500, "application/json", "\"The command ended without an answer.\"", {}});
                g_object_unref(r);
            });
        } else {
            run_on_main([r] { g_object_unref(r); });
        }
    }
};

bool starts_with_origin(std::string_view uri, std::string_view origin) {
    return uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/' ||
                                       uri[origin.size()] == '?' || uri[origin.size()] == '#');
}

bool outside_link_scheme(std::string_view uri) {
    for (const std::string_view scheme : {"http:", "https:", "mailto:", "tel:"}) {
        if (uri.size() >= scheme.size() &&
            std::ranges::equal(uri.substr(0, scheme.size()), scheme,
                               [](char a, char b) { return g_ascii_tolower(a) == b; })) {
            return true;
        }
    }
    return false;
}

// Decodes the PNG and gives it to the window manager; a broken image leaves
// the window without an icon rather than failing the start.
void set_icon(GtkWindow* window, std::string_view png) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr)
        return;
    const bool written =
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(),
                                nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr);
    if (written) {
        if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader))
            gtk_window_set_icon(window, icon);
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
}

}  // namespace

// Holds a reference on WebKit's body stream and gives it back on the main
// thread.
class IpcBody::Stream {
  public:
    explicit Stream(GInputStream* stream) : stream_(stream) {}
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ~Stream() {
        run_on_main([stream = stream_] { g_object_unref(stream); });
    }

    GInputStream* get() const { return stream_; }

  private:
    GInputStream* stream_;
};

IpcBody::IpcBody() = default;
IpcBody::IpcBody(std::unique_ptr<Stream> stream) : stream_(std::move(stream)) {}
IpcBody::IpcBody(IpcBody&& other) noexcept = default;
IpcBody& IpcBody::operator=(IpcBody&& other) noexcept = default;
IpcBody::~IpcBody() = default;

Result<std::size_t> IpcBody::read(std::span<char> buffer) {
    if (stream_ == nullptr || buffer.empty())
        return 0;
    GError* error = nullptr;
    const gssize n =
        g_input_stream_read(stream_->get(), buffer.data(), buffer.size(), nullptr, &error);
    if (n < 0) {
        std::string text = error != nullptr ? error->message : "the body could not be read";
        g_clear_error(&error);
        return Error{std::move(text)};
    }
    return static_cast<std::size_t>(n);
}

struct WebViewWindow::State {
    WindowOptions options;
    std::string origin;  // app_scheme://localhost
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitWebContext* context = nullptr;
    WebKitUserContentManager* user_content = nullptr;
    // The second look, after a present(), at whether the window got the
    // keyboard; 0 when none is due.
    guint keyboard_check = 0;

    static void serve_page(WebKitURISchemeRequest* request, gpointer data) {
        auto* self = static_cast<State*>(data);
        const char* path = webkit_uri_scheme_request_get_path(request);
        SchemeAnswer answer = self->options.serve_page(path != nullptr ? path : "/");
        finish(request, answer);
    }

    static void serve_ipc(WebKitURISchemeRequest* request, gpointer data) {
        auto* self = static_cast<State*>(data);
        IpcRequest call;
        const char* path = webkit_uri_scheme_request_get_path(request);
        std::string_view raw = path != nullptr ? path : "";
        if (raw.starts_with('/'))
            raw.remove_prefix(1);
        gchar* decoded = g_uri_unescape_string(std::string(raw).c_str(), nullptr);
        call.command = decoded != nullptr ? decoded : std::string(raw);
        g_free(decoded);
        const char* method = webkit_uri_scheme_request_get_http_method(request);
        call.method = method != nullptr ? method : "GET";
        if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
            if (const char* origin = soup_message_headers_get_one(headers, "Origin"))
                call.origin = origin;
        }
        WebKitWebView* sender = webkit_uri_scheme_request_get_web_view(request);
        call.from_main_view = sender != nullptr && sender == self->view;
        if (sender != nullptr) {
            const char* uri = webkit_web_view_get_uri(sender);
            call.page_url = uri != nullptr ? uri : "";
        }
        const std::vector<std::pair<std::string, std::string>> cors = {
            {"Access-Control-Allow-Origin", self->origin}, {"Cache-Control", "no-store"}};
        // The body is read later, by whoever runs the command, in pieces: a
        // fixture card's bytes arrive as a long JSON number array. The
        // stream comes with a new reference.
        if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request))
            call.body = IpcBody(std::make_unique<IpcBody::Stream>(body));
        auto pending = std::make_shared<PendingRequest>(request);
        self->options.on_ipc(std::move(call), [pending, cors](SchemeAnswer answer) {
            if (pending->answered.exchange(true))
                return;
            answer.headers.insert(answer.headers.end(), cors.begin(), cors.end());
            WebKitURISchemeRequest* r = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(pending->request));
            run_on_main([r, answer = std::move(answer)] {
                finish(r, answer);
                g_object_unref(r);
            });
        });
    }

    static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer data) {
        auto* self = static_cast<State*>(data);
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            return FALSE;
        }
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const std::string target = uri != nullptr ? uri : "";
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            starts_with_origin(target, self->origin)) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        // The view never leaves the app: outside links go to the system's
        // handler when the user followed them, everything else stops here.
        webkit_policy_decision_ignore(decision);
        const auto how = webkit_navigation_action_get_navigation_type(action);
        const bool followed = how == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                              type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
        if (followed && webkit_navigation_action_is_user_gesture(action) &&
            outside_link_scheme(target) && self->options.on_outside_link) {
            self->options.on_outside_link(target);
        }
        return TRUE;
    }

    static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer data) {
        auto* self = static_cast<State*>(data);
        if (self->options.on_close_request)
            self->options.on_close_request();
        return TRUE;  // the window stays until the application exits
    }
};

Result<std::unique_ptr<WebViewWindow>> WebViewWindow::create(WindowOptions options) {
    if (!options.serve_page || !options.on_ipc)
        return Error{"The window needs its page and command handlers."};
    auto state = std::make_unique<State>();
    state->options = std::move(options);
    State* s = state.get();
    s->origin = s->options.app_scheme + "://localhost";

    GPtr<WebKitWebsiteDataManager> manager;
    if (s->options.website_data.empty()) {
        manager.reset(webkit_website_data_manager_new_ephemeral());
    } else {
        const std::string data = (s->options.website_data / "webkit").string();
        const std::string cache = (s->options.website_data / "webkit-cache").string();
        manager.reset(WEBKIT_WEBSITE_DATA_MANAGER(
            g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data.c_str(),
                         "base-cache-directory", cache.c_str(), nullptr)));
    }
    s->context = webkit_web_context_new_with_website_data_manager(manager.get());
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(s->context);
    for (const std::string& scheme : {s->options.app_scheme, s->options.ipc_scheme}) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    }
    webkit_web_context_register_uri_scheme(s->context, s->options.app_scheme.c_str(),
                                           &State::serve_page, s, nullptr);
    webkit_web_context_register_uri_scheme(s->context, s->options.ipc_scheme.c_str(),
                                           &State::serve_ipc, s, nullptr);

    s->user_content = webkit_user_content_manager_new();
    for (const std::string& source : s->options.user_scripts) {
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(s->user_content, script);
        webkit_user_script_unref(script);
    }

    s->view = new_web_view(s->context, s->user_content);
    g_signal_connect(s->view, "decide-policy", G_CALLBACK(&State::decide_policy), s);

    s->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_ref_sink(s->window);
    gtk_window_set_title(GTK_WINDOW(s->window), s->options.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(s->window), s->options.width, s->options.height);
    if (s->options.min_width > 0 && s->options.min_height > 0) {
        GdkGeometry hints{};
        hints.min_width = s->options.min_width;
        hints.min_height = s->options.min_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(s->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (!s->options.icon_png.empty())
        set_icon(GTK_WINDOW(s->window), s->options.icon_png);
    g_signal_connect(s->window, "delete-event", G_CALLBACK(&State::delete_event), s);
    gtk_container_add(GTK_CONTAINER(s->window), GTK_WIDGET(s->view));
    gtk_widget_show_all(s->window);

    webkit_web_view_load_uri(s->view, (s->origin + "/").c_str());
    return std::unique_ptr<WebViewWindow>(new WebViewWindow(std::move(state)));
}

namespace {

constexpr guint keyboard_recheck_ms = 150;

// Hides and shows the window when it is shown without the keyboard; the
// page in it stays as it is.
void map_anew_unless_active(WebViewWindow::State& state) {
    GtkWidget* widget = state.window;
    if (!gtk_widget_get_visible(widget) || gtk_window_is_active(GTK_WINDOW(widget)))
        return;
    gtk_widget_hide(widget);
    gtk_widget_show(widget);
}

}  // namespace

WebViewWindow::WebViewWindow(std::unique_ptr<State> state) : state_(std::move(state)) {}

WebViewWindow::~WebViewWindow() {
    if (!state_)
        return;
    if (state_->keyboard_check != 0)
        g_source_remove(state_->keyboard_check);
    g_signal_handlers_disconnect_by_data(state_->view, state_.get());
    g_signal_handlers_disconnect_by_data(state_->window, state_.get());
    gtk_widget_destroy(state_->window);
    g_object_unref(state_->window);
    g_object_unref(state_->view);
    g_object_unref(state_->user_content);
    g_object_unref(state_->context);
}

std::string WebViewWindow::title() const {
    const char* title = gtk_window_get_title(GTK_WINDOW(state_->window));
    return title ? title : "";
}
void WebViewWindow::present() {
    GtkWindow* window = GTK_WINDOW(state_->window);
    [[maybe_unused]] GdkWindow* shown = gtk_widget_get_window(state_->window);
#ifdef GDK_WINDOWING_X11
    if (shown != nullptr && GDK_IS_X11_WINDOW(shown)) {
        // GTK would date the request at the user's last click or key in this
        // window, and X ignores a focus request older than the last focus
        // change: another program that took the focus since (OBS's window,
        // a box of OBS's) would keep it, or leave it on the root window once
        // it went. Asked now, the request is the newest.
        gtk_window_present_with_time(window, gdk_x11_get_server_time(shown));
        return;
    }
#endif
    gtk_window_present(window);
#ifdef GDK_WINDOWING_WAYLAND
    if (shown == nullptr || !GDK_IS_WAYLAND_WINDOW(shown))
        return;
    // A Wayland compositor without an activation protocol (weston 10)
    // ignores the request; weston also keeps the keyboard on an X11 window
    // that went (OBS's, put aside) for about two seconds. A compositor hands
    // the keyboard to a window as it maps, so a window left without it is
    // mapped anew: now, and once more a moment later, as the compositor's
    // word that the keyboard went elsewhere may still be on its way.
    map_anew_unless_active(*state_);
    if (state_->keyboard_check == 0) {
        state_->keyboard_check = g_timeout_add(
            keyboard_recheck_ms,
            [](gpointer data) {
                auto* state = static_cast<State*>(data);
                state->keyboard_check = 0;
                map_anew_unless_active(*state);
                return G_SOURCE_REMOVE;
            },
            state_.get());
    }
#endif
}
std::string WebViewWindow::app_origin() const {
    return state_->origin;
}

GtkWindow* native_window(const WebViewWindow& window) {
    return GTK_WINDOW(window.state().window);
}
WebKitWebView* native_view(const WebViewWindow& window) {
    return window.state().view;
}
WebKitWebContext* native_context(const WebViewWindow& window) {
    return window.state().context;
}
WebKitUserContentManager* native_user_content(const WebViewWindow& window) {
    return window.state().user_content;
}

namespace {

// GTK's own text names only a display given on its command line, which the
// application never gives: the details say which ones the environment named.
std::string display_failure_text() {
    std::string named;
    for (const char* variable : {"WAYLAND_DISPLAY", "DISPLAY"}) {
        const char* value = g_getenv(variable);
        if (value == nullptr || *value == '\0')
            continue;
        named += (named.empty() ? "" : ", ") + std::string(variable) + "=" + value;
    }
    return "Cannot open display: " +
           (named.empty() ? std::string("neither DISPLAY nor WAYLAND_DISPLAY is set") : named);
}

bool is_display_failure(std::string_view reason) {
    return reason.empty() || reason.starts_with("Cannot open display") ||
           reason.starts_with("cannot open display");
}

}  // namespace

Result<void> init_gtk() {
    GError* error = nullptr;
    if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &error)) {
        std::string reason = error != nullptr ? error->message : "";
        if (error != nullptr)
            g_error_free(error);
        if (is_display_failure(reason))
            reason = display_failure_text();
        return Error{reason};
    }
    return {};
}

void run_on_main(std::function<void()> work) {
    GMainContext* main = g_main_context_default();
    if (g_main_context_is_owner(main)) {
        work();
        return;
    }
    // Always a source on the main context: g_main_context_invoke would run
    // `work` on this very thread whenever the main context is free for a
    // moment (before the loop starts, after it ends, between manual
    // iterations), and GTK must only be touched by the main thread.
    auto* boxed = new std::function<void()>(std::move(work));
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, main);
    g_source_unref(source);
}

int run_main_loop() {
    gtk_main();
    return exit_code.load();
}

void quit_main_loop(int code) {
    exit_code.store(code);
    run_on_main([] {
        if (gtk_main_level() > 0)
            gtk_main_quit();
    });
}

void show_error_box(const std::string& title, const std::string& text) {
    GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                            GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(box), title.c_str());
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
}

Result<void> open_uri(const std::string& uri) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        std::string reason = error != nullptr ? error->message : "no application handles it";
        if (error != nullptr)
            g_error_free(error);
        return Error{reason};
    }
    return {};
}

}  // namespace veltrano::gtk
