// Starting and scoring an X01 match, correcting its result and changing its rules.

#include "match.hpp"

#include <numeric>
#include <utility>

#include "text.hpp"

namespace veltrano {

namespace {

constexpr std::size_t max_name_length = 40;
constexpr std::uint8_t max_target = 25;

// Trims in place and tells whether 1-40 scalar values are left.
bool trim_and_check_length(std::string& name) {
    text::trim_in_place(name);
    // The limit applies to what text::count_scalar_values returns after trimming, so surrounding
    // spaces never count.
    const std::size_t length = text::count_scalar_values(name);
    return length >= 1 && length <= max_name_length;
}

bool is_starting_score(std::uint16_t score) {
    return score == 301 || score == 501 || score == 701 || score == 1001;
}

// The side that reached `target` exactly while the other stayed below it.
std::optional<Side> sole_side_at_target(std::array<std::uint8_t, 2> counts, std::uint8_t target) {
    // With target 3, {3,1} gives side 0, while {3,3} and {4,0} give no side, since a count above
    // the target is no sole winner either.
    if (counts[0] == target && counts[1] < target)
        return 0;
    if (counts[1] == target && counts[0] < target)
        return 1;
    return std::nullopt;
}

}  // namespace

Result<std::uint16_t> Dart::value() const {
    // A miss is only segment 0 as a single, and the bull (25) takes single or double but never
    // treble. T20 gives 60 and D25 gives 50.
    const bool valid = (segment == 0 && multiplier == 1) ||
                       (segment >= 1 && segment <= 20 && multiplier >= 1 && multiplier <= 3) ||
                       (segment == 25 && (multiplier == 1 || multiplier == 2));
    if (!valid)
        return Error{"Choose a valid dartboard segment."};
    return static_cast<std::uint16_t>(segment * multiplier);
}

Result<void> validate_name(std::string& name) {
    if (!trim_and_check_length(name))
        return Error{"Names must contain 1–40 characters."};
    return {};
}

Result<Match> Match::create(MatchConfig config) {
    // Both names are trimmed before either is judged, so the stored config
    // always holds trimmed names; the first failing check decides the message.
    const bool first_ok = trim_and_check_length(config.players[0]);
    const bool second_ok = trim_and_check_length(config.players[1]);
    if (!first_ok || !second_ok) {
        return Error{"Player names must contain between 1 and 40 characters."};
    }
    // Compared after trimming, so " Ann" and "ann" are refused as the same name.
    if (text::same_ignoring_case(config.players[0], config.players[1]))
        return Error{"Choose different player names."};
    if (!is_starting_score(config.starting_score))
        return Error{"Choose 301, 501, 701 or 1001."};
    // An absent sets_to_win means the match is played in legs only.
    if (config.sets_to_win && (*config.sets_to_win == 0 || *config.sets_to_win > max_target))
        return Error{"Choose 1–25 sets to win."};
    if (config.legs_to_win == 0 || config.legs_to_win > max_target || config.starting_player > 1) {
        return Error{"Choose 1–25 legs to win and a valid starting player."};
    }

    // Everything not set here keeps its default: no winners, nothing pending, empty history.
    // change_rules compares against exactly this shape to tell whether a match is untouched.
    Match m;
    m.scores = {config.starting_score, config.starting_score};
    m.legs = {0, 0};
    m.sets = {0, 0};
    m.set = 1;
    m.leg = 1;
    m.turn = config.starting_player;
    m.leg_starter = config.starting_player;
    m.config = std::move(config);
    return m;
}

Result<void> Match::apply(const ScoreAction& action) {
    // The rules index the per-side arrays by `turn`; a match that breaks the
    // invariants can only come from damaged stored data and is refused whole.
    if (auto sound = check_invariants(); !sound)
        return sound;

    // The next leg is handled before the finished-leg refusal below, since it is the only input
    // accepted after a checkout.
    if (std::holds_alternative<ScoreAction::NextLeg>(action.kind))
        return start_next_leg();

    if (leg_winner || winner)
        return Error{"This leg has finished. Start the next leg or undo the finish."};

    if (const auto* visit = std::get_if<ScoreAction::Visit>(&action.kind))
        return apply_total(*visit);
    return apply_dart(std::get<ScoreAction::Dart>(action.kind).dart);
}

Result<void> Match::start_next_leg() {
    // Needs a won leg, and once the match has a winner no further leg starts.
    if (!leg_winner || winner)
        return Error{"There is no next leg ready to start."};

    Side starter = 0;
    if (set_winner) {
        // Odd-numbered sets open with the match's first thrower, even ones with the other side.
        starter = (static_cast<std::uint64_t>(set) + config.starting_player) % 2;
        set_winner.reset();
        ++set;
        legs = {0, 0};
        leg = 1;
    } else {
        // Within a set the first throw alternates by starter, whoever won the leg.
        starter = 1 - leg_starter;
        ++leg;
    }
    leg_starter = starter;
    turn = starter;
    scores = {config.starting_score, config.starting_score};
    leg_winner.reset();
    pending.clear();
    return {};
}

Result<void> Match::apply_total(const ScoreAction::Visit& visit) {
    const std::uint16_t r = scores[turn];
    if (!pending.empty())
        return Error{"Complete or undo the current zivar before entering a turn total."};
    if (visit.zivar_used < 1 || visit.zivar_used > 3)
        return Error{"A visit must use between 1 and 3 zivar."};

    if (visit.bust) {
        if (visit.score != 0 || visit.checkout)
            return Error{"A bust scores zero and cannot be a checkout."};
        // A total is never deducted before it is accepted, so a bust has no score to restore;
        // record_visit passes the turn.
        record_visit(0, visit.zivar_used, {}, VisitEnd::bust);
        return {};
    }

    if (visit.checkout) {
        // The total must equal the remaining score exactly, and is_checkout_reachable must accept
        // it for that many zivar under the match's finish rule.
        if (visit.score != r ||
            !is_checkout_reachable(visit.score, visit.zivar_used, config.finish_rule))
            return Error{"That checkout is not possible with the selected number of zivar."};
        scores[turn] = 0;
        record_visit(visit.score, visit.zivar_used, {}, VisitEnd::checkout);
        return {};
    }

    // A total that reaches 0 must come as a checkout and one that goes past it
    // as a bust, under either finish rule; double-out may never leave 1.
    if (visit.score >= r || (config.finish_rule == FinishRule::double_out && r - visit.score == 1))
        return Error{"Confirm a valid double finish, or record a bust."};
    // Each dart gives at most 60, so a total of 150 from 2 zivar is refused here.
    if (!is_total_reachable(visit.score, visit.zivar_used))
        return Error{"That total is not possible with the selected number of zivar."};
    scores[turn] = static_cast<std::uint16_t>(r - visit.score);
    record_visit(visit.score, visit.zivar_used, {}, VisitEnd::scored);
    return {};
}

Result<void> Match::apply_dart(const Dart& dart) {
    const auto value = dart.value();
    if (!value)
        return Error{value.error()};

    // Scores drop dart by dart, so start is rebuilt from r plus the pending darts: r 441 after a
    // pending T20 gives start 501.
    const std::uint32_t r = scores[turn];
    // The side's score when the turn began: pending darts were already taken off.
    const std::uint32_t start = std::accumulate(
        pending.begin(), pending.end(), r,
        [](std::uint32_t sum, const Dart& d) { return sum + d.value().value_or(0); });
    const std::uint32_t v = *value;

    const bool double_out = config.finish_rule == FinishRule::double_out;
    // Under double-out with r 40, S20 leaves 20, and a second S20 then reaches 0 on a single and
    // busts, while D20 would check out. Under either rule, a dart above r busts.
    const bool bust =
        v > r || (double_out && r - v == 1) || (double_out && v == r && dart.multiplier != 2);
    // Pushed before the bust is acted on, so the busting dart is part of the recorded visit.
    pending.push_back(dart);

    if (bust) {
        // A bust restores the score the turn began with, undoing the pending darts.
        scores[turn] = static_cast<std::uint16_t>(start);
        std::vector<Dart> thrown = std::exchange(pending, {});
        const auto used = static_cast<std::uint8_t>(thrown.size());
        record_visit(0, used, std::move(thrown), VisitEnd::bust);
        return {};
    }

    // Deducted at once, so the score shown mid-turn already counts this dart.
    scores[turn] = static_cast<std::uint16_t>(r - v);
    const bool checkout = v == r;
    // Otherwise the dart stays pending and the same side keeps throwing.
    if (pending.size() == 3 || checkout) {
        std::vector<Dart> thrown = std::exchange(pending, {});
        const auto used = static_cast<std::uint8_t>(thrown.size());
        // The visit's score is what the turn took off: going from 501 to 321 records 180.
        record_visit(static_cast<std::uint16_t>(start - scores[turn]), used, std::move(thrown),
                     checkout ? VisitEnd::checkout : VisitEnd::scored);
    }
    return {};
}

void Match::record_visit(std::uint16_t score, std::uint8_t zivar_used, std::vector<Dart> zivar,
                         VisitEnd end) {
    const bool bust = end == VisitEnd::bust;
    const bool checkout = end == VisitEnd::checkout;
    history.push_back(
        Visit{set, leg, turn, score, zivar_used, std::move(zivar), scores[turn], bust, checkout});
    if (!checkout) {
        turn = 1 - turn;
        return;
    }
    // The turn stays with the leg's winner until the next leg starts.
    ++legs[turn];
    leg_winner = turn;
    // Legs are counted per set; reaching legs_to_win wins the set, or the match when it is played
    // in legs only.
    if (legs[turn] != config.legs_to_win)
        return;
    if (config.sets_to_win) {
        ++sets[turn];
        set_winner = turn;
        if (sets[turn] == *config.sets_to_win)
            winner = turn;
    } else {
        winner = turn;
    }
}

Result<void> Match::correct_result(std::array<std::uint8_t, 2> new_legs,
                                   std::array<std::uint8_t, 2> new_sets) {
    if (!winner)
        return Error{"Finish the match before correcting its result."};
    // With legs_to_win 3, {3,2} makes side 0 the winner, while {3,3} or {4,1} is refused.
    const auto legs_winner = sole_side_at_target(new_legs, config.legs_to_win);
    if (!legs_winner)
        return Error{"One player must reach the legs target and the other must be below it."};
    if (config.sets_to_win) {
        const auto sets_winner = sole_side_at_target(new_sets, *config.sets_to_win);
        if (!sets_winner)
            return Error{"One player must reach the sets target and the other must be below it."};
        // The legs given are those of the final set, so their winner must also be the side that
        // took the sets.
        if (*sets_winner != *legs_winner)
            return Error{"The match winner must also win the final set."};
    } else if (new_sets[0] != 0 || new_sets[1] != 0) {
        return Error{"This match is played in legs, not sets."};
    }
    // Kept beside the scored fields, which stay as they were played.
    corrected_result = MatchResult{new_legs, new_sets, *legs_winner};
    return {};
}

Result<void> Match::change_rules(const MatchRules& rules) {
    // A match built afresh from this config; create fails only if the stored config itself is
    // invalid.
    auto fresh = create(config);
    if (!fresh)
        return Error{std::move(fresh.error())};
    if (*this != *fresh)
        return Error{"Change rules before recording any zivar or turns."};

    // Only the rules change, while names and first thrower carry over. create validates the new
    // rules before *this is replaced, so a refusal leaves the match as it was.
    MatchConfig next{config.players,    rules.starting_score, rules.finish_rule,
                     rules.sets_to_win, rules.legs_to_win,    config.starting_player};
    auto rebuilt = create(std::move(next));
    if (!rebuilt)
        return Error{std::move(rebuilt.error())};
    *this = std::move(*rebuilt);
    return {};
}

Result<void> Match::check_invariants() const {
    auto damaged = [](std::string_view what) {
        return Error{"The saved match is damaged: " + std::string(what)};
    };
    auto is_side = [](const std::optional<Side>& s) { return !s || *s <= 1; };
    if (config.starting_player > 1)
        return damaged("the starting player must be 0 or 1.");
    if (turn > 1 || leg_starter > 1)
        return damaged("the side to throw must be 0 or 1.");
    if (!is_side(set_winner) || !is_side(leg_winner) || !is_side(winner))
        return damaged("a winning side must be 0 or 1.");
    if (winner && !leg_winner)
        return damaged("a won match must have a leg winner.");
    // A third dart always closes the visit, so apply never leaves more than two zivar pending.
    if (pending.size() > 2)
        return damaged("no more than two zivar can be pending.");
    if (leg_winner && !pending.empty())
        return damaged("no zivar can be pending after a leg.");
    // Every pending dart must be valid, so apply_dart's value_or(0) never counts a refused dart as
    // zero.
    for (const Dart& d : pending) {
        if (!d.value())
            return damaged("a pending dart is not a valid dartboard segment.");
    }
    return {};
}

}  // namespace veltrano
