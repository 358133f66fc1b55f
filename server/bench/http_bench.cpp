// Figures of the scoring server, printed rather than asserted.
//
// Every timed action (one dart, sent over HTTP on a keep-alive connection to
// 127.0.0.1) is paired with a bare SQLite commit of the same four rows with
// the same bytes (the undo entry, the saved session, the event and the
// current row, read back from the server's file after the action) into a
// database of the same schema in the same folder. The two alternate, so a
// busy disk or a busy machine weighs on both alike; the action / bare commit
// figures are ratios of each pair, taken in quiet blocks.
//
// Two states: a fresh match, and a late fixture (2,000+ visits entered dart
// by dart). For each, quiet blocks of actions (no event stream open)
// alternate with blocks with 200 open streams. The client does the same in
// both kinds; what is compared is the action's own time, raw, with streams
// against without: the bare commit is not a yardstick there, since the
// streams being fed would slow it as much as the action. The streams are
// read by a separate process (forked before any thread starts), so the
// client's reading of some 90 MB per late action does not run among the
// threads that time the actions; it is pinned to cores of its own (the last
// two by default) and the server and the timing client to the rest, so that
// the readers, who stand in for phones, take no core the server wants. The
// bench prints which cores each side has. With the streams, the time from
// each answer to the arrival of its state (or a newer one) on every stream
// is measured too. In quiet blocks, a GET /api/health on the same connection after each
// pair shows what any request costs before the store does anything.
//
// Run: veltrano_http_bench [actions per block] [blocks] [streams]
//      (default 50, 6 and 200)
// Set VELTRANO_BENCH_DIR to measure on another file system (default /tmp),
// VELTRANO_BENCH_READER_CORES to give the readers another number of cores
// (0: no pinning), and VELTRANO_BENCH_THREAD_TIMES=1 to print, per action,
// how long the answering thread and the timing client were on a core and
// how long they waited for one, as the kernel counts it (reading that adds
// work between actions, so the other figures are best taken without it).

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_support.hpp"
#include "http/scoring_server.hpp"
#include "store/commands.hpp"

namespace {

using namespace veltrano;
using namespace veltrano::bench;
using Clock = std::chrono::steady_clock;

int stream_count = 200;
// Whether each action's threads' times are read from the kernel as well: it
// costs the client some reading between actions, so it is asked for apart.
bool with_thread_times = false;
constexpr std::string_view desk_id = "d0d0d0d0-0000-4000-8000-00000000000d";

double micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

struct Figures {
    double p50 = 0;
    double p99 = 0;
};

Figures figures(std::vector<double> samples) {
    if (samples.empty())
        return {};
    std::sort(samples.begin(), samples.end());
    auto at = [&](double q) {
        const auto index = static_cast<std::size_t>(q * static_cast<double>(samples.size()));
        return samples[std::min(samples.size() - 1, index)];
    };
    return Figures{at(0.50), at(0.99)};
}

std::string request_id(std::uint64_t n) {
    return fmt::format("e0000000-0000-4000-8000-{:012x}", n);
}

// One keep-alive connection that posts actions. It reads each answer into
// one buffer kept for the whole run, in large reads, so that the time it
// measures is the server's rather than the reading's: a late state is a
// few hundred kilobytes.
class Client {
  public:
    struct Answer {
        unsigned status = 0;
        std::string_view body;  // valid until the next post
    };

