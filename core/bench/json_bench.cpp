// Writing and reading the JSON of a long match, the largest text the store
// keeps per state (undo entries and saved sessions hold whole matches). The
// reading target is a 400 KB match in under 2 ms.

#include <cstdint>
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "json/document.hpp"
#include "json/reader.hpp"
#include "match.hpp"

namespace {

using veltrano::Dart;
using veltrano::Match;
using veltrano::MatchConfig;
using veltrano::ScoreAction;

constexpr std::size_t target_visits = 2050;  // about 400 KB of JSON

// A small deterministic generator, so every run benchmarks the same text.
class Darts {
  public:
    // A plausible dart for a side with `left` to go: mostly trebles and singles
    // of the top segments, an attempt at the double when a finish is on.
    Dart next(std::uint16_t left) {
        const std::uint32_t roll = step() % 100;
        if (left <= 40 && left % 2 == 0 && roll < 40)
            return Dart{static_cast<std::uint8_t>(left / 2), 2};
        if (left == 50 && roll < 20)
            return Dart{25, 2};
        if (roll < 5)
            return Dart{0, 1};
        if (roll < 7)
            return Dart{25, 1};
        const auto segment = static_cast<std::uint8_t>(1 + step() % 20);
        return Dart{segment, static_cast<std::uint8_t>(roll < 30 ? 3 : roll < 35 ? 2 : 1)};
    }

  private:
    std::uint32_t step() {
        state_ = state_ * 1664525u + 1013904223u;
        return state_ >> 8;
    }
    std::uint32_t state_ = 20240601u;
};

// A long sets match played dart by dart through the rules until it holds
// `target_visits` visits: every visit lists its darts, as a phone enters them.
Match long_match() {
    MatchConfig config;
    config.players = {"Ελένη Παπαδοπούλου", "Jo \"The Hammer\" Smith"};
    config.starting_score = 501;
    config.sets_to_win = 25;
    config.legs_to_win = 25;
    auto created = Match::create(config);
    if (!created) {
        fmt::print(stderr, "cannot create the match: {}\n", created.error());
        std::exit(1);
    }
    Match m = std::move(*created);
    Darts darts;
    while (m.history.size() < target_visits) {
        const ScoreAction action =
            m.leg_winner ? ScoreAction{ScoreAction::NextLeg{}}
                         : ScoreAction{ScoreAction::Dart{darts.next(m.scores[m.turn])}};
        if (auto ok = m.apply(action); !ok) {
            fmt::print(stderr, "the rules refused a benchmark input: {}\n", ok.error());
            std::exit(1);
        }
    }
    return m;
}

const Match& sample_match() {
    static const Match match = long_match();
    return match;
}

const std::string& sample_text() {
    static const std::string text = veltrano::match_to_json(sample_match());
    return text;
}

void write_match(benchmark::State& state) {
    const Match& m = sample_match();
    for (auto _ : state) {
        std::string text = veltrano::match_to_json(m);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(sample_text().size()));
}
BENCHMARK(write_match)->Unit(benchmark::kMicrosecond);

// Tokenizing alone, to tell the parser's share of a read from the typed readers'.
void parse_match_text(benchmark::State& state) {
    const std::string& text = sample_text();
    for (auto _ : state) {
        auto doc = veltrano::json::parse(text);
        if (!doc)
            state.SkipWithError("the match text did not parse");
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
}
BENCHMARK(parse_match_text)->Unit(benchmark::kMicrosecond);

void read_match(benchmark::State& state) {
    const std::string& text = sample_text();
    for (auto _ : state) {
        auto m = veltrano::match_from_json(text);
        if (!m)
            state.SkipWithError("the match text was refused");
        benchmark::DoNotOptimize(m);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
}
BENCHMARK(read_match)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    const Match& m = sample_match();
    std::size_t darts = 0;
    for (const auto& v : m.history)
        darts += v.zivar.size();
    fmt::print("Match JSON: {} bytes ({:.1f} KiB), {} visits, {} darts, set {} leg {}\n",
               sample_text().size(), static_cast<double>(sample_text().size()) / 1024.0,
               m.history.size(), darts, m.set, m.leg);
    // The read must give back exactly what was written.
    auto back = veltrano::match_from_json(sample_text());
    if (!back || *back != m) {
        fmt::print(stderr, "the match did not survive a round trip\n");
        return 1;
    }

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
