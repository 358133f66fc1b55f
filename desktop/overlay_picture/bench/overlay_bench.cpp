// Prints how fast the overlay picture follows the match: the time from a
// published state to the PNG written at 1920 x 1080, the renderer's CPU while
// nothing changes, and, when an OBS is given (VELTRANO_OBS_PORT,
// VELTRANO_OBS_PASSWORD, as scripts/test's OBS session sets them), the time
// until OBS's program output shows the change. Not a test: it asserts nothing.
//
// Draws on $VELTRANO_OBS_LIVE_DISPLAY when set, else on an Xvfb of its own.

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>
#include <gtk/gtk.h>
#include <unistd.h>

#include "expected.hpp"
#include "http/snapshot_channel.hpp"
#include "http_test_support.hpp"
#include "obs/obs_json.hpp"
#include "obs/obs_session.hpp"
#include "overlay_renderer.hpp"
#include "platform/offscreen_page.hpp"
#include "platform/webview_window.hpp"
#include "temp_folder.hpp"
#include "xvfb.hpp"

namespace veltrano {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

void pump_for(std::chrono::milliseconds span, const std::function<bool()>& done = {}) {
    const auto end = Clock::now() + span;
    while (Clock::now() < end && !(done && done())) {
        if (!g_main_context_iteration(nullptr, FALSE))
            g_usleep(1000);
    }
}

// CPU seconds (user + system) of this process, of its WebKit memory monitor
// thread, and apart, of the processes below it: the web and network
// processes that draw the offscreen page.
struct CpuReading {
    double program = 0;
    double monitor = 0;
    std::map<int, std::pair<std::string, double>> children;  // pid: name, seconds
};

// Empty when the file cannot be read: a process's /proc files fail to read
// (ESRCH) once it ends, and the stream's insertion takes that as a state bit
// where the file buffer alone would throw.
std::string read_text(const fs::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The thread WebKit starts in every process that makes a web view: it
// reads /proc/meminfo and the process's cgroup files a byte at a time every
// few seconds. Its run time in nanoseconds (schedstat), as seconds.
double monitor_seconds() {
    double seconds = 0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
        if (read_text(task.path() / "comm").starts_with("PressureMonitor")) {
            std::istringstream schedstat(read_text(task.path() / "schedstat"));
            double ns = 0;
            schedstat >> ns;
            seconds += ns / 1e9;
        }
    }
    return seconds;
}

CpuReading read_cpu() {
    const auto ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    struct Process {
        int pid;
        int ppid;
        double seconds;
        std::string name;
    };
    std::vector<Process> all;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0])))
            continue;
        const std::string text = read_text(entry.path() / "stat");
        const auto open = text.find('(');
        const auto close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open)
            continue;
        std::istringstream rest(text.substr(close + 2));
        std::string state;
        long ppid = 0, skip = 0;
        unsigned long utime = 0, stime = 0;
        rest >> state >> ppid;
        for (int i = 0; i < 9; ++i)
            rest >> skip;
        rest >> utime >> stime;
        all.push_back({std::stoi(name), static_cast<int>(ppid),
                       static_cast<double>(utime + stime) / ticks,
                       text.substr(open + 1, close - open - 1)});
    }
    const int self = static_cast<int>(::getpid());
    std::vector<int> tree{self};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& process : all) {
            if (std::find(tree.begin(), tree.end(), process.ppid) != tree.end() &&
                std::find(tree.begin(), tree.end(), process.pid) == tree.end()) {
                tree.push_back(process.pid);
                grew = true;
            }
        }
    }
    CpuReading reading;
    reading.monitor = monitor_seconds();
    for (const auto& process : all) {
        if (process.pid == self)
            reading.program = process.seconds;
        else if (std::find(tree.begin(), tree.end(), process.pid) != tree.end())
            reading.children[process.pid] = {process.name, process.seconds};
    }
    return reading;
}

// The CPU used over an idle window while the main context runs: this
// process's own (and its WebKit memory monitor's part of it), and that of
// the processes below it by name (a process started within the window
// counts whole).
struct IdleCpu {
    double seconds = 0;
    double program = 0;
    double monitor = 0;
    std::map<std::string, double> children;  // name: seconds

    double total() const {
        double sum = program;
        for (const auto& [name, used] : children)
            sum += used;
        return sum;
    }
};

