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

#include "bench_support.hpp"
#include "json/writer.hpp"
#include "store/commands.hpp"
#include "store/history.hpp"
#include "store/records.hpp"
#include "store/store.hpp"

namespace {

using namespace veltrano;
using namespace veltrano::bench;

constexpr std::size_t command_count = 2000;
constexpr std::string_view desk_id = "d0d0d0d0-0000-4000-8000-00000000000d";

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

Scenario late_fixture_scenario() {
    LateFixture late = late_fixture();
    Scenario s;
    s.name = "late_fixture";
    s.start.revision = 1;
    s.start.record_id = request_id(0);
    s.start.fixture = std::move(late.fixture);
    s.start.game = late.current;
    s.requests = plan_scores(late.current, 2, true);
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
            row.session_state = json::to_json(SavedState{snapshot.game, snapshot.fixture});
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
        Folder bare_folder;
        BareRun bare(request_id(0), bare_folder / "bare.sqlite");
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
    scenarios.push_back(late_fixture_scenario());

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
