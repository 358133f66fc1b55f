// The cost of leaving a long match: a 50-leg match scored dart by dart, one
// action per dart, then `new_match`, which saves the old match with its whole
// undo stack. Prints the time `new_match` took and the peak resident memory
// while it ran, beside the sizes it wrote.
//
// Run: veltrano_session_bench [legs]   (default 50)
// Set VELTRANO_BENCH_DIR to measure on another file system (default /tmp).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "bench_support.hpp"
#include "store/commands.hpp"

namespace {

using namespace veltrano;
using namespace veltrano::bench;
using Clock = std::chrono::steady_clock;

constexpr std::string_view desk_id = "d0d0d0d0-0000-4000-8000-00000000000d";

std::string request_id(std::uint64_t n) {
    return fmt::format("e0000000-0000-4000-8000-{:012x}", n);
}

double mib(std::size_t bytes) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned legs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    Folder folder;
    Store store = must(Store::open(folder / "matches.sqlite"), "open");
    std::uint64_t number = 0;
    auto apply = [&](Command command) {
        const ActionRequest request{request_id(++number), store.state.revision,
                                    std::string(desk_id), "Desk", std::move(command)};
        auto applied = store.apply_action(request, ClientRole::desktop);
        if (!applied)
            die(fmt::format("action refused: {}", applied.error().message));
    };

    // First to 25 sets of 5 legs: far longer than the legs played here.
    apply(Command{Command::NewMatch{long_match_config("Ann", "Ben")}});
    const std::string old_record = *store.state.record_id;

    const auto scoring_start = Clock::now();
    std::size_t darts = 0;
    unsigned legs_begun = 1;
    for (;;) {
        const Match& game = *store.state.game;
        if (game.leg_winner && legs_begun >= legs)
            break;
        if (game.winner)
            die("the match finished before its last leg");
        ScoreAction input = next_input(game, true);
        darts += std::holds_alternative<ScoreAction::Dart>(input.kind) ? 1 : 0;
        legs_begun += std::holds_alternative<ScoreAction::NextLeg>(input.kind) ? 1 : 0;
        apply(Command{Command::Score{input}});
    }
    const std::chrono::duration<double> scoring = Clock::now() - scoring_start;
    const std::size_t visits = store.state.game->history.size();
    const std::size_t undo_entries = static_cast<std::size_t>(
        must(store.conn.query_int64("SELECT count(*) FROM undo"), "undo count").value_or(0));
    const std::size_t state_bytes = store.state_text->json.size();

    const std::size_t rss_before = peak_rss_bytes();
    reset_peak_rss();
    const auto start = Clock::now();
    apply(Command{Command::NewMatch{long_match_config("Cy", "Di")}});
    const std::chrono::duration<double> took = Clock::now() - start;
    const std::size_t peak = peak_rss_bytes();

    const auto undo_bytes =
        must(store.conn.query_int64("SELECT length(CAST(undo AS BLOB)) FROM saved_sessions "
                                    "WHERE id=?1",
                                    old_record),
             "saved undo size")
            .value_or(0);
    fmt::print("{} legs scored dart by dart: {} darts, {} visits, {} actions in {:.1f} s\n", legs,
               darts, visits, number, scoring.count());
    fmt::print("  last state {:.0f} KB; saved undo value {:.1f} MiB of {} entries ({} left out)\n",
               static_cast<double>(state_bytes) / 1024.0, mib(static_cast<std::size_t>(undo_bytes)),
               undo_entries, store.undo_entries_dropped);
    fmt::print("new_match after it: {:.2f} s   (target < 5 s)\n", took.count());
    fmt::print("  peak RSS while it ran {:.0f} MiB   (target < 1024 MiB; {:.0f} MiB peak before)\n",
               mib(peak), mib(rss_before));
    return 0;
}