IdleCpu idle_cpu(std::chrono::seconds span) {
    // A real main loop that sleeps between events, unlike `pump_for`.
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    const CpuReading before = read_cpu();
    const auto start = Clock::now();
    g_timeout_add(
        static_cast<guint>(std::chrono::milliseconds(span).count()),
        [](gpointer data) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(data));
            return G_SOURCE_REMOVE;
        },
        loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    const CpuReading after = read_cpu();
    IdleCpu idle;
    idle.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    idle.program = after.program - before.program;
    idle.monitor = after.monitor - before.monitor;
    for (const auto& [pid, child] : after.children) {
        const auto earlier = before.children.find(pid);
        idle.children[child.first] +=
            child.second - (earlier == before.children.end() ? 0.0 : earlier->second.second);
    }
    return idle;
}

// Long enough for WebKit's slower periodic work to show.
constexpr auto idle_span = std::chrono::seconds(30);

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// When the server last published a state: a stream wake-up of its own on
// the snapshot channel, as the overlay page's event stream has.
class PublishWatch {
  public:
    explicit PublishWatch(SnapshotChannel& channel)
        : wakeup_(std::make_shared<StreamWakeup>(io_.get_executor())) {
        channel.subscribe(wakeup_);
        arm();
        thread_ = std::thread([this] { io_.run(); });
    }
    ~PublishWatch() {
        stopping_ = true;
        net::post(io_, [this] { wakeup_->timer().cancel(); });
        thread_.join();
    }
    Clock::time_point last() const {
        const std::lock_guard lock(mutex_);
        return last_;
    }

  private:
    void arm() {
        wakeup_->timer().expires_after(std::chrono::hours(24));
        wakeup_->timer().async_wait([this](const boost::system::error_code&) {
            {
                const std::lock_guard lock(mutex_);
                last_ = Clock::now();
            }
            if (!stopping_)
                arm();
        });
    }

    net::io_context io_;
    std::shared_ptr<StreamWakeup> wakeup_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    Clock::time_point last_{};
    std::thread thread_;
};

