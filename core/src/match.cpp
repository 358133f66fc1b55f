// Starting and scoring an X01 match.

#include "match.hpp"

namespace veltrano {

Expected<std::uint16_t> Dart::value() const {
    const bool valid = (segment == 0 && multiplier == 1) ||
                       (segment >= 1 && segment <= 20 && multiplier >= 1 && multiplier <= 3) ||
                       (segment == 25 && (multiplier == 1 || multiplier == 2));
    if (!valid) return std::unexpected(std::string("Choose a valid dartboard segment."));
    return static_cast<std::uint16_t>(segment * multiplier);
}

Outcome Match::check_invariants() const {
    auto damaged = [](std::string_view what) {
        return std::unexpected("The saved match is damaged: " + std::string(what));
    };
    auto is_side = [](const std::optional<Side>& s) { return !s || *s <= 1; };
    if (config.starting_player > 1) return damaged("the starting player must be 0 or 1.");
    if (turn > 1 || leg_starter > 1) return damaged("the side to throw must be 0 or 1.");
    if (!is_side(set_winner) || !is_side(leg_winner) || !is_side(winner))
        return damaged("a winning side must be 0 or 1.");
    if (winner && !leg_winner) return damaged("a won match must have a leg winner.");
    if (pending.size() > 2) return damaged("no more than two zivar can be pending.");
    if (leg_winner && !pending.empty()) return damaged("no zivar can be pending after a leg.");
    for (const Dart& d : pending) {
        if (!d.value()) return damaged("a pending dart is not a valid dartboard segment.");
    }
    return {};
}

}  // namespace veltrano
