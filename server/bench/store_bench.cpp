// Throughput of Store::apply for score commands against a bare SQLite
// transaction that writes the same bytes (same schema, WAL, synchronous
// FULL, same folder), so the figure shows what the store adds on top of the
// durable commit it cannot avoid.
//
// Two scenarios of 2,000 score commands each:
//   fresh_match   - turn totals on a new match, which grows from nothing;
//   late_fixture  - darts, one command each, in game 31 of a 32-game fixture
//                   whose 30 finished games were entered dart by dart.
// The bare run replays, per command, the undo entry, the saved session, the
// event row and the current row that an untimed store run wrote, read back
// from its database. The timed store run and the bare run then take turns in
// blocks of 50 commands, so that a busy disk weighs on both alike; the ratio
// store/bare is printed at the end.
//
// Set VELTRANO_BENCH_DIR to measure on another file system (default /tmp).

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <time.h>

#include "store/commands.hpp"
#include "store/history.hpp"
#include "store/records.hpp"
#include "store/store.hpp"

namespace {

using namespace veltrano;
namespace fs = std::filesystem;

constexpr std::size_t command_count = 2000;
constexpr std::string_view desk_id = "d0d0d0d0-0000-4000-8000-00000000000d";

[[noreturn]] void die(std::string_view what) {
    std::fprintf(stderr, "store_bench: %.*s\n", static_cast<int>(what.size()), what.data());
    std::exit(1);
}

template <class T>
T must(Expected<T> value, std::string_view what) {
    if (!value)
        die(fmt::format("{}: {}", what, value.error()));
    return std::move(*value);
}

void must(Outcome outcome, std::string_view what) {
    if (!outcome)
        die(fmt::format("{}: {}", what, outcome.error()));
}

// A private folder for one run's files, removed at the end.
class Folder {
  public:
    Folder() {
        const char* base = std::getenv("VELTRANO_BENCH_DIR");
        std::string pattern = fmt::format("{}/veltrano-bench-XXXXXX", base ? base : "/tmp");
        if (::mkdtemp(pattern.data()) == nullptr)
            die("mkdtemp failed");
        path_ = pattern;
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    fs::path operator/(std::string_view name) const { return path_ / name; }

  private:
    fs::path path_;
};

// Darts a steady player throws: trebles to get close, then down to a double.
// Never busts and never leaves 1, so a leg always ends in a checkout.
Dart aim(unsigned left) {
    if (left >= 62)
        return Dart{20, 3};
    if (left == 50)
        return Dart{25, 2};
    if (left <= 40 && left % 2 == 0)
        return Dart{static_cast<std::uint8_t>(left / 2), 2};
    if (left > 40)
        return Dart{static_cast<std::uint8_t>(std::min(20u, left - 40)), 1};
    return Dart{1, 1};  // odd and at most 39: make it even
}

// The next scoring input for `game`, dart by dart or as a turn total.
ScoreAction next_input(const Match& game, bool by_dart) {
    if (game.leg_winner)
        return ScoreAction{ScoreAction::NextLeg{}};
    if (by_dart)
        return ScoreAction{ScoreAction::Dart{aim(game.scores[game.turn])}};
    const unsigned left = game.scores[game.turn];
    if (left <= 40 && left % 2 == 0)
        return ScoreAction{ScoreAction::Visit{static_cast<std::uint16_t>(left), 3, true, false}};
    const unsigned total = left >= 62 ? 60 : left - 2;
    return ScoreAction{ScoreAction::Visit{static_cast<std::uint16_t>(total), 3, false, false}};
}

void play(Match& game, const ScoreAction& input) {
    must(game.apply(input), "planning a score");
}

MatchConfig long_match_config(std::string home, std::string away) {
    MatchConfig config;
    config.players = {std::move(home), std::move(away)};
    config.starting_score = 501;
    config.finish_rule = FinishRule::double_out;
    config.sets_to_win = 25;  // long enough that 2,000 commands never finish it
    config.legs_to_win = 5;
    return config;
}

// ---- scenarios ---------------------------------------------------------------------

struct Scenario {
    std::string name;
    Snapshot start;                       // the state written before the run
    std::vector<ActionRequest> requests;  // the timed commands
    // Filled by the run:
    double store_seconds = 0;
    double bare_seconds = 0;
    double store_cpu_seconds = 0;
    double bare_cpu_seconds = 0;
    double bytes_per_command = 0;
};

// CPU time of this thread, to tell the work done apart from waiting on the disk.
double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::string request_id(std::uint64_t n) {
    return fmt::format("e0000000-0000-4000-8000-{:012x}", n);
}

// Plans `command_count` score commands from `game`, starting at `revision`.
std::vector<ActionRequest> plan_scores(Match game, std::uint64_t revision, bool by_dart) {
    std::vector<ActionRequest> requests;
    for (std::size_t i = 0; i < command_count; ++i) {
        ScoreAction input = next_input(game, by_dart);
        play(game, input);
        if (game.winner)
            die("the planned match finished early");
        requests.push_back(ActionRequest{request_id(revision + i), revision + i,
                                         std::string(desk_id), "Desk",
                                         Command{Command::Score{input}}});
    }
    return requests;
}

Scenario fresh_match() {
    Scenario s;
    s.name = "fresh_match";
    s.start.revision = 1;
    s.start.record_id = request_id(0);
    s.start.game = must(Match::create(long_match_config("Ann", "Ben")), "new match");
    // Opening the store releases control; the run claims it back first.
    s.requests = plan_scores(*s.start.game, 2, false);
    return s;
}

Scenario late_fixture() {
    FixtureFormat format{"league", "League night", {}, 0, 0};
    for (int i = 0; i < 32; ++i) {
        GameFormat game{GameKind::singles, 501, FinishRule::double_out, 2, std::nullopt, 1};
        if (i == 30) {
            game.legs_to_win = 5;
            game.sets_to_win = 25;
        }
        format.games.push_back(game);
    }
    std::array<Team, 2> teams;
    teams[0] = Team{"reds", "Reds", {}};
    teams[1] = Team{"blues", "Blues", {}};
    for (int p = 0; p < 10; ++p) {
        teams[0].players.push_back(fmt::format("Red {}", p));
        teams[1].players.push_back(fmt::format("Blue {}", p));
    }
    Fixture fixture = must(Fixture::create(format, teams, "2026-12-13"), "new fixture");
    std::optional<Match> current;
    for (std::size_t g = 0; g <= 30; ++g) {
        Lineup lineup{{std::vector<std::string>{teams[0].players[g % 10]},
                       std::vector<std::string>{teams[1].players[g % 10]}},
                      g % 2};
        must(fixture.set_lineup(g, lineup, current), "lineup");
        current = must(fixture.start_next_game(current), "start game");
        if (g == 30)
            break;
        while (!current->winner)
            play(*current, next_input(*current, true));
    }
    Scenario s;
    s.name = "late_fixture";
    s.start.revision = 1;
    s.start.record_id = request_id(0);
    s.start.fixture = std::move(fixture);
    s.start.game = current;
    s.requests = plan_scores(*current, 2, true);
    return s;
}

// ---- the two runs -------------------------------------------------------------------

// A store on a new file holding the scenario's start state, with the desktop
// in control (opening releases control, so it claims it back).
class StoreRun {
  public:
    explicit StoreRun(const Scenario& s) : database_(folder_ / "matches.sqlite") {
        {
            Store first = must(Store::open(database_), "open");
            must(write_current(first.conn, s.start), "write the start state");
        }
        store_.emplace(must(Store::open(database_), "reopen"));
        ActionRequest claim{request_id(1), store_->state.revision, std::string(desk_id), "Desk",
                            Command{Command::Claim{}}};
        if (!store_->apply(claim, ClientRole::desktop))
            die("claim refused");
        first_revision_ = store_->state.revision + 1;
    }

