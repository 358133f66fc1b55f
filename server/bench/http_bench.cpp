// Figures of the scoring server, printed rather than asserted:
//  - an action's round trip over HTTP (keep-alive connection, 127.0.0.1)
//    beside a bare SQLite commit with the store's journal settings;
//  - the fan-out of one published snapshot to 200 open event streams.
// Run: http_bench [rounds]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <sqlite3.h>

#include "http/scoring_server.hpp"

namespace {

using namespace veltrano;
using Clock = std::chrono::steady_clock;

struct Figures {
    double p50_us = 0;
    double p99_us = 0;
};

Figures figures(std::vector<double> samples_us) {
    std::sort(samples_us.begin(), samples_us.end());
    auto at = [&](double q) {
        return samples_us[std::min(samples_us.size() - 1,
                                   static_cast<std::size_t>(q * samples_us.size()))];
    };
    return Figures{at(0.50), at(0.99)};
}

double micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

std::string action(std::uint64_t revision, int number) {
    // Alternating overlay sizes: a desktop command that needs no game.
    return fmt::format(
        R"({{"id":"00000000-0000-4000-8000-{:012d}","revision":{},"client_id":"11111111-1111-4111-8111-111111111111","client_name":"Bench","command":{{"type":"set_overlay_size","size_percent":{}}}}})",
        number, revision, number % 2 == 0 ? 60 : 70);
}

class Client {
  public:
    explicit Client(std::uint16_t port) : socket_(io_) {
        socket_.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port));
        socket_.set_option(tcp::no_delay(true));
    }
    bhttp::response<bhttp::string_body> post(const std::string& token, const std::string& body) {
        bhttp::request<bhttp::string_body> req{bhttp::verb::post, "/api/action", 11};
        req.set(bhttp::field::host, "127.0.0.1");
        req.set(bhttp::field::authorization, "Bearer " + token);
        req.set(bhttp::field::content_type, "application/json");
        req.body() = body;
        req.prepare_payload();
        bhttp::write(socket_, req);
        bhttp::response<bhttp::string_body> res;
        bhttp::read(socket_, buffer_, res);
        return res;
    }

  private:
    net::io_context io_;
    tcp::socket socket_;
    beast::flat_buffer buffer_;
};

Figures bare_sqlite_commits(const std::filesystem::path& dir, int rounds) {
    sqlite3* db = nullptr;
    sqlite3_open((dir / "bare.sqlite").c_str(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; CREATE TABLE t(x TEXT);",
                 nullptr, nullptr, nullptr);
    const std::string row(600, 'x');  // about a snapshot's size
    std::vector<double> samples;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO t(x) VALUES(?1)", -1, &stmt, nullptr);
        sqlite3_bind_text(stmt, 1, row.c_str(), static_cast<int>(row.size()), SQLITE_STATIC);
        sqlite3_step(stmt);
        sqlite3_finalize(stmt);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        samples.push_back(micros(Clock::now() - start));
    }
    sqlite3_close(db);
    return figures(std::move(samples));
}

// One event stream read on the shared reader context; records when it saw
// each revision's state event.
struct StreamProbe {
    explicit StreamProbe(net::io_context& io) : socket(io) {}
    tcp::socket socket;
    std::array<char, 8192> chunk{};
    std::string seen;
    std::atomic<std::uint64_t> last_revision{0};
    std::atomic<std::int64_t> last_at_ns{0};

