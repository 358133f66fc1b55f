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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>
#include <gtk/gtk.h>
#include <unistd.h>

#include "http_test_support.hpp"
#include "obs/obs_json.hpp"
#include "obs/obs_session.hpp"
#include "overlay_renderer.hpp"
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

// CPU seconds of this process and every process below it (the web process).
double tree_cpu_seconds() {
    const long ticks = ::sysconf(_SC_CLK_TCK);
    std::vector<std::pair<int, int>> parents;  // pid, ppid
    std::vector<std::pair<int, double>> cpu;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0])))
            continue;
        std::ifstream in(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(in)), {});
        const auto close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(text.substr(close + 2));
        std::string state;
        long ppid = 0, skip = 0;
        unsigned long utime = 0, stime = 0;
        rest >> state >> ppid;
        for (int i = 0; i < 9; ++i)
            rest >> skip;
        rest >> utime >> stime;
        const int pid = std::stoi(name);
        parents.emplace_back(pid, static_cast<int>(ppid));
        cpu.emplace_back(pid, static_cast<double>(utime + stime) / static_cast<double>(ticks));
    }
    std::vector<int> tree{static_cast<int>(::getpid())};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, ppid] : parents) {
            if (std::find(tree.begin(), tree.end(), ppid) != tree.end() &&
                std::find(tree.begin(), tree.end(), pid) == tree.end()) {
                tree.push_back(pid);
                grew = true;
            }
        }
    }
    double total = 0;
    for (const auto& [pid, seconds] : cpu)
        if (std::find(tree.begin(), tree.end(), pid) != tree.end())
            total += seconds;
    return total;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

class Bench {
  public:
    Bench() {
        renderer_ = std::make_shared<OverlayRenderer>(
            OverlayRendererOptions{.folder = [this]() -> std::expected<fs::path, std::string> {
                                       return folder_.path() / "overlay";
                                   },
                                   .written =
                                       [this](const fs::path&) {
                                           last_written_ = Clock::now();
                                           ++writes_;
                                       }});
        ServerOptions options;
        options.overlay_pictures = renderer_;
        server_.emplace(folder_.path() / "store", std::move(options));
        act(R"({"type":"new_match","config":{"players":["Anna","Ben"],"starting_score":501,)"
            R"("finish_rule":"double","sets_to_win":null,"legs_to_win":3,"starting_player":0}})");
        act(R"({"type":"claim","force":false})");
    }

    // Posts an action from another thread (the main thread keeps drawing);
    // the moment it was sent.
    Clock::time_point act_async(const std::string& command) {
        const auto sent = Clock::now();
        std::thread([this, command] { act(command); }).detach();
        return sent;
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
        std::vector<double> delays;
        for (int i = 0; i < 15; ++i) {
            const int before = writes_;
            const auto sent = act_async(next_visit());
            pump_for(5s, [&] { return writes_ > before; });
            if (writes_ > before)
                delays.push_back(
                    std::chrono::duration<double, std::milli>(last_written_ - sent).count());
            pump_for(300ms);
        }
        std::sort(delays.begin(), delays.end());
        std::printf(
            "published state -> PNG written at 1920x1080: median %.1f ms, max %.1f ms (%zu "
            "changes; target <= 100 ms)\n",
            median(delays), delays.empty() ? 0.0 : delays.back(), delays.size());

        // Nothing changes: the renderer and its web process should sleep.
        pump_for(2s);
        const int writes_before_idle = writes_;
        const double cpu_before = tree_cpu_seconds();
        const auto idle_start = Clock::now();
        pump_for(10s);
        const double seconds = std::chrono::duration<double>(Clock::now() - idle_start).count();
        const double cpu = tree_cpu_seconds() - cpu_before;
        std::printf(
            "idle for %.0f s: %.3f CPU s (%.2f %% of one core) for the whole program, its "
            "web processes included; %d pictures written meanwhile\n",
            seconds, cpu, 100.0 * cpu / seconds, writes_ - writes_before_idle);
        running_.reset();
        pump_for(500ms);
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
            const auto sent = act_async(next_visit());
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
    T on(net::any_io_executor where, net::awaitable<T> work) {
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
    std::atomic<int> writes_{0};
    Clock::time_point last_written_{};
    int visit_ = 0;
};

}  // namespace
}  // namespace veltrano

int main() {
    using namespace veltrano;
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
