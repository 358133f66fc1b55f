#pragma once

// The records of one two-sided X01 game and of the inputs that change it, with
// the rules that build and change them. Pure and synchronous: no clock, no I/O,
// no threads. Every operation succeeds or returns one finished English
// sentence, and a refused operation leaves its record exactly as it was.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "expected.hpp"
#include "json/reader_fwd.hpp"

namespace veltrano {

// A side is 0 (home, first player) or 1 (away). Readers accept any 64-bit
// value; the rules refuse anything but 0 and 1.
using Side = std::uint64_t;

enum class FinishRule : std::uint8_t { double_out = 0, straight = 1 };

struct Dart {
    std::uint8_t segment = 0;     // 0 miss, 1-20, 25 bull
    std::uint8_t multiplier = 1;  // 1 single, 2 double, 3 treble

    // segment x multiplier for a valid dart; otherwise the refusal.
    Result<std::uint16_t> value() const;
    bool operator==(const Dart&) const = default;
};

struct MatchConfig {
    std::array<std::string, 2> players;
    std::uint16_t starting_score = 0;
    FinishRule finish_rule = FinishRule::double_out;
    std::optional<std::uint8_t> sets_to_win;
    std::uint8_t legs_to_win = 0;
    Side starting_player = 0;
    bool operator==(const MatchConfig&) const = default;
};

// The rule fields of a MatchConfig, without its players and first thrower.
struct MatchRules {
    std::uint16_t starting_score = 0;
    FinishRule finish_rule = FinishRule::double_out;
    std::optional<std::uint8_t> sets_to_win;
    std::uint8_t legs_to_win = 0;
    bool operator==(const MatchRules&) const = default;
};

// One recorded turn.
struct Visit {
    std::uint32_t set = 1;
    std::uint32_t leg = 1;
    Side player = 0;
    std::uint16_t score = 0;
    std::uint8_t zivar_used = 0;
    std::vector<Dart> zivar;  // empty when the turn was entered as a total
    std::uint16_t remaining = 0;
    bool bust = false;
    bool checkout = false;
    bool operator==(const Visit&) const = default;
};

// A corrected result of a finished match.
struct MatchResult {
    std::array<std::uint8_t, 2> legs{};
    std::array<std::uint8_t, 2> sets{};
    Side winner = 0;
    bool operator==(const MatchResult&) const = default;
};

// The variants of a scoring input. They live outside ScoreAction so that the
// variant is default-constructible (g++ refuses nested default initializers
// before the enclosing class is complete).
namespace score_action {
struct Visit {
    std::uint16_t score = 0;
    std::uint8_t zivar_used = 0;
    bool checkout = false;
    bool bust = false;
    bool operator==(const Visit&) const = default;
};
struct Dart {
    veltrano::Dart dart;
    bool operator==(const Dart&) const = default;
};
struct NextLeg {
    bool operator==(const NextLeg&) const = default;
};
}  // namespace score_action

// One scoring input: a turn total, one dart, or the start of the next leg.
struct ScoreAction {
    using Visit = score_action::Visit;
    using Dart = score_action::Dart;
    using NextLeg = score_action::NextLeg;

    std::variant<Visit, Dart, NextLeg> kind;
    bool operator==(const ScoreAction&) const = default;
};

// The live state of one game.
struct Match {
    MatchConfig config;
    std::array<std::uint16_t, 2> scores{};
    std::array<std::uint8_t, 2> legs{};
    std::array<std::uint8_t, 2> sets{};
    std::uint32_t set = 1;
    std::optional<Side> set_winner;
    Side turn = 0;
    std::uint32_t leg = 1;
    Side leg_starter = 0;
    std::optional<Side> leg_winner;
    std::optional<Side> winner;
    std::vector<Dart> pending;
    std::vector<Visit> history;
    std::optional<MatchResult> corrected_result;

    // Equality is field by field; a Match is untouched when it equals the
    // fresh Match built from its own config.
    bool operator==(const Match&) const = default;

    // Validates the config (trimming the names) and builds the fresh match.
    static Result<Match> create(MatchConfig config);

    // Applies one scoring input.
    Result<void> apply(const ScoreAction& action);

    // Records the right result of a finished match without touching what was scored.
    Result<void> correct_result(std::array<std::uint8_t, 2> legs, std::array<std::uint8_t, 2> sets);

    // Replaces the rules of an untouched match, keeping players and first thrower.
    Result<void> change_rules(const MatchRules& rules);

    // Checks what the rules rely on of a match read from stored text: sides in
    // range, pending zivar valid and fewer than three, pending empty after a leg.
    // Every reader of a Match runs it, so damaged data never reaches the rules.
    Result<void> check_invariants() const;

  private:
    // The three kinds of scoring input, after `apply` has checked the match.
    Result<void> start_next_leg();
    Result<void> apply_total(const ScoreAction::Visit& visit);
    Result<void> apply_dart(const Dart& dart);

    // How a recorded visit ended the turn.
    enum class VisitEnd { scored, bust, checkout };
    void record_visit(std::uint16_t score, std::uint8_t zivar_used, std::vector<Dart> zivar,
                      VisitEnd end);
};

// Trims `name` in place and requires 1-40 characters.
Result<void> validate_name(std::string& name);

// ---- reachable totals and checkouts ----------------------------------------

// The 63 valid darts: the miss, then segments 1-20 as single, double, treble,
// then the outer bull and the bull.
std::vector<Dart> dartboard_segments();

// Whether `total` is the sum of `zivar` darts (a miss counting 0).
bool is_total_reachable(std::uint16_t total, std::uint8_t zivar);

// Whether `remaining` can be finished on the last of exactly `zivar` darts.
bool is_checkout_reachable(std::uint16_t remaining, std::uint8_t zivar, FinishRule rule);

// ---- JSON ------------------------------------------------------------------

void write(std::string& out, FinishRule rule);
void write(std::string& out, const Dart& dart);
void write(std::string& out, const MatchConfig& config);
void write(std::string& out, const MatchRules& rules);
void write(std::string& out, const Visit& visit);
void write(std::string& out, const MatchResult& result);
void write(std::string& out, const ScoreAction& action);
void write(std::string& out, const Match& match);

Result<void, json::JsonError> read(json::Reader& r, FinishRule& rule);
Result<void, json::JsonError> read(json::Reader& r, Dart& dart);
Result<void, json::JsonError> read(json::Reader& r, MatchConfig& config);
Result<void, json::JsonError> read(json::Reader& r, MatchRules& rules);
Result<void, json::JsonError> read(json::Reader& r, Visit& visit);
Result<void, json::JsonError> read(json::Reader& r, MatchResult& result);
Result<void, json::JsonError> read(json::Reader& r, ScoreAction& action);
Result<void, json::JsonError> read(json::Reader& r, Match& match);

// The JSON text of a match as the store keeps it.
std::string match_to_json(const Match& match);

// Reads one stored match text (nothing but white space around it). Errors
// carry line and column.
Result<Match> match_from_json(std::string_view text);

}  // namespace veltrano