    explicit Client(std::uint16_t port) : socket_(io_), buffer_(std::size_t{4} * 1024 * 1024) {
        socket_.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port));
        socket_.set_option(tcp::no_delay(true));
        socket_.set_option(net::socket_base::receive_buffer_size(4 * 1024 * 1024));
    }

    Answer post(const std::string& token, const std::string& body) {
        return exchange(fmt::format(
            "POST /api/action HTTP/1.1\r\nHost: 127.0.0.1\r\nauthorization: Bearer {}\r\n"
            "content-type: application/json\r\ncontent-length: {}\r\n\r\n{}",
            token, body.size(), body));
    }

    // The least any request costs over this connection: no store, no state.
    Answer health() { return exchange("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"); }

  private:
    Answer exchange(const std::string& request) {
        net::write(socket_, net::buffer(request));
        std::size_t have = 0;
        std::size_t head_end = std::string_view::npos;
        while ((head_end = std::string_view(buffer_.data(), have).find("\r\n\r\n")) ==
               std::string_view::npos)
            have += read_more(have);
        const std::string_view head(buffer_.data(), head_end);
        const std::size_t length = content_length(head);
        const std::size_t total = head_end + 4 + length;
        if (total > buffer_.size())
            die("answer too large for the benchmark's buffer");
        while (have < total)
            have += read_more(have);
        if (have != total)
            die("unexpected bytes after an answer");
        return Answer{static_cast<unsigned>(std::stoul(std::string(head.substr(9, 3)))),
                      std::string_view(buffer_.data() + head_end + 4, length)};
    }

    std::size_t read_more(std::size_t have) {
        if (have == buffer_.size())
            die("answer too large for the benchmark's buffer");
        return socket_.read_some(net::buffer(buffer_.data() + have, buffer_.size() - have));
    }

    static std::size_t content_length(std::string_view head) {
        constexpr std::string_view name = "\r\ncontent-length: ";
        std::string lower(head);
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const auto at = lower.find(name);
        if (at == std::string::npos)
            die("an answer without a content length");
        return std::stoull(lower.substr(at + name.size()));
    }

    net::io_context io_;
    tcp::socket socket_;
    std::vector<char> buffer_;
};

// One open event stream; notes when each state event's id line arrives.
class StreamProbe {
  public:
    // Each probe's reads and its closing run on a strand of their own: the
    // readers' threads must never touch one socket at the same time.
    explicit StreamProbe(net::io_context& io) : socket_(net::make_strand(io)) {}

    void open(std::uint16_t port, const std::string& token) {
        socket_.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port));
        const std::string request = fmt::format(
            "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\nauthorization: Bearer {}\r\n\r\n",
            token);
        net::write(socket_, net::buffer(request));
        read_more();
    }
    net::any_io_executor executor() { return socket_.get_executor(); }
    void close() {
        boost::system::error_code ignored;
        socket_.close(ignored);
    }

    std::uint64_t last_revision() const { return last_revision_.load(); }
    // True once the read loop has stopped for good: no read is pending and
    // no handler of this probe will run again, so the probe may go.
    bool ended() const { return ended_.load(); }

    // When the first state of `revision` or later arrived; none when not yet.
    std::optional<Clock::time_point> arrival(std::uint64_t revision) const {
        std::lock_guard lock(mutex_);
        for (const auto& [seen, at] : arrivals_) {
            if (seen >= revision)
                return at;
        }
        return std::nullopt;
    }

    // Every state that arrived, with when its data line ended.
    std::vector<std::pair<std::uint64_t, Clock::time_point>> arrivals() const {
        std::lock_guard lock(mutex_);
        return arrivals_;
    }

  private:
    void read_more() {
        socket_.async_read_some(net::buffer(chunk_),
                                [this](boost::system::error_code ec, std::size_t n) {
                                    if (ec) {
                                        ended_ = true;  // the last touch of this probe
                                        return;
                                    }
                                    scan(std::string_view(chunk_.data(), n));
                                    read_more();
                                });
    }

    // Line by line: only the starts of lines are kept, and line feeds are
    // rare in the stream (the JSON has none), so a whole state costs one
    // memchr rather than a copy.
    void scan(std::string_view bytes) {
        constexpr std::size_t kept = 32;
        while (!bytes.empty()) {
            const auto nl = bytes.find('\n');
            const auto part = bytes.substr(0, nl);
            if (line_.size() < kept)  // the start of a long line is enough
                line_.append(part.substr(0, kept - line_.size()));
            if (nl == std::string_view::npos)
                return;
            end_line();
            bytes.remove_prefix(nl + 1);
        }
    }

    // An event counts as arrived when its data line has ended, not when
    // its first bytes came.
    void end_line() {
        if (line_ == "event: state") {
            state_next_ = true;
        } else if (state_next_ && line_.starts_with("id: ")) {
            pending_ = std::stoull(line_.substr(4));
        } else if (pending_ && line_.starts_with("data: ")) {
            {
                std::lock_guard lock(mutex_);
                arrivals_.emplace_back(*pending_, Clock::now());
            }
            last_revision_ = *pending_;
            pending_.reset();
            state_next_ = false;
        } else {
            pending_.reset();
            state_next_ = false;
        }
        line_.clear();
    }

    tcp::socket socket_;
    std::array<char, 65536> chunk_{};
    std::string line_;
    bool state_next_ = false;
    std::optional<std::uint64_t> pending_;  // the id of the state whose data is coming
    std::atomic<std::uint64_t> last_revision_{0};
    std::atomic<bool> ended_{false};
    mutable std::mutex mutex_;
    std::vector<std::pair<std::uint64_t, Clock::time_point>> arrivals_;
};

