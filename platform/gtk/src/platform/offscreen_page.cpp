#include "platform/offscreen_page.hpp"

#include <cstring>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "expected.hpp"
#include "platform/web_view.hpp"

namespace veltrano::gtk {

namespace {

constexpr const char* redrawn_handler = "veltranoRedrawn";

// Tells the shell whenever the document may look different: after every
// batch of DOM changes, at the end of a transition or an animation, and once
// fonts have loaded. Nothing runs while the page stays as it is.
constexpr const char* redraw_watch = R"JS((() => {
  const tell = () => window.webkit.messageHandlers.veltranoRedrawn.postMessage("");
  new MutationObserver(tell).observe(document, {
    subtree: true, childList: true, attributes: true, characterData: true });
  for (const name of ["load", "transitionend", "animationend"])
    window.addEventListener(name, tell, true);
  document.fonts?.addEventListener?.("loadingdone", tell);
  tell();
})();)JS";

// The reload of a page that failed to load waits this long.
constexpr guint reload_delay_seconds = 1;

// How often the page's web process checks its own memory use. WebKit's
// default, every 30 s, reads the whole of /proc/self/smaps (thousands of
// reads, 30 to 100 ms of CPU for a web process), which was most of what an
// idle drawing cost. One small page at a fixed size never comes near the
// limits that check enforces.
constexpr double memory_check_seconds = 600;

// A context of its own: no storage, none of the window's schemes, and a
// memory check seldom enough to cost nothing.
WebKitWebContext* new_page_context() {
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_poll_interval(memory, memory_check_seconds);
    auto* context =
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                        "memory-pressure-settings", memory, nullptr));
    webkit_memory_pressure_settings_free(memory);
    g_object_unref(data);
    return context;
}

}  // namespace

struct OffscreenPage::State : std::enable_shared_from_this<State> {
    OffscreenPageOptions options;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    WebKitWebContext* context = nullptr;
    GCancellable* cancellable = nullptr;
    bool taking = false;                // a picture is being taken
    bool again = false;                 // the page changed meanwhile
    PageClock::time_point redrawn{};    // the first change the picture being taken shows
    PageClock::time_point changed{};    // the first change since, when `again`
    PageClock::time_point requested{};  // the picture being taken was asked for
    guint reload_source = 0;