    void apply(const ActionRequest& request) {
        auto result = store_->apply(request, ClientRole::desktop);
        if (!result)
            die(fmt::format("score refused: {}", result.error().message));
    }

    const fs::path& database() const { return database_; }
    std::uint64_t first_revision() const { return first_revision_; }

  private:
    Folder folder_;
    fs::path database_;
    std::optional<Store> store_;
    std::uint64_t first_revision_ = 0;
};

// The rows one command wrote, as the bare run writes them again.
struct CommandRows {
    std::string undo_game;
    std::string session_state;
    std::string summary;
    std::string title;
    std::int64_t revision = 0;
    std::string request_id;
    std::string request;
    std::string state;

    std::size_t bytes() const {
        return undo_game.size() + session_state.size() + summary.size() + title.size() +
               request_id.size() + request.size() + 2 * state.size();
    }
};

// Everything the timed commands of a store run wrote, read back from its file.
std::vector<CommandRows> rows_written(const fs::path& database, std::uint64_t first_revision) {
    sqlite::Connection conn = must(sqlite::Connection::open(database.string()), "open rows");
    std::vector<CommandRows> rows;
    {
        auto events = must(conn.prepare("SELECT revision,request_id,request,state FROM events "
                                        "WHERE revision>=?1 ORDER BY revision"),
                           "events");
        must(events.bind(1, first_revision), "bind");
        while (must(events.step(), "step")) {
            CommandRows row;
            row.revision = events.column_int64(0);
            row.request_id = std::string(events.column_text(1));
            row.request = std::string(events.column_text(2));
            row.state = std::string(events.column_text(3));
            Snapshot snapshot = must(snapshot_from_json(row.state), "read state");
            row.session_state = saved_state_to_json(SavedState{snapshot.game, snapshot.fixture});
            HistorySummary summary =
                must(summarize_session(*snapshot.record_id, snapshot), "summary");
            row.title = summary.title;
            write(row.summary, summary);
            rows.push_back(std::move(row));
        }
    }
    auto undo = must(conn.prepare("SELECT game FROM undo ORDER BY id"), "undo");
    std::size_t i = 0;
    while (must(undo.step(), "step") && i < rows.size())
        rows[i++].undo_game = undo.column_text(0);
    if (rows.size() != command_count || i != command_count)
        die("the store run wrote other rows");
    return rows;
}

void exec(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        die(sqlite3_errmsg(db));
}

// One prepared statement of the bare run, kept for the whole run.
class Prepared {
  public:
    Prepared(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK)
            die(sqlite3_errmsg(db));
    }
    Prepared(const Prepared&) = delete;
    Prepared& operator=(const Prepared&) = delete;
    ~Prepared() { sqlite3_finalize(stmt_); }
    Prepared& text(int i, const std::string& v) {
        sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
        return *this;
    }
    Prepared& integer(int i, std::int64_t v) {
        sqlite3_bind_int64(stmt_, i, v);
        return *this;
    }
    void run() {
        if (sqlite3_step(stmt_) != SQLITE_DONE)
            die(sqlite3_errmsg(db_));
        sqlite3_reset(stmt_);
    }