using Arrivals = std::vector<std::pair<std::uint64_t, Clock::time_point>>;

// Whether every probe has seen `revision` or a newer state within 20 s.
bool all_reached(const std::vector<std::unique_ptr<StreamProbe>>& probes, std::uint64_t revision) {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!std::all_of(probes.begin(), probes.end(),
                        [&](const auto& p) { return p->last_revision() >= revision; })) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The stream readers' process: one command per line on `fd`, answered on it.
//   open PORT TOKEN COUNT FROM   opens COUNT streams; "ready" once each has
//                                the state of revision FROM or a newer one
//   until REVISION               once each has REVISION or newer: "I REV NS"
//                                per arrival (stream, revision, steady clock
//                                in ns, the clock both processes share),
//                                then "end"; the streams are closed
// It ends when the other side closes `fd`.
[[noreturn]] void serve_stream_readers(int fd) {
    FILE* in = fdopen(fd, "r");
    FILE* out = fdopen(dup(fd), "w");
    if (in == nullptr || out == nullptr)
        die("the stream readers' channel");
    net::io_context readers;
    auto guard = net::make_work_guard(readers);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] { readers.run(); });
    std::vector<std::unique_ptr<StreamProbe>> probes;
    std::array<char, 1024> line{};
    while (std::fgets(line.data(), static_cast<int>(line.size()), in) != nullptr) {
        char token[256] = {};
        unsigned port = 0;
        int count = 0;
        unsigned long long revision = 0;
        if (std::sscanf(line.data(), "open %u %255s %d %llu", &port, token, &count, &revision) ==
            4) {
            for (int i = 0; i < count; ++i) {
                probes.push_back(std::make_unique<StreamProbe>(readers));
                probes.back()->open(static_cast<std::uint16_t>(port), token);
            }
            std::fputs(all_reached(probes, revision) ? "ready\n" : "timeout\n", out);
        } else if (std::sscanf(line.data(), "until %llu", &revision) == 1) {
            if (!all_reached(probes, revision))
                die(fmt::format("a stream never received revision {}", revision));
            for (std::size_t i = 0; i < probes.size(); ++i) {
                for (const auto& [seen, at] : probes[i]->arrivals()) {
                    std::fprintf(out, "%zu %llu %lld\n", i, static_cast<unsigned long long>(seen),
                                 static_cast<long long>(at.time_since_epoch().count()));
                }
            }
            std::fputs("end\n", out);
            // Closed on each probe's strand, where its reads run; a probe
            // goes only once its read loop has seen the closed socket.
            for (auto& p : probes)
                net::post(p->executor(), [probe = p.get()] { probe->close(); });
            const auto closing = Clock::now() + std::chrono::seconds(20);
            while (!std::all_of(probes.begin(), probes.end(),
                                [](const auto& p) { return p->ended(); })) {
                if (Clock::now() > closing)
                    die("a stream probe's reads did not end after it was closed");
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            probes.clear();
        } else {
            die(fmt::format("the stream readers got {}", line.data()));
        }
        std::fflush(out);
    }
    guard.reset();
    readers.stop();
    for (auto& t : threads)
        t.join();
    std::_Exit(0);
}

// Which cores the stream readers use and which the server and the timing
// client use: apart, so that reading some 90 MB per late action never takes
// a core the server wants. The readers stand in for phones, which read on
// devices of their own.
struct CoreSplit {
    std::vector<int> readers;
    std::vector<int> server;  // and the timing client, in the same process
};

// The last `reader_cores` of the cores this process may use go to the
// readers; none when it is 0 or would leave the server none.
CoreSplit split_cores(int reader_cores) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        die("sched_getaffinity failed");
    std::vector<int> cores;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (CPU_ISSET(c, &allowed))
            cores.push_back(c);
    }
    CoreSplit split;
    if (reader_cores <= 0 || static_cast<std::size_t>(reader_cores) >= cores.size()) {
        split.server = cores;
        return split;
    }
    const auto cut = cores.end() - reader_cores;
    split.server.assign(cores.begin(), cut);
    split.readers.assign(cut, cores.end());
    return split;
}

