#pragma once

// The desktop application: its configuration, shared states, window and
// native-command routing, assembled once by `main` (or by a test with its own
// port and data folder).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "bootstrap.hpp"
#include "configuration.hpp"
#include "expected.hpp"
#include "managed_obs.hpp"
#include "managed_obs_launch.hpp"
#include "managed_states.hpp"
#include "native_commands.hpp"
#include "native_dialogs.hpp"
#include "obs_shutdown.hpp"
#include "overlay_renderer.hpp"
#include "platform/stop_signal_watch.hpp"
#include "platform/webview_window.hpp"
#include "preview.hpp"
#include "stream_failure_watch.hpp"
#include "update_client.hpp"

namespace veltrano {

namespace gtk {
class FileDialogs;
}
class Updates;

// What the process entry decides and tests may replace: production uses the
// XDG data folder and the scoring port.
struct AppOptions {
    std::optional<std::filesystem::path> data_dir;
    std::uint16_t port = scoring_port;
    // Hands a link the opener let through to the system; GIO unless replaced.
    std::function<Result<void>(const std::string& uri)> open_uri;
    // The file dialogs and the file manager; each one left empty is the system's.
    ShellDialogs dialogs;
    // Where the shipped resources are (the managed OBS's archive under "obs");
    // beside the executable unless replaced.
    std::optional<std::filesystem::path> resource_dir;
    // Starts the managed OBS and waits for it; `launch_managed_obs` unless
    // replaced.
    LaunchManagedObs launch_managed_obs;
    // Where the updater connects: tests map the update hosts to a loopback
    // address of their own; production leaves it empty.
    update::TransportSeam update_transport;
};

class App {
  public:
    // Builds the shared states, the dispatcher and the window "main".
    // Fails with the window shell's error text.
    static Result<std::unique_ptr<App>> create(ApplicationContext context, AppOptions options = {});
    ~App();

    // Gives the thread to the window's event loop until exit(); returns its code.
    int run();
    // The same, and meanwhile each stop signal (also one `stop_signals` kept
    // from before) closes the application as the window's close does,
    // without asking: outputs stopped, OBS closed, exit with 0; or, when
    // OBS could not be closed safely, the reason on standard error and exit
    // with 1.
    int run(gtk::StopSignalWatch& stop_signals);
    // Ends the event loop with `code`; callable from any thread.
    void exit(int code);

    // The close request of "main": cancelled, then handed to the close task.
    void handle_close_request();
    // A stop signal: the close task, answering its own question with Yes,
    // now or once whatever holds the close (its question, an update being
    // installed) has ended.
    void handle_stop_signal();

    const ApplicationContext& context() const { return context_; }
    gtk::WebViewWindow& window() { return *window_; }
    Service& service() { return service_; }
    Runtime& runtime() { return *runtime_; }
    ManagedObsLock& launcher() { return launcher_; }
    Closing& closing_state() { return closing_; }
    PreviewState& preview() { return *preview_; }
    // Closes the managed OBS safely, asking first (over the window) when an
    // output is active; true when none runs any more. Blocking: for the
    // close task and the update installation.
    Result<bool> stop_managed_obs();
    // How many ipc requests were refused by sender or grant so far.
    unsigned refused_ipc_calls() const { return refused_ipc_.load(); }

    App(const App&) = delete;
    App& operator=(const App&) = delete;

  private:
    // Where the application's data lives, asked when needed.
    using DataFolder = std::function<Result<std::filesystem::path>()>;

    App(ApplicationContext context, AppOptions options);
    // The steps of `create`, in order.
    DataFolder data_folder() const;
    void register_bootstrap(const DataFolder& data_folder);
    void register_broadcast_commands(const DataFolder& data_folder);
    // Creates the application data folder private to the user; fails with
    // why it cannot be found or made.
    Result<std::filesystem::path> prepare_data_folder(const DataFolder& data_folder);
    void register_updates(const DataFolder& data_folder);
    // The page's storage goes into `folder`; none is kept when it is empty.
    Result<void> open_main_window(const std::filesystem::path& folder);
    void on_ipc(gtk::IpcRequest request, gtk::IpcReply reply);
    void run_plugin_command(const std::string& key, ArgumentSource body, gtk::IpcReply reply);
    void open_outside_link(const std::string& url, std::function<void(NativeAnswer)> done) const;
    void spawn(std::function<void()> work);
    // Gives the keyboard back to this window once the launch has put OBS's
    // window aside; from any thread.
    void take_keyboard_back();
    // Keeps the boxes of the managed OBS in `runtime_folder` from the
    // keyboard while the operator works in another window (see ObsBoxHold),
    // instead of the one held so far; with none, holds nothing. From any
    // thread.
    void hold_obs_boxes(const std::filesystem::path* runtime_folder);
    // Gives the running managed OBS's windows back what a run of the
    // application that ended during a launch left held. Blocking.
    void give_back_obs_windows(const DataFolder& data_folder);
    // Dismisses the box in which the managed OBS tells of a stream that did
    // not start, which the page tells already, and gives the keyboard back
    // to this window. Blocking.
    void dismiss_obs_failure_box(const DataFolder& data_folder);
    void close_app_task();
    // What the shutdown of the managed OBS works with.
    ShutdownServices shutdown_services();
    void stop_scoring_server();

    ApplicationContext context_;
    AppOptions options_;
    std::unique_ptr<Runtime> runtime_;
    // States, in the order they are registered.
    std::shared_ptr<Updates> updates_;
    Service service_;
    ManagedObsLock launcher_;
    Closing closing_;
    Preview preview_;
    std::shared_ptr<OverlayRenderer> overlay_renderer_;
    StreamFailureWatch stream_failures_;
    std::atomic<unsigned> refused_ipc_{0};
    std::unique_ptr<Dispatcher> dispatcher_;
    std::unique_ptr<net::thread_pool> tasks_;  // the commands' detached tasks
    // The managed OBS's boxes held from the keyboard since its launch.
    std::mutex obs_hold_mutex_;
    std::unique_ptr<ObsBoxHold> obs_hold_;
    // The system's file dialogs, over window_.
    std::unique_ptr<gtk::FileDialogs> file_dialogs_;
    std::unique_ptr<gtk::WebViewWindow> window_;
};

}  // namespace veltrano