  private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

class Database {
  public:
    explicit Database(const fs::path& path) {
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK)
            die("open bare file");
    }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database() { sqlite3_close(db_); }
    sqlite3* get() const { return db_; }

  private:
    sqlite3* db_ = nullptr;
};

// The least any store must do per command: one transaction writing the same
// rows, with statements prepared once and texts made beforehand.
class BareRun {
  public:
    BareRun() : database_(make_schema(folder_ / "bare.sqlite")), db_(database_) {
        exec(db_.get(), "PRAGMA journal_mode=WAL");
        exec(db_.get(), "PRAGMA synchronous=FULL");
    }

    void write(const CommandRows& r) {
        exec(db_.get(), "BEGIN DEFERRED");
        undo_.text(1, r.undo_game).run();
        session_.text(1, record_)
            .text(2, r.session_state)
            .text(3, r.summary)
            .text(4, r.title)
            .run();
        event_.integer(1, r.revision)
            .text(2, r.request_id)
            .text(3, r.request)
            .text(4, r.state)
            .run();
        current_.text(1, r.state).run();
        exec(db_.get(), "COMMIT");
    }

  private:
    // The same schema as the store's, made by the store itself.
    static fs::path make_schema(fs::path path) {
        Store schema = must(Store::open(path), "open bare");
        return path;
    }

