#include "app.hpp"

#include <array>
#include <cstdio>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "expected.hpp"
#include "fixture_card_command.hpp"
#include "ipc_gate.hpp"
#include "json/writer.hpp"
#include "managed_obs_launch.hpp"
#include "managed_obs_manifest.hpp"
#include "managed_obs_profile.hpp"
#include "native_dialogs.hpp"
#include "obs_shutdown.hpp"
#include "page_serving.hpp"
#include "platform/app_folders.hpp"
#include "platform/file_dialogs.hpp"
#include "platform/files.hpp"
#include "platform/message_box.hpp"
#include "platform/video_device.hpp"
#include "recording.hpp"
#include "shell_scripts.hpp"
#include "update_commands.hpp"

namespace veltrano {

// The PNG compiled into the program from desktop/resources.
std::string_view window_icon_png();

namespace {

constexpr std::array<ArgumentSpec, 1> url_argument{{{"url", ArgumentKind::text}}};
constexpr CommandSpec open_url_command{.name = "plugin:opener|open_url",
                                       .arguments = url_argument,
                                       .window_rule = WindowRule::none,
                                       .runs = Runs::task,
                                       .binary_answer = false};

gtk::SchemeAnswer to_scheme_answer(const NativeAnswer& answer) {
    return {answer.ok ? 200 : 400,
            answer.binary ? "application/octet-stream" : "application/json",
            answer.body,
            {}};
}

gtk::SchemeAnswer refusal(int status, const std::string& sentence) {
    return {status, "application/json", json::to_json(sentence), {}};
}

}  // namespace

App::App(ApplicationContext context, AppOptions options)
    : context_(std::move(context)), options_(std::move(options)) {}

App::~App() {
    // The window goes first, so no new command arrives; open dialogs end
    // before it, so no task waits for them; then the tasks end, and the
    // server goes with its runtime (members in reverse order).
    if (file_dialogs_)
        file_dialogs_->close_all();
    window_.reset();
    // The overlay's off-screen drawing ends with the window, on this thread.
    if (overlay_renderer_)
        overlay_renderer_->stop();
    // A download may run for many minutes; exiting does not wait for it.
    if (updates_)
        updates_->stop_transfers();
    if (tasks_) {
        tasks_->stop();
        tasks_->join();
    }
    stop_scoring_server();
    // The preview's OBS session and its watchdog's timers live on the
    // runtime: they go first, then the runtime stops, so no timer fires into
    // a half-destroyed application.
    preview_.reset();
    runtime_.reset();
}

void App::stop_scoring_server() {
    std::lock_guard lock(service_.mutex);
    if (!service_.server || !runtime_)
        return;
    // The server's own ordered stop: no new connection, event streams end,
    // answers in flight are written, the store closes last.
    net::co_spawn(runtime_->io(), service_.server->stop(), net::use_future).get();
    service_.server.reset();
}

Result<std::unique_ptr<App>> App::create(ApplicationContext context, AppOptions options) {
    if (!options.open_uri)
        options.open_uri = &gtk::open_uri;
    std::unique_ptr<App> app(new App(std::move(context), std::move(options)));
    App* self = app.get();
    self->runtime_ = std::make_unique<Runtime>();
    self->tasks_ = std::make_unique<net::thread_pool>(4);
    self->dispatcher_ = std::make_unique<Dispatcher>(
        [self](std::function<void()> work) { self->spawn(std::move(work)); });
    // A stop signal's close, also once a close or an install that held the
    // flag when it came has ended.
    self->closing_.on_stop([self] { self->spawn([self] { self->close_app_task(); }); });

    const DataFolder data_folder = self->data_folder();
    self->register_bootstrap(data_folder);
    self->register_broadcast_commands(data_folder);
    // A data folder that cannot be found or made does not stop the window:
    // the page's start-up answers it with the folder's own error, and the
    // page keeps its storage for this run only.
    auto folder = self->prepare_data_folder(data_folder);
    // An OBS of ours that runs on may still have its windows held by this
    // application's last run, ended during a launch.
    self->spawn([self, data_folder] { self->give_back_obs_windows(data_folder); });
    self->register_updates(data_folder);
    if (auto opened = self->open_main_window(folder.value_or(std::filesystem::path())); !opened)
        return Error{opened.error()};
    return app;
}

App::DataFolder App::data_folder() const {
    if (options_.data_dir) {
        return [dir = *options_.data_dir]() { return Result<std::filesystem::path>(dir); };
    }
    return [] { return platform::app_data_folder(application_identifier); };
}

void App::register_bootstrap(const DataFolder& data_folder) {
    BootstrapSettings bootstrap_settings;
    bootstrap_settings.port = options_.port;
    bootstrap_settings.data_folder = data_folder;
    overlay_renderer_ = std::make_shared<OverlayRenderer>(
        OverlayRendererOptions{.folder = [data = data_folder]() -> Result<std::filesystem::path> {
            auto folder = data();
            if (!folder)
                return Error{folder.error()};
            return managed_runtime_root(*folder) / "overlay";
        }});
    bootstrap_settings.overlay_pictures = overlay_renderer_;
    // A command may have made the managed OBS save its settings (the stream
    // key among them) readable by others.
    bootstrap_settings.after_obs_command = [this,
                                            data = data_folder](const ObsCommandOutcome& outcome) {
        if (auto folder = data())
            narrow_managed_obs_files(*folder);
        // OBS shows its own box about it too, over this window; off the
        // answer's way, as the box shows a moment later.
        if (stream_failures_.newly_failed(outcome))
            spawn([this, data] { dismiss_obs_failure_box(data); });
    };
    dispatcher_->register_command(
        bootstrap_command, [this, bootstrap_settings](const Arguments&, const CallingWindow&) {
            auto info = bootstrap(*runtime_, service_, bootstrap_settings);
            if (!info)
                return NativeAnswer::error_json(json::to_json(info.error()));
            return NativeAnswer::json(json::to_json(*info));
        });
}

void App::register_broadcast_commands(const DataFolder& data_folder) {
    file_dialogs_ = std::make_unique<gtk::FileDialogs>([this] { return window_.get(); });
    ShellDialogs dialogs = with_native_dialogs(options_.dialogs, *file_dialogs_);
    register_recording_commands(*dispatcher_, *runtime_, service_, std::move(dialogs.choose_folder),
                                std::move(dialogs.open_folder));
    register_fixture_card_commands(*dispatcher_, std::move(dialogs.save_file));

    register_managed_obs_commands(
        *dispatcher_, {launcher_, closing_, service_, *runtime_},
        {.resource_folder =
             [dir = options_.resource_dir] {
                 return dir ? Result<std::filesystem::path>(*dir) : platform::resource_folder();
             },
         .app_data_folder = data_folder,
         .prepare =
             [this, launch = options_.launch_managed_obs](const std::filesystem::path& resources,
                                                          const std::filesystem::path& data) {
                 PrepareSeams seams;
                 seams.launch =
                     launch ? launch
                            : [this](const std::filesystem::path& runtime, std::uint16_t port) {
                                  // The launch holds OBS's windows itself.
                                  hold_obs_boxes(nullptr);
                                  auto launched = launch_managed_obs(
                                      runtime, port, {}, [this] { take_keyboard_back(); });
                                  if (launched)
                                      hold_obs_boxes(&runtime);
                                  return launched;
                              };
                 return prepare_managed_obs(resources, data, seams);
             }});

    PreviewRuntime preview_runtime;
    preview_runtime.obs = runtime_->io().get_executor();
    preview_runtime.spawn = [this](std::function<void()> work) { spawn(std::move(work)); };
    // OBS's virtual camera writes a video loopback device on Linux.
    preview_runtime.video_devices = platform::system_video_devices();
    preview_ = std::make_shared<PreviewState>(std::move(preview_runtime));
    // The virtual-camera setup closes the managed OBS the same safe way.
    register_preview_commands(
        *dispatcher_, preview_,
        preview_services(launcher_, closing_, data_folder, [this] { return stop_managed_obs(); }));
}

void App::take_keyboard_back() {
    // OBS starts for a tray that many desktops lack, and then shows its whole
    // window over this one, where the operator's typing would go to it: the
    // launch puts it aside the moment it shows, and this window takes the
    // keyboard back each time.
    gtk::run_on_main([this] {
        if (window_)
            window_->present();
    });
}

void App::hold_obs_boxes(const std::filesystem::path* runtime_folder) {
    const std::lock_guard lock(obs_hold_mutex_);
    obs_hold_.reset();
    if (runtime_folder == nullptr)
        return;
    const auto pids = find_managed_obs_processes(managed_obs_executable(*runtime_folder));
    if (pids && !pids->empty())
        obs_hold_ = std::make_unique<ObsBoxHold>(pids->front());
}

void App::give_back_obs_windows(const DataFolder& data_folder) {
    auto folder = data_folder();
    if (!folder)
        return;
    if (auto runtime = managed_runtime_dir(*folder))
        give_back_managed_obs_windows(*runtime);
}

void App::dismiss_obs_failure_box(const DataFolder& data_folder) {
    auto folder = data_folder();
    if (!folder)
        return;
    auto runtime = managed_runtime_dir(*folder);
    if (!runtime)
        return;
    auto pids = find_managed_obs_processes(managed_obs_executable(*runtime));
    if (!pids)
        return;
    bool dismissed = false;
    for (const std::uint32_t pid : *pids) {
        if (dismiss_stream_failure_box(pid, std::chrono::seconds(5),
                                       [this] { return closing_.is_set(); }))
            dismissed = true;
    }
    // The box had the keyboard; gone, it leaves it to no window.
    if (!dismissed)
        return;
    gtk::run_on_main([this] {
        if (window_)
            window_->present();
    });
}

Result<std::filesystem::path> App::prepare_data_folder(const DataFolder& data_folder) {
    // The page's storage lives in the application data folder, beside the
    // match store.
    auto folder = data_folder();
    if (!folder)
        return Error{folder.error()};
    // Private to the user: the page's storage and the match store (with its
    // tokens) live here.
    if (const std::error_code error = platform::create_folders(*folder, 0700))
        return Error{fmt::format("Cannot create the application data folder {}: {}",
                                 folder->string(), error.message())};
    // The managed OBS rewrote its settings (the obs-websocket password among
    // them) readable by others when it last ran: private to the user again.
    narrow_managed_obs_files(*folder);
    return folder;
}

void App::register_updates(const DataFolder& data_folder) {
    // The update commands; the managed OBS is closed through the safe
    // shutdown before an installer starts.
    UpdateEnvironment update_environment;
    update_environment.updater_settings = context_.configuration.plugins.at("updater");
    update_environment.updater.transport = options_.update_transport;
    // Without a data folder the installer has nowhere to go; the install
    // then says so.
    if (auto folder = data_folder())
        update_environment.updater.install_folder = *folder / "updates";
    update_environment.updater.exit = [this](int code) { exit(code); };
    update_environment.stop_managed_obs = [this] { return stop_managed_obs(); };
    updates_ = std::make_shared<Updates>(context_.configuration.version);
    register_update_commands(*dispatcher_, updates_, closing_, std::move(update_environment));
}

Result<void> App::open_main_window(const std::filesystem::path& folder) {
    const WindowSettings& settings = main_window(context_.configuration);
    gtk::WindowOptions window;
    window.title = settings.title;
    window.width = settings.size.width;
    window.height = settings.size.height;
    if (settings.min_size) {
        window.min_width = settings.min_size->width;
        window.min_height = settings.min_size->height;
    }
    window.icon_png = window_icon_png();
    window.website_data = folder;
    for (const ShellScript& script : shell_scripts())
        window.user_scripts.emplace_back(script.source);
    const std::string policy = window_content_security_policy(options_.port);
    window.serve_page = [this, policy](std::string_view path) {
        PageAnswer page = serve_page(context_.page_files, path, policy);
        gtk::SchemeAnswer answer{page.status, page.content_type, std::move(page.body), {}};
        if (page.content_security_policy)
            answer.headers.emplace_back("Content-Security-Policy", *page.content_security_policy);
        answer.headers.emplace_back("X-Content-Type-Options", "nosniff");
        return answer;
    };
    window.on_ipc = [this](gtk::IpcRequest request, gtk::IpcReply reply) {
        on_ipc(std::move(request), std::move(reply));
    };
    window.on_close_request = [this] { handle_close_request(); };
    window.on_outside_link = [this](const std::string& uri) {
        open_outside_link(uri, [](const NativeAnswer&) {});
    };
    auto created = gtk::WebViewWindow::create(std::move(window));
    if (!created)
        return Error{created.error()};
    window_ = std::move(*created);
    return {};
}

int App::run() {
    return gtk::run_main_loop();
}

int App::run(gtk::StopSignalWatch& stop_signals) {
    stop_signals.on_signal([this] { handle_stop_signal(); });
    const int code = gtk::run_main_loop();
    // The application goes next; a signal from here on finds none to close.
    stop_signals.on_signal({});
    return code;
}

void App::exit(int code) {
    // Whoever asks (the close task, the updater), no OBS starts after this.
    closing_.begin_exit();
    gtk::quit_main_loop(code);
}

void App::spawn(std::function<void()> work) {
    net::post(*tasks_, std::move(work));
}

void App::handle_close_request() {
    spawn([this] { close_app_task(); });
}

void App::handle_stop_signal() {
    // A second signal, or the window's close, while this one's close runs
    // finds the closing flag taken and does nothing.
    closing_.ask_stop();
}

Result<bool> App::stop_managed_obs() {
    return veltrano::stop_managed_obs(launcher_, shutdown_services());
}

void App::close_app_task() {
    veltrano::close_app_task(
        closing_, launcher_, shutdown_services(), [this] { exit(0); },
        [this](const std::string& error) {
            // A stop signal that comes while the box is open ends it; the
            // stop's own close then tries again.
            (void)gtk::message_box(window_.get(), "Veltrano", close_failure_text(error),
                                   gtk::MessageBoxKind::error, closing_.stop_token());
        },
        [this](const std::string& error) {
            std::fprintf(stderr, "%s\n", stop_failure_line(error).c_str());
            std::fflush(stderr);
            exit(1);
        });
}

ShutdownServices App::shutdown_services() {
    ShutdownServices services;
    services.runtime_dir = [data = data_folder()]() -> Result<std::filesystem::path> {
        auto folder = data();
        // Without a data folder no managed OBS was ever installed or started
        // from one: there is nothing to close, and the window must close.
        if (!folder)
            return std::filesystem::path();
        return managed_runtime_dir(*folder);
    };
    services.find_processes = find_managed_obs_processes;
    services.reset_preview = [this] { reset_preview(*preview_); };
    services.stop_active_preview = [this] { return stop_active_preview(*preview_); };
    services.read_connection = [](const std::filesystem::path& runtime) {
        return read_managed_connection(runtime);
    };
    services.close_outputs = [this](const ManagedConnection& connection, bool allow_stop) {
        return close_obs_outputs(runtime_->io(), connection, allow_stop);
    };
    services.confirm_stop_outputs = [this] {
        // A stop signal answers the question, open or to come, as it
        // answers its own: Yes. An update being installed then goes on.
        return gtk::message_box(window_.get(), "Veltrano", stop_outputs_question,
                                gtk::MessageBoxKind::question, closing_.stop_token())
            .value_or(true);
    };
    services.end_sessions = [this] {
        std::lock_guard lock(service_.mutex);
        if (!service_.server || !runtime_)
            return;
        try {
            net::co_spawn(runtime_->io(), service_.server->disconnect_broadcast(), net::use_future)
                .get();
        } catch (...) {  // NOLINT(bugprone-empty-catch): a courtesy to OBS
            // The session then just goes with the server, without a handshake.
        }
    };
    services.close_processes = [](const std::vector<std::uint32_t>& processes,
                                  const std::filesystem::path& executable) {
        return close_managed_obs_processes(processes, executable);
    };
    return services;
}

namespace {

// The request's body as the commands read it, piece by piece.
ArgumentSource argument_source(gtk::IpcBody body) {
    auto shared = std::make_shared<gtk::IpcBody>(std::move(body));
    return [shared](std::span<char> buffer) { return shared->read(buffer); };
}

}  // namespace

void App::on_ipc(gtk::IpcRequest request, gtk::IpcReply reply) {
    static const std::vector<std::string> schemes = {"veltrano", "ipc"};
    const std::string origin = window_ ? window_->app_origin() : "veltrano://localhost";
    // The sender is judged before a byte of the body is read.
    const IpcDecision decision = judge_ipc(
        context_.permissions,
        {request.command, request.method, request.origin, request.page_url, request.from_main_view},
        origin, schemes);
    switch (decision.verdict) {
        case Verdict::refused:
            refused_ipc_.fetch_add(1);
            reply(refusal(403, command_not_allowed(request.command)));
            return;
        case Verdict::plugin_command:
            run_plugin_command(request.command, argument_source(std::move(request.body)),
                               std::move(reply));
            return;
        case Verdict::app_command:
            break;
    }
    auto shared_reply = std::make_shared<gtk::IpcReply>(std::move(reply));
    const bool taken = dispatcher_->invoke_handler(
        request.command, argument_source(std::move(request.body)),
        CallingWindow{decision.window_label, decision.url_path},
        [shared_reply](const NativeAnswer& answer) { (*shared_reply)(to_scheme_answer(answer)); });
    if (!taken)
        (*shared_reply)(refusal(404, command_not_found(request.command)));
}

void App::run_plugin_command(const std::string& key, ArgumentSource body, gtk::IpcReply reply) {
    if (key == open_url_command.name) {
        // Read off the window's thread, as the application's own commands are.
        spawn([this, body = std::move(body), reply = std::move(reply)] {
            auto arguments = read_arguments(open_url_command, body);
            if (!arguments) {
                reply(to_scheme_answer(NativeAnswer::error(arguments.error())));
                return;
            }
            open_outside_link(arguments->text("url"), [reply](const NativeAnswer& answer) {
                reply(to_scheme_answer(answer));
            });
        });
        return;
    }
    if (key == "plugin:window|title") {
        reply(to_scheme_answer(NativeAnswer::json(json::to_json(window_->title()))));
        return;
    }
    // Granted, but this shell has no such command.
    reply(refusal(404, command_not_found(key)));
}

void App::open_outside_link(const std::string& url, std::function<void(NativeAnswer)> done) const {
    const GrantScope* scope = context_.permissions.global_scope("opener");
    if (scope == nullptr || !opener_url_allowed(*scope, url)) {
        done(NativeAnswer::error(fmt::format("Not allowed to open url {}", url)));
        return;
    }
    gtk::run_on_main([url, open = options_.open_uri, done = std::move(done)] {
        auto opened = open(url);
        done(opened
                 ? NativeAnswer::json("null")
                 : NativeAnswer::error(fmt::format("Could not open {}: {}", url, opened.error())));
    });
}

}  // namespace veltrano
