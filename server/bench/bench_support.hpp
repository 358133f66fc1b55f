#pragma once

// What the store and server benchmarks share: failing loudly, a private
// folder per run, a steady player's darts, a late fixture, and the bare
// SQLite commit of the same rows that an action writes, which is the least
// any store must do per action.

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <sqlite3.h>
#include <stdlib.h>

#include "store/history.hpp"
#include "store/records.hpp"
#include "store/store.hpp"

namespace veltrano::bench {

namespace fs = std::filesystem;

[[noreturn]] inline void die(std::string_view what) {
    std::fprintf(stderr, "%s: %.*s\n", program_invocation_short_name, static_cast<int>(what.size()),
                 what.data());
    std::exit(1);
}

template <class T>
T must(Result<T> value, std::string_view what) {
    if (!value)
        die(fmt::format("{}: {}", what, value.error()));
    return std::move(*value);
}

inline void must(Result<void> outcome, std::string_view what) {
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
inline Dart aim(unsigned left) {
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
inline ScoreAction next_input(const Match& game, bool by_dart) {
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

inline void play(Match& game, const ScoreAction& input) {
    must(game.apply(input), "planning a score");
}

inline MatchConfig long_match_config(std::string home, std::string away) {
    MatchConfig config;
    config.players = {std::move(home), std::move(away)};
    config.starting_score = 501;
    config.finish_rule = FinishRule::double_out;
    config.sets_to_win = 25;  // long enough that 2,000 commands never finish it
    config.legs_to_win = 5;
    return config;
}

// A fixture of 32 one-point games whose first 30 (first to `legs_to_win`
// legs) were played dart by dart, with game 31 (first to 25 sets) just
// started: a late state of a long night.
struct LateFixture {
    Fixture fixture;
    Match current;
};

inline LateFixture late_fixture(std::uint8_t legs_to_win = 2) {
    FixtureFormat format{"league", "League night", {}, 0, 0};
    for (int i = 0; i < 32; ++i) {
        GameFormat game{GameKind::singles, 501,          FinishRule::double_out,
                        legs_to_win,       std::nullopt, 1};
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
    return LateFixture{std::move(fixture), std::move(*current)};
}

// The visits a fixture's finished games and its current game hold.
inline std::size_t visits_of(const Fixture& fixture, const Match& current) {
    std::size_t visits = current.history.size();
    for (const Match& game : fixture.completed)
        visits += game.history.size();
    return visits;
}

// Peak resident memory of the process, in bytes, and its reset (Linux keeps
// the peak until it is cleared through clear_refs).
inline std::size_t peak_rss_bytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:"))
            return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
}

inline void reset_peak_rss() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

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

inline void exec(sqlite3* db, const char* sql) {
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
    // A new database at `path` with the store's schema; the saved-session row
    // written is `record_id`'s.
    BareRun(std::string record_id, const fs::path& path)
        : database_(make_schema(path)), db_(database_), record_(std::move(record_id)) {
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
    std::string record_;
};

}  // namespace veltrano::bench