// Keeps the calling thread, and every thread it starts from now on, to `cores`.
void pin_to(const std::vector<int>& cores) {
    if (cores.empty())
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int c : cores)
        CPU_SET(c, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0)
        die("sched_setaffinity failed");
}

std::string core_list(const std::vector<int>& cores) {
    return cores.empty() ? std::string("any core") : fmt::format("cores {}", fmt::join(cores, ","));
}

// The benchmark's side of the stream readers' process.
class StreamReaders {
  public:
    // Forks the readers' process, pinned to `split.readers`, and pins this
    // process to `split.server`: called before any thread starts.
    explicit StreamReaders(const CoreSplit& split) {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            die("socketpair failed");
        pid_ = fork();
        if (pid_ < 0)
            die("fork failed");
        if (pid_ == 0) {
            close(fds[0]);
            pin_to(split.readers);
            serve_stream_readers(fds[1]);
        }
        close(fds[1]);
        pin_to(split.server);
        in_ = fdopen(fds[0], "r");
        out_ = fdopen(dup(fds[0]), "w");
        if (in_ == nullptr || out_ == nullptr)
            die("the stream readers' channel");
    }
    ~StreamReaders() {
        std::fclose(out_);
        std::fclose(in_);
        int status = 0;
        waitpid(pid_, &status, 0);
    }

    void open(std::uint16_t port, const std::string& token, int count, std::uint64_t from) {
        std::fprintf(out_, "open %u %s %d %llu\n", static_cast<unsigned>(port), token.c_str(),
                     count, static_cast<unsigned long long>(from));
        std::fflush(out_);
        if (next_line() != "ready")
            die("the streams did not open");
    }

    // Every stream's arrivals once each has `revision`; the streams close.
    std::vector<Arrivals> until(std::uint64_t revision, int count) {
        std::fprintf(out_, "until %llu\n", static_cast<unsigned long long>(revision));
        std::fflush(out_);
        std::vector<Arrivals> arrivals(static_cast<std::size_t>(count));
        for (std::string line = next_line(); line != "end"; line = next_line()) {
            std::size_t stream = 0;
            unsigned long long seen = 0;
            long long at = 0;
            if (std::sscanf(line.c_str(), "%zu %llu %lld", &stream, &seen, &at) != 3 ||
                stream >= arrivals.size())
                die(fmt::format("the stream readers answered {}", line));
            arrivals[stream].emplace_back(seen, Clock::time_point(Clock::duration(at)));
        }
        return arrivals;
    }

  private:
    std::string next_line() {
        std::array<char, 256> line{};
        if (std::fgets(line.data(), static_cast<int>(line.size()), in_) == nullptr)
            die("the stream readers' process ended");
        std::string text(line.data());
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }

    pid_t pid_ = -1;
    FILE* in_ = nullptr;
    FILE* out_ = nullptr;
};

// The one row `sql` finds, ready to be read.
template <class... Args>
sqlite::Statement row_of(sqlite::Connection& conn, std::string_view sql, const Args&... args) {
    auto row = must(conn.prepare_cached(sql), "prepare");
    must(row.bind_all(args...), "bind");
    if (!must(row.step(), "step"))
        die(fmt::format("no row for {}", sql));
    return row;
}

// The rows the action of `revision` wrote, read back from the server's file.
CommandRows rows_of(sqlite::Connection& conn, std::uint64_t revision,
                    const std::string& record_id) {
    CommandRows rows;
    {
        auto event =
            row_of(conn, "SELECT revision,request_id,request,state FROM events WHERE revision=?1",
                   revision);
        rows.revision = event.column_int64(0);
        rows.request_id = std::string(event.column_text(1));
        rows.request = std::string(event.column_text(2));
        rows.state = std::string(event.column_text(3));
    }
    {
        auto session =
            row_of(conn, "SELECT state,summary,title FROM saved_sessions WHERE id=?1", record_id);
        rows.session_state = std::string(session.column_text(0));
        rows.summary = std::string(session.column_text(1));
        rows.title = std::string(session.column_text(2));
    }
    rows.undo_game =
        std::string(row_of(conn, "SELECT game FROM undo ORDER BY id DESC LIMIT 1").column_text(0));
    return rows;
}

// What the kernel counts for one thread: time on a core, time runnable but
// waiting for one, both in ns.
struct ThreadTimes {
    long long run = 0;
    long long wait = 0;
};

