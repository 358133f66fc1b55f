#pragma once

// What the processing of one action request needs beyond the records: the
// role of the sender, the refusal it may end in, and the store's own fixed
// sentences. The processing itself is `Store::apply` (admission and commit)
// with the command step of effects.hpp.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "commands.hpp"
#include "expected.hpp"
#include "records.hpp"
#include "sqlite.hpp"

namespace veltrano {

// Who sent a request, as the server decides it from the bearer token.
enum class ClientRole : std::uint8_t {
    desktop,  // the admin token, used from the machine itself
    scorer,   // the scorer token of a paired phone
    overlay,  // the overlay token of the broadcast graphic (read-only)
};

// A refused or failed request. The server answers 409 when `conflict` is set
// (a stale revision, a refused claim of scoring control), 507 or 503 when
// the storage failed (`storage`: full, or failing) and 400 otherwise.
struct ApplyError {
    std::string message;
    bool conflict = false;
    sqlite::StorageFault storage = sqlite::StorageFault::none;
    bool operator==(const ApplyError&) const = default;
};

// The request's refusal with this sentence: a rule's, the engine's or the
// database's, passed on unchanged.
inline Error<ApplyError> refuse(std::string_view message, bool conflict = false) {
    return Error{ApplyError{std::string(message), conflict}};
}

// Whether `s` is a UUID in one of its four text forms: 32 hexadecimal digits,
// 8-4-4-4-12 with hyphens, that form in braces, or the "urn:uuid:" URN. Digits
// of either case; version and variant are not checked.
bool is_uuid_text(std::string_view s);

// The store's own refusals. Engine refusals and those of the saved sessions
// reach the client as their own sentences.
namespace store_message {
inline constexpr std::string_view overlay_read_only = "The overlay cannot change scores.";
inline constexpr std::string_view desktop_only = "This control is only available on the desktop.";
inline constexpr std::string_view control_to_change_game =
    "Take scoring control before changing this game.";
inline constexpr std::string_view invalid_identifier =
    "Invalid scoring device or request identifier.";
inline constexpr std::string_view request_id_used =
    "This request identifier has already been used.";
inline constexpr std::string_view stale_revision =
    "The match changed on another device. Check the current score and try again.";
inline constexpr std::string_view another_device_scoring =
    "Another device is scoring. Release control there, or take over on the desktop.";
inline constexpr std::string_view release_refused =
    "Only the scorer or desktop can release control.";
inline constexpr std::string_view new_match_on_desktop = "Start a new match on the desktop.";
inline constexpr std::string_view control_to_score =
    "Take scoring control before entering a score.";
inline constexpr std::string_view control_to_undo = "Take scoring control before undoing a score.";
inline constexpr std::string_view control_to_unstart =
    "Take scoring control before un-starting a game.";
inline constexpr std::string_view control_to_first_throw =
    "Take scoring control before changing the first throw.";
inline constexpr std::string_view nothing_to_undo = "There is nothing to undo.";
inline constexpr std::string_view no_match_to_score = "Start a match on the desktop first.";
inline constexpr std::string_view already_active = "That match or fixture is already active.";
inline constexpr std::string_view no_match_to_correct = "Choose a completed match first.";
inline constexpr std::string_view no_game_at_index =
    "Choose a completed game in the current fixture or match.";
inline constexpr std::string_view too_many_formats = "Save up to 100 formats.";
inline constexpr std::string_view too_many_teams = "Save up to 100 teams.";
inline constexpr std::string_view no_fixture = "Start a fixture first.";
inline constexpr std::string_view scorer_next_lineup_only =
    "The scorer can choose only the next lineup after the current game finishes.";
inline constexpr std::string_view no_fixture_game = "Start a fixture game first.";
inline constexpr std::string_view no_match_for_rules = "Start a match first.";
inline constexpr std::string_view standalone_rules =
    "Standalone matches use 301 or 501, double out.";
inline constexpr std::string_view overlay_size_range =
    "Choose a graphic size between 50% and 125%.";
}  // namespace store_message

}  // namespace veltrano