    Folder folder_;
    fs::path database_;
    Database db_;
    Prepared undo_{db_.get(), "INSERT INTO undo(game) VALUES(?1)"};
    Prepared session_{
        db_.get(),
        "INSERT INTO saved_sessions(id,state,undo,summary,title,created_at,updated_at)"
        " VALUES(?1,?2,'[]',?3,?4,'t','t') ON CONFLICT(id) DO UPDATE SET "
        "state=excluded.state,summary=excluded.summary,title=excluded.title,"
        "updated_at=excluded.updated_at"};
    Prepared event_{db_.get(),
                    "INSERT INTO events(revision,request_id,request,state) VALUES(?1,?2,?3,?4)"};
    Prepared current_{db_.get(), "INSERT OR REPLACE INTO current(id,state) VALUES(1,?1)"};
    std::string record_ = request_id(0);
};

struct Clock {
    double wall = 0;
    double cpu = 0;

    template <class F>
    void time(F&& work) {
        const double cpu_begin = thread_cpu_seconds();
        const auto begin = std::chrono::steady_clock::now();
        work();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
        wall += took.count();
        cpu += thread_cpu_seconds() - cpu_begin;
    }
};

// A first, untimed store run records the rows; then a second store run and
// the bare run take turns, 50 commands each, so that both meet the same
// load on the disk.
void compare(benchmark::State& state, Scenario& s) {
    constexpr std::size_t turn = 50;
    for (auto _ : state) {
        std::vector<CommandRows> rows;
        {
            StoreRun recording(s);
            for (const ActionRequest& request : s.requests)
                recording.apply(request);
            rows = rows_written(recording.database(), recording.first_revision());
        }
        double bytes = 0;
        for (const CommandRows& r : rows)
            bytes += static_cast<double>(r.bytes());
        s.bytes_per_command = bytes / static_cast<double>(rows.size());

        StoreRun store(s);
        BareRun bare;
        Clock store_clock;
        Clock bare_clock;
        for (std::size_t from = 0; from < command_count; from += turn) {
            const std::size_t to = std::min(command_count, from + turn);
            store_clock.time([&] {
                for (std::size_t i = from; i < to; ++i)
                    store.apply(s.requests[i]);
            });
            bare_clock.time([&] {
                for (std::size_t i = from; i < to; ++i)
                    bare.write(rows[i]);
            });
        }
        s.store_seconds = store_clock.wall;
        s.store_cpu_seconds = store_clock.cpu;
        s.bare_seconds = bare_clock.wall;
        s.bare_cpu_seconds = bare_clock.cpu;
        state.SetIterationTime(s.store_seconds);
    }
    const auto n = static_cast<double>(command_count);
    state.counters["store_cmd/s"] = n / s.store_seconds;
    state.counters["bare_cmd/s"] = n / s.bare_seconds;
    state.counters["store/bare"] = s.store_seconds / s.bare_seconds;
    state.counters["store_cpu_ms"] = s.store_cpu_seconds * 1e3 / n;
    state.counters["bare_cpu_ms"] = s.bare_cpu_seconds * 1e3 / n;
    state.counters["KB/command"] = s.bytes_per_command / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<Scenario> scenarios;
    scenarios.push_back(fresh_match());
    scenarios.push_back(late_fixture());

    for (Scenario& s : scenarios) {
        benchmark::RegisterBenchmark(fmt::format("store_vs_bare/{}", s.name).c_str(),
                                     [&s](benchmark::State& st) { compare(st, s); })
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    for (const Scenario& s : scenarios) {
        if (s.store_seconds <= 0 || s.bare_seconds <= 0)
            continue;
        std::printf(
            "%-13s store %6.0f commands/s (cpu %.2f ms each)   bare %6.0f commands/s "
            "(cpu %.2f ms each)   store/bare %.2f   (%.0f KB written per command)\n",
            s.name.c_str(), command_count / s.store_seconds,
            s.store_cpu_seconds * 1e3 / command_count, command_count / s.bare_seconds,
            s.bare_cpu_seconds * 1e3 / command_count, s.store_seconds / s.bare_seconds,
            s.bytes_per_command / 1024.0);
    }
    return 0;
}