// Every thread of this process (the server's and the timing client's), by id.
std::map<int, ThreadTimes> thread_times() {
    std::map<int, ThreadTimes> all;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::FILE* f = std::fopen((task.path() / "schedstat").c_str(), "r");
        if (f == nullptr)
            continue;
        ThreadTimes t;
        if (std::fscanf(f, "%lld %lld", &t.run, &t.wait) == 2)
            all[std::atoi(task.path().filename().c_str())] = t;
        std::fclose(f);
    }
    return all;
}

// Per action, in us: the answering thread's time on a core and waiting for
// one, the timing client's, and the server's other threads' time on a core.
struct ThreadShare {
    std::vector<double> answer_run, answer_wait, client_run, client_wait, others_run;
};

struct Block {
    bool streams = false;
    std::vector<double> action_us;
    std::vector<double> bare_us;      // quiet blocks only
    std::vector<double> ratios;       // quiet blocks only: action / bare commit per pair
    std::vector<double> delivery_us;  // blocks with streams only
    std::vector<double> health_us;    // quiet blocks only: a GET /api/health after each pair
    ThreadShare threads;              // only when asked for
};

struct ScenarioResult {
    std::string name;
    std::size_t state_bytes = 0;
    std::size_t visits = 0;
    std::vector<Block> blocks;

    std::vector<double> pooled(bool streams, std::vector<double> Block::*field) const {
        std::vector<double> all;
        for (const Block& b : blocks) {
            if (b.streams == streams)
                all.insert(all.end(), (b.*field).begin(), (b.*field).end());
        }
        return all;
    }
};

struct Scenario {
    std::string name;
    Snapshot start;
    Match game;  // the game the darts go to
};

ScenarioResult run(const Scenario& s, int per_block, int blocks, StreamReaders& readers) {
    Folder folder;
    const auto data = folder / "data";
    must(prepare_data_folder(data), "data folder");
    {
        Store first = must(Store::open(data / "matches.sqlite"), "open");
        must(write_current(first.conn, s.start), "write the start state");
    }
    Runtime runtime;
    auto server = ScoringServer::start(runtime, data, 0);
    if (!server)
        die(server.error().title + ": " + server.error().details);
    const auto port = server->info().port;
    const std::string admin = server->info().admin_token;
    sqlite::Connection reader =
        must(sqlite::Connection::open((data / "matches.sqlite").string()), "read connection");
    BareRun bare(*s.start.record_id, folder / "bare.sqlite");

    Client client(port);
    // Opening the store releases control, which moves the revision on.
    std::uint64_t revision = s.start.revision + (s.start.controller ? 1 : 0);
    std::uint64_t number = 1;
    auto send = [&](Command command) {
        const ActionRequest request{request_id(number++), revision, std::string(desk_id), "Desk",
                                    std::move(command)};
        auto res = client.post(admin, request_to_json(request));
        if (res.status != 200)
            die(fmt::format("action refused: {}", res.body));
        ++revision;
    };
    send(Command{Command::Claim{}});

    ScenarioResult result{s.name, 0, 0, {}};
    int answering_thread = 0;
    Match game = s.game;
    for (int b = 0; b < blocks; ++b) {
        Block block;
        block.streams = b % 2 == 1;
        if (block.streams)
            readers.open(port, admin, stream_count, revision);
        std::vector<std::pair<std::uint64_t, Clock::time_point>> answers;
        for (int i = 0; i < per_block; ++i) {
            ScoreAction input = next_input(game, true);
            play(game, input);
            if (game.winner)
                die("the planned match finished early");
            std::map<int, ThreadTimes> before;
            if (with_thread_times)
                before = thread_times();
            const auto start = Clock::now();
            send(Command{Command::Score{input}});
            const auto answered = Clock::now();
            if (with_thread_times) {
                const auto after = thread_times();
                const int client = gettid();
                // The answering thread is the server thread that ran longest
                // in the first quiet action; the connection and the writer
                // that commits each stay on one thread.
                if (answering_thread == 0) {
                    long long longest = -1;
                    for (const auto& [tid, t] : after) {
                        const long long ran = t.run - before[tid].run;
                        if (tid != client && before.contains(tid) && ran > longest) {
                            longest = ran;
                            answering_thread = tid;
                        }
                    }
                }
                auto delta = [&](int tid, long long ThreadTimes::*field) {
                    return static_cast<double>(after.at(tid).*field - before[tid].*field) / 1000.0;
                };
                double others = 0;
                for (const auto& [tid, t] : after) {
                    if (tid != client && tid != answering_thread && before.contains(tid))
                        others += delta(tid, &ThreadTimes::run);
                }
                ThreadShare& share = block.threads;
                share.answer_run.push_back(delta(answering_thread, &ThreadTimes::run));
                share.answer_wait.push_back(delta(answering_thread, &ThreadTimes::wait));
                share.client_run.push_back(delta(client, &ThreadTimes::run));
                share.client_wait.push_back(delta(client, &ThreadTimes::wait));
                share.others_run.push_back(others);
            }
            const std::uint64_t applied = revision;  // the revision of the state it made
            answers.emplace_back(applied, answered);
            block.action_us.push_back(micros(answered - start));

            // The same work between actions in both kinds of block, so that
            // they come at the same pace; it is timed only in quiet blocks,
            // where no fan-out runs beside it.
            const CommandRows rows = rows_of(reader, applied, *s.start.record_id);
            const auto bare_start = Clock::now();
            bare.write(rows);
            const auto bare_end = Clock::now();
            result.state_bytes = rows.state.size();
            if (block.streams)
                continue;
            block.bare_us.push_back(micros(bare_end - bare_start));
            block.ratios.push_back(block.action_us.back() / block.bare_us.back());
            // Only without streams: with them, the pause it makes would give
            // each fan-out time to finish before the next action.
            const auto health_start = Clock::now();
            if (client.health().status != 200)
                die("the health check failed");
            block.health_us.push_back(micros(Clock::now() - health_start));
        }
        if (block.streams) {
            const auto arrivals = readers.until(revision, stream_count);
            for (const auto& [applied, answered] : answers) {
                for (const auto& stream : arrivals) {
                    const auto first =
                        std::find_if(stream.begin(), stream.end(),
                                     [&](const auto& a) { return a.first >= applied; });
                    if (first == stream.end())
                        die(fmt::format("a stream never received revision {}", applied));
                    block.delivery_us.push_back(std::max(0.0, micros(first->second - answered)));
                }
            }
        }
        result.blocks.push_back(std::move(block));
    }
    const Snapshot last =
        must(snapshot_from_json(
                 must(reader.query_text("SELECT state FROM current WHERE id=1"), "current row")
                     .value_or("")),
             "read the last state");
    result.visits = last.fixture ? visits_of(*last.fixture, *last.game) : last.game->history.size();
    return result;
}