double ms(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

void print_idle(const char* what, const IdleCpu& idle) {
    std::printf("  %-34s %4.1f s: program %.3f (WebKit's memory monitor thread %.3f)", what,
                idle.seconds, idle.program, idle.monitor);
    for (const auto& [name, used] : idle.children)
        std::printf(", %s %.3f", name.c_str(), used);
    std::printf(" CPU s\n");
}

// The CPU per second that `with` spent beyond `without`, and that part
// without WebKit's memory monitor thread.
void print_difference(const char* what, const IdleCpu& with, const IdleCpu& without) {
    const double difference = with.total() / with.seconds - without.total() / without.seconds;
    const double monitor = with.monitor / with.seconds - without.monitor / without.seconds;
    std::printf(
        "  %s: %.4f CPU s per second (%.2f %% of one core); without WebKit's memory monitor "
        "thread %.4f (%.2f %%)\n",
        what, difference, 100.0 * difference, difference - monitor, 100.0 * (difference - monitor));
}

class Bench {
  public:
    Bench() {
        renderer_ = std::make_shared<OverlayRenderer>(OverlayRendererOptions{
            .folder = [this]() -> Result<fs::path> { return folder_.path() / "overlay"; },
            .written =
                [this](const fs::path&, const FrameTimes& times) {
                    frames_.push_back(times);
                    ++writes_;
                }});
        ServerOptions options;
        options.overlay_pictures = renderer_;
        server_.emplace(folder_.path() / "store", std::move(options));
        watch_.emplace(server_->state().snapshots);
        act(R"({"type":"new_match","config":{"players":["Anna","Ben"],"starting_score":501,)"
            R"("finish_rule":"double","sets_to_win":null,"legs_to_win":3,"starting_player":0}})");
        act(R"({"type":"claim","force":false})");
    }

    // Posts an action from another thread (the main thread keeps drawing).
    void act_async(const std::string& command) {
        std::thread([this, command] { act(command); }).detach();
    }

    void act(const std::string& command) {
        const auto state = test::request(server_->port(), bhttp::verb::get, "/api/state",
                                         test::bearer(server_->admin_token()));
        const auto revision =
            boost::json::parse(state.body).at("revision").to_number<std::int64_t>();
        const std::string body =
            R"({"id":")" + new_obs_uuid() + R"(","revision":)" + std::to_string(revision) +
            R"(,"client_id":"0d1b2c3a-0000-4000-8000-000000000001","client_name":"Bench","command":)" +
            command + "}";
        const auto reply =
            test::post_json(server_->port(), body, test::bearer(server_->admin_token()));
        if (reply.status != 200)
            std::fprintf(stderr, "action refused: %s\n", reply.body.c_str());
    }

    // Alternates visits of 0 and 1 so every change redraws the scoreboard.
    std::string next_visit() {
        ++visit_;
        return R"({"type":"score","input":{"type":"visit","score":)" + std::to_string(visit_ % 2) +
               R"(,"zivar_used":3,"checkout":false,"bust":false}})";
    }

    void png_figures() {
        // The same idle window before any drawing: what the program costs anyway.
        pump_for(1s);
        const IdleCpu without = idle_cpu(idle_span);

        // A start waits for the main thread, which keeps running here.
        auto starting = std::async(std::launch::async, [this] {
            return renderer_->start(server_->server().info().overlay_url, 1920, 1080);
        });
        pump_for(15s, [&] { return starting.wait_for(0s) == std::future_status::ready; });
        auto started = starting.get();
        if (!started) {
            std::printf("the renderer did not start: %s\n", started.error().c_str());
            return;
        }
        running_ = started->running;
        pump_for(20s, [&] { return writes_ > 0; });
        pump_for(1s);

        // Each change: from the publication to the first picture written that
        // shows a redraw after it.
        struct Stages {
            std::vector<double> redrawn, requested, delivered, picked, encoded, written, total;
        } stages;
        constexpr int changes = 20;
        for (int i = 0; i < changes; ++i) {
            frames_.clear();
            const auto before = watch_->last();
            act_async(next_visit());
            const FrameTimes* frame = nullptr;
            Clock::time_point published{};
            pump_for(5s, [&] {
                published = watch_->last();
                if (published == before)
                    return false;
                for (const auto& times : frames_) {
                    if (times.redrawn >= published) {
                        frame = &times;
                        return true;
                    }
                }
                return false;
            });
            if (frame != nullptr) {
                stages.redrawn.push_back(ms(published, frame->redrawn));
                stages.requested.push_back(ms(frame->redrawn, frame->requested));
                stages.delivered.push_back(ms(frame->requested, frame->delivered));
                stages.picked.push_back(ms(frame->delivered, frame->picked));
                stages.encoded.push_back(ms(frame->picked, frame->encoded));
                stages.written.push_back(ms(frame->encoded, frame->written));
                stages.total.push_back(ms(published, frame->written));
            }
            pump_for(300ms);
        }
        const auto max = [](std::vector<double> v) {
            return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
        };
        std::printf(
            "published state -> PNG written at 1920x1080: median %.1f ms, max %.1f ms (%zu of %d "
            "changes; target <= 100 ms)\n",
            median(stages.total), max(stages.total), stages.total.size(), changes);
        const std::pair<const char*, const std::vector<double>*> rows[] = {
            {"published -> page redrawn", &stages.redrawn},
            {"redrawn -> picture asked for", &stages.requested},
            {"asked for -> picture delivered", &stages.delivered},
            {"delivered -> writer took it", &stages.picked},
            {"took it -> PNG encoded", &stages.encoded},
            {"encoded -> file in place", &stages.written},
        };
        for (const auto& [name, values] : rows)
            std::printf("  %-32s median %6.1f ms, max %6.1f ms\n", name, median(*values),
                        max(*values));

        // Nothing changes: the renderer and its web process should sleep.
        pump_for(2s);
        const int writes_before_idle = writes_;
        const IdleCpu with = idle_cpu(idle_span);
        const int idle_writes = writes_ - writes_before_idle;
        running_.reset();
        pump_for(500ms);
        const auto floor = still_page_cpu();

        std::printf("idle CPU (user + system) over the same window, CPU s:\n");
        print_idle("without the renderer", without);
        print_idle("with the renderer", with);
        if (floor)
            print_idle("a bare offscreen view, still page", *floor);
        print_difference("the renderer's own", with, without);
        std::printf("    %d pictures written meanwhile\n", idle_writes);
        if (floor)
            print_difference("a bare offscreen view of a still page (the floor)", *floor, without);
        std::printf(
            "  (WebKit starts its memory monitor thread once per process, with the first web "
            "view: the application's window has it running anyway)\n");
    }

    // The same idle window with a bare offscreen view of a page that never
    // changes, at the same size: what any such view costs.
    std::optional<IdleCpu> still_page_cpu() {
        int pictures = 0;
        auto page = gtk::OffscreenPage::create(
            {.url = "data:text/html,<!doctype html><body style='background:transparent'>"
                    "<p style='color:white;font:40px sans-serif'>501 - 501</p></body>",
             .width = 1920,
             .height = 1080,
             .on_picture = [&](const gtk::PagePicture&) { ++pictures; }});
        if (!page) {
            std::printf("the still page did not start: %s\n", page.error().c_str());
            return std::nullopt;
        }
        pump_for(20s, [&] { return pictures > 0; });
        // As long as the renderer ran before its window: a page just loaded
        // still collects its garbage.
        pump_for(15s);
        return idle_cpu(idle_span);
    }

    void obs_figures(std::uint16_t port, const std::string& password) {
        auto connected = on_server(server_->server().connect_broadcast(port, password));
        if (!connected) {
            std::printf("OBS: the broadcast connect failed: %s\n", connected.error().c_str());
            return;
        }
        pump_for(20s, [&] { return writes_ > 0; });
        std::vector<double> delays;
        for (int i = 0; i < 8; ++i) {
            pump_for(1500ms);
            const std::string before = program_hash();
            const auto sent = Clock::now();
            act_async(next_visit());
            while (Clock::now() - sent < 10s) {
                if (program_hash() != before) {
                    delays.push_back(
                        std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
                    break;
                }
                pump_for(30ms);
            }
        }
        std::sort(delays.begin(), delays.end());
        std::printf(
            "published state -> on OBS's program output: median %.0f ms, max %.0f ms (%zu "
            "changes; target median <= 1500 ms)\n",
            median(delays), delays.empty() ? 0.0 : delays.back(), delays.size());
    }

  private:
    template <class T>
    T on(const net::any_io_executor& where, net::awaitable<T> work) {
        auto done = net::co_spawn(where, std::move(work), net::use_future);
        pump_for(30s, [&] { return done.wait_for(0s) == std::future_status::ready; });
        return done.get();
    }
    template <class T>
    T on_server(net::awaitable<T> work) {
        return on(server_->runtime().io().get_executor(), std::move(work));
    }

    // The program output's picture, as OBS's own screenshot text.
    std::string program_hash() {
        auto held = on_server(server_->state().obs.lock());
        if (!held || !held->session())
            return {};
        ObsConnection& session = *held->session();
        auto scene = on(session.strand(),
                        obs_request_checked(session, "GetCurrentProgramScene", bjson::object{}));
        const auto* name = scene ? program_scene_value(*scene) : nullptr;
        if (name == nullptr)
            return {};
        auto shot =
            on(session.strand(),
               obs_request_checked(session, "GetSourceScreenshot",
                                   bjson::object{{"sourceName", *name}, {"imageFormat", "png"}}));
        if (!shot)
            return {};
        const auto* data = obs_text(*shot, "imageData");
        return data == nullptr ? std::string() : std::string(*data);
    }

    test_support::TempFolder folder_{"veltrano-overlay-bench"};
    std::shared_ptr<OverlayRenderer> renderer_;
    std::optional<test::TestServer> server_;
    std::shared_ptr<void> running_;
    std::optional<PublishWatch> watch_;
    std::vector<FrameTimes> frames_;  // main thread
    std::atomic<int> writes_{0};
    int visit_ = 0;
};

}  // namespace
}  // namespace veltrano