    void take() {
        if (taking) {
            if (!again)
                changed = PageClock::now();
            again = true;
            return;
        }
        taking = true;
        redrawn = again ? changed : PageClock::now();
        again = false;
        requested = PageClock::now();
        webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                     WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND, cancellable,
                                     &State::taken, new std::weak_ptr<State>(weak_from_this()));
    }

    static void taken(GObject* source, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<std::weak_ptr<State>> weak(static_cast<std::weak_ptr<State>*>(data));
        GError* error = nullptr;
        cairo_surface_t* surface =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        const auto self = weak->lock();
        if (error != nullptr)
            g_error_free(error);
        if (!self) {
            if (surface != nullptr)
                cairo_surface_destroy(surface);
            return;
        }
        self->taking = false;
        if (surface != nullptr) {
            self->deliver(surface, PageClock::now());
            cairo_surface_destroy(surface);
        }
        if (self->again)
            self->take();
    }

    // Hands the surface itself on, not a copy: copying its megabytes here
    // would hold up the main thread.
    void deliver(cairo_surface_t* surface, PageClock::time_point delivered) {
        if (cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE ||
            cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32)
            return;
        cairo_surface_flush(surface);
        PagePicture picture;
        picture.redrawn = redrawn;
        picture.requested = requested;
        picture.delivered = delivered;
        picture.width = cairo_image_surface_get_width(surface);
        picture.height = cairo_image_surface_get_height(surface);
        picture.stride = cairo_image_surface_get_stride(surface);
        const auto* data = cairo_image_surface_get_data(surface);
        if (data == nullptr || picture.width <= 0 || picture.height <= 0)
            return;
        picture.pixels = {data, static_cast<std::size_t>(picture.stride) *
                                    static_cast<std::size_t>(picture.height)};
        // Released wherever the picture ends up; the surface (and WebKit's
        // memory under it) goes back on the main thread.
        picture.owner =
            std::shared_ptr<const void>(cairo_surface_reference(surface), [](const void* held) {
                g_main_context_invoke(
                    nullptr,
                    [](gpointer s) -> gboolean {
                        cairo_surface_destroy(static_cast<cairo_surface_t*>(s));
                        return G_SOURCE_REMOVE;
                    },
                    const_cast<void*>(held));
            });
        if (options.on_picture)
            options.on_picture(std::move(picture));
    }

    static void page_changed(WebKitUserContentManager*, gpointer, gpointer data) {
        static_cast<State*>(data)->take();
    }

    static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer data) {
        auto* self = static_cast<State*>(data);
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
            return FALSE;
        // The view shows its one page and goes nowhere else.
        auto* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const std::string& page = self->options.url;
        const std::string target = uri == nullptr ? std::string() : uri;
        const auto base = [](const std::string& text) { return text.substr(0, text.find('#')); };
        if (base(target) != base(page))
            webkit_policy_decision_ignore(decision);
        else
            webkit_policy_decision_use(decision);
        return TRUE;
    }

    static gboolean load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer data) {
        auto* self = static_cast<State*>(data);
        // The scoring server may still be starting: try again shortly.
        if (self->reload_source == 0) {
            self->reload_source = g_timeout_add_seconds(
                reload_delay_seconds,
                [](gpointer state) -> gboolean {
                    auto* s = static_cast<State*>(state);
                    s->reload_source = 0;
                    webkit_web_view_load_uri(s->view, s->options.url.c_str());
                    return G_SOURCE_REMOVE;
                },
                self);
        }
        return FALSE;
    }

    ~State() {
        if (reload_source != 0)
            g_source_remove(reload_source);
        if (cancellable != nullptr) {
            g_cancellable_cancel(cancellable);
            g_object_unref(cancellable);
        }
        if (content != nullptr)
            g_signal_handlers_disconnect_by_data(content, this);
        if (view != nullptr)
            g_signal_handlers_disconnect_by_data(view, this);
        if (window != nullptr) {
            gtk_widget_destroy(window);
            g_object_unref(window);
        }
        if (view != nullptr)
            g_object_unref(view);
        if (content != nullptr)
            g_object_unref(content);
        if (context != nullptr)
            g_object_unref(context);
    }
};

Result<std::unique_ptr<OffscreenPage>> OffscreenPage::create(OffscreenPageOptions options) {
    if (options.width <= 0 || options.height <= 0)
        return Error{"the page has no size"};
    auto state = std::make_shared<State>();
    state->options = std::move(options);
    State* s = state.get();
    s->context = new_page_context();
    s->content = webkit_user_content_manager_new();
    if (!webkit_user_content_manager_register_script_message_handler(s->content, redrawn_handler))
        return Error{"the page's redraw messages cannot be received"};
    g_signal_connect(s->content, "script-message-received::veltranoRedrawn",
                     G_CALLBACK(&State::page_changed), s);
    WebKitUserScript* script =
        webkit_user_script_new(redraw_watch, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(s->content, script);
    webkit_user_script_unref(script);

    s->view = new_web_view(s->context, s->content);
    webkit_settings_set_enable_page_cache(webkit_web_view_get_settings(s->view), FALSE);
    const GdkRGBA clear{0.0, 0.0, 0.0, 0.0};
    webkit_web_view_set_background_color(s->view, &clear);
    g_signal_connect(s->view, "decide-policy", G_CALLBACK(&State::decide_policy), s);
    g_signal_connect(s->view, "load-failed", G_CALLBACK(&State::load_failed), s);
    s->cancellable = g_cancellable_new();

    s->window = gtk_offscreen_window_new();
    g_object_ref_sink(s->window);
    gtk_window_set_default_size(GTK_WINDOW(s->window), s->options.width, s->options.height);
    gtk_widget_set_size_request(GTK_WIDGET(s->view), s->options.width, s->options.height);
    gtk_container_add(GTK_CONTAINER(s->window), GTK_WIDGET(s->view));
    gtk_widget_show_all(s->window);

    webkit_web_view_load_uri(s->view, s->options.url.c_str());
    return std::unique_ptr<OffscreenPage>(new OffscreenPage(std::move(state)));
}

OffscreenPage::OffscreenPage(std::shared_ptr<State> state) : state_(std::move(state)) {}

OffscreenPage::~OffscreenPage() = default;

}  // namespace veltrano::gtk