    void read_more() {
        socket.async_read_some(
            net::buffer(chunk), [this](boost::system::error_code ec, std::size_t n) {
                if (ec)
                    return;
                seen.append(chunk.data(), n);
                for (;;) {
                    const auto at = seen.find("event: state\nid: ");
                    if (at == std::string::npos)
                        break;
                    const auto end = seen.find('\n', at + 17);
                    if (end == std::string::npos)
                        break;
                    last_revision = std::stoull(seen.substr(at + 17, end - at - 17));
                    last_at_ns = Clock::now().time_since_epoch().count();
                    seen.erase(0, end);
                }
                if (seen.size() > 65536)
                    seen.erase(0, seen.size() - 1024);
                read_more();
            });
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
    std::random_device rd;
    const auto dir =
        std::filesystem::temp_directory_path() / fmt::format("veltrano-bench-{:08x}", rd());
    std::filesystem::create_directories(dir);
    {
        Runtime runtime;
        auto server = ScoringServer::start(runtime, dir / "data", 0);
        if (!server) {
            std::fprintf(stderr, "%s\n%s\n", server.error().title.c_str(),
                         server.error().details.c_str());
            return 1;
        }
        const auto port = server->info().port;
        const std::string admin = server->info().admin_token;

        // Action round trips.
        Client client(port);
        std::uint64_t revision = 0;
        int number = 0;
        std::vector<double> samples;
        for (int i = 0; i < rounds; ++i) {
            const auto start = Clock::now();
            auto res = client.post(admin, action(revision, ++number));
            samples.push_back(micros(Clock::now() - start));
            if (res.result_int() != 200) {
                std::fprintf(stderr, "action refused: %s\n", res.body().c_str());
                return 1;
            }
            ++revision;
        }
        const auto round_trip = figures(std::move(samples));
        const auto bare = bare_sqlite_commits(dir, rounds);
        fmt::print("action round trip    p50 {:8.1f} us   p99 {:8.1f} us   ({} actions)\n",
                   round_trip.p50_us, round_trip.p99_us, rounds);
        fmt::print(
            "bare SQLite commit   p50 {:8.1f} us   p99 {:8.1f} us   (WAL, synchronous=FULL)\n",
            bare.p50_us, bare.p99_us);

        // Fan-out to 200 streams.
        constexpr int stream_count = 200;
        net::io_context readers;
        std::vector<std::unique_ptr<StreamProbe>> probes;
        const std::string open = fmt::format(
            "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            "authorization: Bearer {}\r\n\r\n",
            admin);
        for (int i = 0; i < stream_count; ++i) {
            auto probe = std::make_unique<StreamProbe>(readers);
            probe->socket.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port));
            net::write(probe->socket, net::buffer(open));
            probe->read_more();
            probes.push_back(std::move(probe));
        }
        auto guard = net::make_work_guard(readers);
        std::thread reader_thread([&] { readers.run(); });
        auto all_at = [&](std::uint64_t wanted, Clock::time_point deadline) {
            while (Clock::now() < deadline) {
                if (std::all_of(probes.begin(), probes.end(),
                                [&](const auto& p) { return p->last_revision.load() >= wanted; })) {
                    return true;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            return false;
        };
        if (!all_at(revision, Clock::now() + std::chrono::seconds(10))) {
            std::fprintf(stderr, "the streams did not open\n");
        }
        std::vector<double> fan_out;
        const int fan_rounds = std::min(rounds, 50);
        for (int i = 0; i < fan_rounds; ++i) {
            const auto start = Clock::now();
            auto res = client.post(admin, action(revision, ++number));
            if (res.result_int() != 200)
                break;
            ++revision;
            if (!all_at(revision, start + std::chrono::seconds(10))) {
                std::fprintf(stderr, "a stream missed revision %llu\n",
                             static_cast<unsigned long long>(revision));
                break;
            }
            for (const auto& p : probes) {
                fan_out.push_back(
                    micros(Clock::duration(p->last_at_ns.load()) - start.time_since_epoch()));
            }
        }
        guard.reset();
        readers.stop();
        reader_thread.join();
        if (!fan_out.empty()) {
            const auto f = figures(std::move(fan_out));
            fmt::print(
                "fan-out to {} streams p50 {:8.1f} us   p99 {:8.1f} us   ({} publications)\n",
                stream_count, f.p50_us, f.p99_us, fan_rounds);
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
