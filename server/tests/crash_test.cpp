// Durability under a hard kill: a child process scores into a real database
// file and reports every answered command through a pipe; the parent kills
// it with SIGKILL at random moments. Every command that was answered must be
// in the event log with its revision, and the current row must be the state
// of the last event (or that state with scoring control released, when the
// store was opened again after it and nothing was applied since).

#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "apply_support.hpp"
#include "store/store.hpp"

namespace veltrano {
namespace {

using testing::command;
using testing::desktop;
using testing::TempFolder;

// One report of the child: the request id and the revision it produced.
struct Report {
    char id[40];
    std::uint64_t revision;
};

// The next command of a game that goes on for ever: new matches, turns of
// 60 down to a double, the next leg, and now and then an undo.
Command next_command(const Snapshot& state, std::uint64_t n) {
    const auto& game = state.game;
    if (!state.controller || state.controller->id != desktop.id)
        return command(R"({"type":"claim","force":true})");
    if (!game || game->winner)
        return command(testing::new_match_json("Ann", "Ben", 301, 2));
    if (game->leg_winner)
        return command(testing::next_leg_json);
    if (n % 7 == 6 && state.can_undo)
        return command(R"({"type":"undo"})");
    const unsigned remaining = game->scores[game->turn];
    if (remaining <= 40 && remaining % 2 == 0)
        return command(testing::visit_json(remaining, 3, true));
    const unsigned score = remaining >= 62 ? 60 : remaining - 2;  // never leave 1
    return command(testing::visit_json(score));
}

// The child: scores until it is killed. Never returns.
[[noreturn]] void run_scorer(const std::filesystem::path& database, int report_fd,
                             std::uint64_t first_id) {
    auto opened = Store::open(database);
    if (!opened)
        _exit(2);
    Store& store = *opened;
    for (std::uint64_t n = 0; n < 100000; ++n) {
        ActionRequest request{fmt::format("c0000000-0000-4000-8000-{:012x}", first_id + n),
                              store.state.revision, desktop.id, desktop.name,
                              next_command(store.state, n)};
        auto result = store.apply(request, ClientRole::desktop);
        if (!result)
            _exit(3);
        Report report{};
        std::memcpy(report.id, request.id.data(), request.id.size());
        report.revision = result->revision;
        if (::write(report_fd, &report, sizeof report) != static_cast<ssize_t>(sizeof report))
            _exit(4);
    }
    _exit(0);
}

// Reads whole reports from `fd` until `deadline`, or until end of file when
// `deadline` is none.
void collect(int fd, std::vector<Report>& reports, std::string& partial,
             std::optional<std::chrono::steady_clock::time_point> deadline) {
    for (;;) {
        int timeout = -1;
        if (deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                *deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return;
            timeout = static_cast<int>(left.count());
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, timeout);
        if (ready == 0)
            return;
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            ADD_FAILURE() << "poll: " << std::strerror(errno);
            return;
        }
        char buffer[4096];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0)
            return;  // end of file: the child is gone
        partial.append(buffer, static_cast<std::size_t>(got));
        while (partial.size() >= sizeof(Report)) {
            Report report;
            std::memcpy(&report, partial.data(), sizeof report);
            reports.push_back(report);
            partial.erase(0, sizeof report);
        }
    }
}

void check_database(const std::filesystem::path& database, const std::vector<Report>& answered) {
    auto conn = testing::open_raw(database);
    // Killed before the store had made its tables: nothing can have been answered.
    if (testing::count_of(conn, "SELECT COUNT(*) FROM sqlite_master WHERE name='events'") == 0) {
        EXPECT_TRUE(answered.empty());
        return;
    }
    for (const Report& report : answered) {
        const std::string id(report.id);
        auto revision = conn.query_int64("SELECT revision FROM events WHERE request_id=?1", id);
        ASSERT_TRUE(revision.has_value()) << revision.error();
        ASSERT_TRUE(revision->has_value()) << "answered but not logged: " << id;
        EXPECT_EQ(static_cast<std::uint64_t>(**revision), report.revision) << id;
    }
    auto last = testing::text_of(conn, "SELECT state FROM events ORDER BY revision DESC LIMIT 1");
    auto current = testing::text_of(conn, "SELECT state FROM current WHERE id=1");
    if (!last)
        return;  // nothing applied yet
    ASSERT_TRUE(current.has_value());
    if (*current == *last)
        return;
    // Opening the store after the last event releases control with a revision
    // of its own and no event; nothing else may differ.
    auto last_state = snapshot_from_json(*last);
    auto current_state = snapshot_from_json(*current);
    ASSERT_TRUE(last_state.has_value()) << last_state.error();
    ASSERT_TRUE(current_state.has_value()) << current_state.error();
    ASSERT_TRUE(last_state->controller.has_value()) << "current differs from the last event";
    Snapshot released = *last_state;
    released.controller.reset();
    released.revision += 1;
    EXPECT_EQ(*current_state, released);
}

TEST(Crash, EveryAnsweredCommandSurvivesAKill) {
    TempFolder folder;
    const auto database = folder.database();
    const std::uint32_t seed = std::random_device{}();
    SCOPED_TRACE(fmt::format("seed {}", seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> kill_after_ms(0, 400);

    std::vector<Report> all_answered;
    constexpr int rounds = 15;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(fmt::format("round {}", round));
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            run_scorer(database, fds[1], static_cast<std::uint64_t>(round) << 32);
        }
        ::close(fds[1]);

        std::vector<Report> answered;
        std::string partial;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kill_after_ms(random));
        collect(fds[0], answered, partial, deadline);
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // The child must have died by the kill, not by a failure of its own.
        ASSERT_TRUE(WIFSIGNALED(status)) << "child exit code " << WEXITSTATUS(status);
        collect(fds[0], answered, partial, std::nullopt);
        ::close(fds[0]);

        all_answered.insert(all_answered.end(), answered.begin(), answered.end());
        check_database(database, all_answered);
        if (::testing::Test::HasFatalFailure())
            return;
    }
    EXPECT_FALSE(all_answered.empty());
    RecordProperty("answered_commands", static_cast<int>(all_answered.size()));

    // And the store opens on what is left, carrying on from the last revision.
    auto store = Store::open(database);
    ASSERT_TRUE(store.has_value()) << store.error();
    auto conn = testing::open_raw(database);
    auto last = conn.query_int64("SELECT MAX(revision) FROM events");
    ASSERT_TRUE(last.has_value() && last->has_value());
    EXPECT_GE(store->state.revision, static_cast<std::uint64_t>(**last));
    EXPECT_FALSE(store->state.controller.has_value());
}

}  // namespace
}  // namespace veltrano