double median(std::vector<double> v) {
    return figures(std::move(v)).p50;
}

// The action's raw p50 with streams over its p50 without, pooled over the
// blocks, and the lowest and highest of the same ratio per pair of
// neighbouring blocks.
struct StreamCost {
    double pooled = 0;
    double low = 0;
    double high = 0;
};

StreamCost stream_cost(const ScenarioResult& r) {
    StreamCost cost;
    cost.pooled =
        median(r.pooled(true, &Block::action_us)) / median(r.pooled(false, &Block::action_us));
    std::vector<double> pairs;
    for (std::size_t b = 0; b + 1 < r.blocks.size(); b += 2)
        pairs.push_back(median(r.blocks[b + 1].action_us) / median(r.blocks[b].action_us));
    cost.low = *std::min_element(pairs.begin(), pairs.end());
    cost.high = *std::max_element(pairs.begin(), pairs.end());
    return cost;
}

void print(const ScenarioResult& r) {
    fmt::print("{}: state {:.0f} KB, {} visits\n", r.name,
               static_cast<double>(r.state_bytes) / 1024.0, r.visits);
    for (const bool streams : {false, true}) {
        const auto action = figures(r.pooled(streams, &Block::action_us));
        fmt::print("  {:4} streams  action p50 {:8.0f} us p99 {:8.0f} us",
                   streams ? stream_count : 0, action.p50, action.p99);
        if (!streams) {
            const auto bare = figures(r.pooled(false, &Block::bare_us));
            const auto ratio = figures(r.pooled(false, &Block::ratios));
            fmt::print(
                " | bare commit p50 {:8.0f} us p99 {:8.0f} us | action/bare per pair p50 "
                "{:5.2f} p99 {:5.2f}",
                bare.p50, bare.p99, ratio.p50, ratio.p99);
        } else {
            const auto delivery = figures(r.pooled(true, &Block::delivery_us));
            fmt::print(" | state on every stream after the answer p50 {:.1f} ms p99 {:.1f} ms",
                       delivery.p50 / 1000.0, delivery.p99 / 1000.0);
        }
        fmt::print("\n");
    }
    if (with_thread_times) {
        for (const bool streams : {false, true}) {
            auto mean = [&](std::vector<double> ThreadShare::*field) {
                double sum = 0;
                std::size_t n = 0;
                for (const Block& b : r.blocks) {
                    if (b.streams == streams) {
                        for (const double v : b.threads.*field)
                            sum += v;
                        n += (b.threads.*field).size();
                    }
                }
                return n == 0 ? 0.0 : sum / static_cast<double>(n);
            };
            fmt::print(
                "  {:4} streams  per action, mean: answering thread on a core {:.0f} us, waiting "
                "for one {:.0f} us | timing client {:.0f} us, waiting {:.0f} us | other server "
                "threads on a core {:.0f} us\n",
                streams ? stream_count : 0, mean(&ThreadShare::answer_run),
                mean(&ThreadShare::answer_wait), mean(&ThreadShare::client_run),
                mean(&ThreadShare::client_wait), mean(&ThreadShare::others_run));
        }
    }
    const auto health = figures(r.pooled(false, &Block::health_us));
    fmt::print(
        "  a bare HTTP round trip on the same connection (GET /api/health): p50 {:.0f} us p99 "
        "{:.0f} us\n",
        health.p50, health.p99);
}

}  // namespace

