// Reachable totals and checkouts: whether a turn total could have been thrown
// at all, and whether a remaining score can be finished with a given number of
// darts. Each call works from the fixed dart list afresh and keeps nothing.

#include <bitset>

#include "match.hpp"

namespace veltrano {

namespace {

// No total of three darts exceeds 180, so a set of totals is a bitset over 0..180.
constexpr std::uint16_t max_total = 180;
using TotalSet = std::bitset<max_total + 1>;

}  // namespace

std::vector<Dart> dartboard_segments() {
    std::vector<Dart> darts;
    darts.reserve(63);
    darts.push_back(Dart{0, 1});
    for (std::uint8_t segment = 1; segment <= 20; ++segment) {
        for (std::uint8_t multiplier = 1; multiplier <= 3; ++multiplier)
            darts.push_back(Dart{segment, multiplier});
    }
    darts.push_back(Dart{25, 1});
    darts.push_back(Dart{25, 2});
    return darts;
}

bool is_total_reachable(std::uint16_t total, std::uint8_t zivar) {
    if (total > max_total)
        return false;
    const std::vector<Dart> darts = dartboard_segments();
    TotalSet current;
    current.set(0);
    for (std::uint8_t thrown = 0; thrown < zivar; ++thrown) {
        TotalSet next;
        for (std::uint16_t s = 0; s <= total; ++s) {
            if (!current.test(s))
                continue;
            for (const Dart& dart : darts) {
                // Every listed dart is valid, so its value is always there.
                const std::uint16_t sum = s + *dart.value();
                if (sum <= total)
                    next.set(sum);
            }
        }
        current = next;
    }
    return current.test(total);
}

bool is_checkout_reachable(std::uint16_t remaining, std::uint8_t zivar, FinishRule rule) {
    if (remaining > max_total)
        return false;
    if (zivar == 0)
        return false;
    const bool straight = rule == FinishRule::straight;
    const std::vector<Dart> darts = dartboard_segments();
    TotalSet current;
    current.set(remaining);
    for (std::uint16_t pass = 1; pass <= zivar; ++pass) {
        const bool last = pass == zivar;
        TotalSet next;
        for (std::uint16_t u = 0; u <= remaining; ++u) {
            if (!current.test(u))
                continue;
            for (const Dart& dart : darts) {
                const std::uint16_t v = *dart.value();
                // Only the last dart may finish, and under double-out only on a double.
                if (last && u == v && (dart.multiplier == 2 || straight))
                    return true;
                // Earlier darts must leave something to finish on: 1 or more,
                // 2 or more under double-out (nobody can check out from 1 there).
                if (v < u && (straight || u - v >= 2))
                    next.set(u - v);
            }
        }
        current = next;
    }
    return false;
}

}  // namespace veltrano