int main() {
    using namespace veltrano;
    // Each figure as soon as it is measured, also when the output goes to a log.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::unique_ptr<testing_support::Xvfb> xvfb;
    if (const char* display = std::getenv("VELTRANO_OBS_LIVE_DISPLAY")) {
        ::setenv("DISPLAY", display, 1);
    } else {
        xvfb = std::make_unique<testing_support::Xvfb>();
        if (!xvfb->running()) {
            std::printf("no X server: %s\n", xvfb->error().c_str());
            return 1;
        }
        ::setenv("DISPLAY", xvfb->display().c_str(), 1);
    }
    ::unsetenv("WAYLAND_DISPLAY");
    if (auto display = gtk::init_gtk(); !display) {
        std::printf("GTK: %s\n", display.error().c_str());
        return 1;
    }
    Bench bench;
    bench.png_figures();
    const char* port = std::getenv("VELTRANO_OBS_PORT");
    const char* password = std::getenv("VELTRANO_OBS_PASSWORD");
    std::uint16_t obs_port = 0;
    if (port != nullptr && password != nullptr &&
        std::from_chars(port, port + std::strlen(port), obs_port).ec == std::errc{})
        bench.obs_figures(obs_port, password);
    else
        std::printf("no OBS given (VELTRANO_OBS_PORT): the on-air figure is not measured\n");
    return 0;
}