int main(int argc, char** argv) {
    with_thread_times = std::getenv("VELTRANO_BENCH_THREAD_TIMES") != nullptr;
    const char* reader_cores = std::getenv("VELTRANO_BENCH_READER_CORES");
    const CoreSplit split = split_cores(reader_cores ? std::atoi(reader_cores) : 2);
    // Before any thread starts: the readers' process is forked.
    StreamReaders readers(split);
    fmt::print("stream readers on {}; server and timing client on {}\n", core_list(split.readers),
               core_list(split.server));
    const int per_block = argc > 1 ? std::max(10, std::atoi(argv[1])) : 50;
    const int blocks = argc > 2 ? std::max(2, std::atoi(argv[2]) / 2 * 2) : 6;
    if (argc > 3)
        stream_count = std::max(1, std::atoi(argv[3]));

    Scenario fresh;
    fresh.name = "fresh match";
    fresh.start.revision = 1;
    fresh.start.record_id = request_id(0);
    MatchConfig config = long_match_config("Ann", "Ben");
    fresh.game = must(Match::create(config), "new match");
    fresh.start.game = fresh.game;

    Scenario late;
    late.name = "late fixture";
    LateFixture fixture = late_fixture(6);
    late.start.revision = 1;
    late.start.record_id = request_id(0);
    late.start.fixture = std::move(fixture.fixture);
    late.start.game = fixture.current;
    late.game = std::move(fixture.current);

    std::vector<ScenarioResult> results;
    for (const Scenario* s : {&fresh, &late}) {
        results.push_back(run(*s, per_block, blocks, readers));
        print(results.back());
    }

    fmt::print("\nsummary ({} actions per case and kind of block, {} blocks)\n",
               per_block * blocks / 2, blocks);
    const double fresh_ratio = median(results[0].pooled(false, &Block::ratios));
    const double late_ratio = median(results[1].pooled(false, &Block::ratios));
    fmt::print("  action / bare commit, fresh match, quiet blocks    {:5.2f}   (target <= 1.50)\n",
               fresh_ratio);
    fmt::print("  action / bare commit, late fixture, quiet blocks   {:5.2f}   (target <= 1.25)\n",
               late_ratio);
    for (const ScenarioResult& r : results) {
        const StreamCost cost = stream_cost(r);
        fmt::print(
            "  action p50 with {} streams vs none, raw, {:13} {:5.2f}   (block pairs "
            "{:.2f}-{:.2f}; target <= 1.30)\n",
            stream_count, r.name, cost.pooled, cost.low, cost.high);
    }
    const auto delivery = figures(results[1].pooled(true, &Block::delivery_us));
    fmt::print(
        "  state delivered after the answer, {} streams, late fixture ({:.0f} KB): p50 {:.1f} ms, "
        "p99 {:.1f} ms   (target p99 < 25 ms)\n",
        stream_count, static_cast<double>(results[1].state_bytes) / 1024.0, delivery.p50 / 1000.0,
        delivery.p99 / 1000.0);
    return 0;
}
