#pragma once

// The application window on Linux: a GTK 3 window holding one WebKitGTK view
// whose page comes from the app scheme and whose native commands arrive on
// the ipc scheme. Everything here runs on the GTK main thread, except
// `IpcReply`, which may be called from any thread and finishes on it.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "expected.hpp"

namespace veltrano::gtk {

struct SchemeAnswer {
    int status = 200;
    std::string content_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// The body of an ipc request, read piece by piece rather than held whole:
// from any thread, one at a time.
class IpcBody {
  public:
    // The request's body stream, which only the window's code opens.
    class Stream;

    IpcBody();
    explicit IpcBody(std::unique_ptr<Stream> stream);
    IpcBody(IpcBody&& other) noexcept;
    IpcBody& operator=(IpcBody&& other) noexcept;
    // Gives the stream back on the main thread, where WebKit owns it.
    ~IpcBody();

    // Fills `buffer` with the next bytes: how many (0 at the end), or the
    // stream's error text.
    Result<std::size_t> read(std::span<char> buffer);

  private:
    std::unique_ptr<Stream> stream_;  // null: an empty body
};

// One request on the ipc scheme, with what the shell knows of its sender.
struct IpcRequest {
    std::string command;   // the percent-decoded path after "/"
    std::string method;    // "POST" for the bridge
    IpcBody body;          // the JSON arguments
    std::string origin;    // the Origin header; empty when absent
    std::string page_url;  // the URL the sending view currently shows
    bool from_main_view = false;
};

// Answers an ipc request; callable once, from any thread.
using IpcReply = std::function<void(SchemeAnswer)>;

struct WindowOptions {
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    std::string_view icon_png;            // the window's icon as PNG bytes; none when empty
    std::string app_scheme = "veltrano";  // the page is served from app_scheme://localhost/
    std::string ipc_scheme = "ipc";
    // The page's persistent storage; when empty, the page keeps nothing
    // beyond the window's life.
    std::filesystem::path website_data;
    std::vector<std::string> user_scripts;  // added at document start, in order
    std::function<SchemeAnswer(std::string_view path)> serve_page;
    std::function<void(IpcRequest, IpcReply)> on_ipc;
    // The close button or the window manager asked to close; the window stays.
    std::function<void()> on_close_request;
    // A refused navigation of the main view to an outside address.
    std::function<void(std::string uri)> on_outside_link;
};

class WebViewWindow {
  public:
    // Builds and shows the window and starts loading app_scheme://localhost/.
    // Needs gtk to be initialised on this thread.
    static Result<std::unique_ptr<WebViewWindow>> create(WindowOptions options);
    ~WebViewWindow();
    WebViewWindow(const WebViewWindow&) = delete;
    WebViewWindow& operator=(const WebViewWindow&) = delete;

    // The title the window shows; empty when it has none.
    std::string title() const;
    // "veltrano://localhost"
    std::string app_origin() const;
    // Raises the window and gives it the keyboard focus. On Wayland, where
    // the compositor may ignore the request, a window still without the
    // keyboard is hidden and shown again (the compositor may place it anew).
    void present();

    // What the window is made of, defined and read only inside platform/gtk.
    struct State;
    State& state() const { return *state_; }

  private:
    explicit WebViewWindow(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// gtk_init_check: false with the reason when no display can be opened.
Result<void> init_gtk();

// Runs `work` on the GTK main thread: at once when called while the main
// context is being run, else posted to it (the caller does not wait).
void run_on_main(std::function<void()> work);

// Runs the main loop until quit_main_loop; returns the code it was given.
int run_main_loop();
// Ends run_main_loop with `code`; callable from any thread.
void quit_main_loop(int code);

// A modal error box with a single OK button and no owner window.
void show_error_box(const std::string& title, const std::string& text);

// Opens `uri` with the user's default handler (GIO), never through a shell.
Result<void> open_uri(const std::string& uri);

}  // namespace veltrano::gtk
