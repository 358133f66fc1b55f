#pragma once

// Helpers shared by the store's tests: a private temporary folder that is
// removed afterwards, and small builders of the records a stored state holds.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "match.hpp"
#include "store/records.hpp"
#include "store/sqlite.hpp"
#include "temp_folder.hpp"

namespace veltrano::testing {

// A new folder for a store's files, removed with everything in it at the end
// of scope.
class TempFolder : public test_support::TempFolder {
  public:
    TempFolder() : test_support::TempFolder("veltrano-store") {}
    std::filesystem::path database() const { return path() / "matches.sqlite"; }
};

using test_support::mode_of;
using test_support::ScopedUmask;

// Whether `text` matches `form`, where '9' stands for a decimal digit, 'x'
// for a lower-case hexadecimal digit, and any other character for itself.
inline bool has_form(std::string_view text, std::string_view form) {
    if (text.size() != form.size())
        return false;
    for (std::size_t i = 0; i < form.size(); ++i) {
        const char c = text[i];
        const bool digit = c >= '0' && c <= '9';
        if (form[i] == '9') {
            if (!digit)
                return false;
        } else if (form[i] == 'x') {
            if (!digit && !(c >= 'a' && c <= 'f'))
                return false;
        } else if (c != form[i]) {
            return false;
        }
    }
    return true;
}

// A version-4 UUID text in lower case with hyphens.
inline bool is_uuid_v4(std::string_view text) {
    return has_form(text, "xxxxxxxx-xxxx-4xxx-xxxx-xxxxxxxxxxxx") &&
           std::string_view("89ab").find(text[19]) != std::string_view::npos;
}

// A time as the saved sessions keep it: "2024-05-01T20:15:03.123Z".
inline bool is_store_time(std::string_view text) {
    return has_form(text, "9999-99-99T99:99:99.999Z");
}

inline sqlite::Connection open_raw(const std::filesystem::path& path) {
    auto conn = sqlite::Connection::open(path.string());
    if (!conn) {
        ADD_FAILURE() << conn.error();
        std::abort();
    }
    return std::move(*conn);
}

// Runs SQL that a test relies on; a failure there is a fault of the test.
inline void must(const Result<void>& outcome) {
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
}

inline std::optional<std::string> text_of(sqlite::Connection& conn, std::string_view sql,
                                          std::string_view param = {}) {
    auto result = param.empty() ? conn.query_text(sql) : conn.query_text(sql, param);
    if (!result) {
        ADD_FAILURE() << result.error();
        return std::nullopt;
    }
    return *result;
}

inline std::int64_t count_of(sqlite::Connection& conn, std::string_view sql) {
    auto result = conn.query_int64(sql);
    if (!result || !*result) {
        ADD_FAILURE() << (result ? std::string("no row") : result.error());
        return -1;
    }
    return **result;
}

inline Match new_match(std::string home = "Ann", std::string away = "Ben",
                       std::optional<std::uint8_t> sets_to_win = std::nullopt) {
    MatchConfig config;
    config.players = {std::move(home), std::move(away)};
    config.starting_score = 501;
    config.finish_rule = FinishRule::double_out;
    config.sets_to_win = sets_to_win;
    config.legs_to_win = 3;
    config.starting_player = 0;
    auto match = Match::create(std::move(config));
    if (!match) {
        ADD_FAILURE() << match.error();
        std::abort();
    }
    return std::move(*match);
}

// The same match after the home side has scored `points` in its first visit
// (written directly: the store keeps whatever the engine made).
inline Match scored(Match match, std::uint16_t points) {
    match.scores[0] = static_cast<std::uint16_t>(match.scores[0] - points);
    match.turn = 1;
    return match;
}

inline Match won_by(Match match, Side side) {
    match.legs[side] = match.config.legs_to_win;
    match.leg_winner = side;
    match.winner = side;
    return match;
}

// A fixture of `games` singles games worth `points` each, with one empty
// lineup per game and nothing played.
inline Fixture new_fixture(std::size_t games, std::uint8_t points = 2, std::string home = "Reds",
                           std::string away = "Blues") {
    Fixture fixture;
    fixture.format.id = "league";
    fixture.format.name = "League night";
    for (std::size_t i = 0; i < games; ++i) {
        GameFormat game;
        game.kind = GameKind::singles;
        game.starting_score = 501;
        game.finish_rule = FinishRule::double_out;
        game.legs_to_win = 2;
        game.points = points;
        fixture.format.games.push_back(game);
    }
    fixture.teams[0].id = "reds";
    fixture.teams[0].name = std::move(home);
    fixture.teams[1].id = "blues";
    fixture.teams[1].name = std::move(away);
    fixture.date = "2024-05-01";
    fixture.lineups.resize(games);
    return fixture;
}

inline Snapshot match_state(Match game, std::uint64_t revision = 1) {
    Snapshot state;
    state.revision = revision;
    state.game = std::move(game);
    return state;
}

}  // namespace veltrano::testing
