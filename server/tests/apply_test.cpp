// Processing of action requests on a real database file: the order of the
// admission checks and their messages, identifiers, replays, revisions,
// scoring control, the undo stack, and that a refused or failed request
// leaves every table, the live state and the scorer token as they were.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "apply_support.hpp"
#include "json/writer.hpp"
#include "store/store.hpp"
#include "text.hpp"

namespace veltrano {
namespace {

namespace msg = store_message;
using testing::command;
using testing::desktop;
using testing::Device;
using testing::must;
using testing::new_fixture_json;
using testing::new_match_json;
using testing::overlay;
using testing::phone;
using testing::phone2;
using testing::StoreSession;
using testing::visit_json;

// The command texts are posted as clients post them. In the control steps below, a forced claim
// takes control from another device only when the desktop sends it; a phone's forced claim is
// refused like a plain one.
constexpr std::string_view claim_json = R"({"type":"claim"})";
constexpr std::string_view force_claim_json = R"({"type":"claim","force":true})";
constexpr std::string_view release_json = R"({"type":"release"})";
constexpr std::string_view undo_json = R"({"type":"undo"})";
// Sent by a phone, this rules change shows the desktop-only check; sent by the desktop with nobody
// in control, it shows the check for control over the game.
constexpr std::string_view rules_501_json =
    R"({"type":"change_rules","rules":{"starting_score":301,"finish_rule":"double","sets_to_win":null,"legs_to_win":2}})";

// Expects a refusal with `message` and `conflict`.
void expect_refused(const Result<Snapshot, ApplyError>& result, std::string_view message,
                    bool conflict = false) {
    // The message after `<<` is built only when the assertion fails, that is when `result` holds a
    // state, so `result->revision` is read only then. An ASSERT leaves only this helper, so the
    // test goes on without the two EXPECTs below.
    ASSERT_FALSE(result.has_value()) << "applied, revision " << result->revision;
    EXPECT_EQ(result.error().message, message);
    EXPECT_EQ(result.error().conflict, conflict);
}

// ---- identifiers --------------------------------------------------------------

struct UuidCase {
    // The text handed to `is_uuid_text` and whether it must be accepted.
    std::string_view text;
    bool valid;
};

TEST(UuidText, AcceptsTheFourFormsOnly) {
    // Accepted forms are 32 bare hex digits, the 8-4-4-4-12 hyphenated form, that form in braces,
    // and that form after "urn:uuid:", in either letter case. Braces and the urn prefix need the
    // hyphens. Hyphens in other places, a missing brace, other brackets and surrounding spaces are
    // refused.
    const UuidCase cases[] = {
        {"0123456789abcdef0123456789ABCDEF", true},
        {"01234567-89ab-cdef-0123-456789abcdef", true},
        {"01234567-89AB-CDEF-0123-456789ABCDEF", true},
        {"{01234567-89ab-cdef-0123-456789abcdef}", true},
        {"urn:uuid:01234567-89ab-cdef-0123-456789abcdef", true},
        // Neither version nor variant is looked at.
        {"00000000-0000-0000-0000-000000000000", true},
        {"", false},
        {"0123456789abcdef0123456789abcde", false},
        {"0123456789abcdef0123456789abcdefa", false},
        {"0123456789abcdef0123456789abcdeg", false},
        {"01234567-89ab-cdef-0123-456789abcdeg", false},
        {"0123456789-ab-cdef-0123-456789abcde", false},
        {"01234567-89ab-cdef-0123_456789abcdef", false},
        {"{01234567-89ab-cdef-0123-456789abcdef", false},
        {"(01234567-89ab-cdef-0123-456789abcdef)", false},
        {"{0123456789abcdef0123456789abcdef}", false},
        {"urn:uuid:0123456789abcdef0123456789abcdef", false},
        {"urn:uuix:01234567-89ab-cdef-0123-456789abcdef", false},
        {" 01234567-89ab-cdef-0123-456789abcdef", false},
        {"01234567-89ab-cdef-0123-456789abcdef ", false},
    };
    // The text is printed in quotes on failure, so a leading or trailing space in a case shows.
    for (const auto& c : cases)
        EXPECT_EQ(is_uuid_text(c.text), c.valid) << "'" << c.text << "'";
}

// ---- admission: each check's message and the order between them ---------------

enum class Setup { fresh, desktop_match };

// One refused request. `change` edits the request after it is built against the live revision, so
// a single case can break the id, the revision or the name. `message` and `conflict` are what the
// refusal must carry.
struct AdmissionCase {
    std::string_view name;
    Setup setup;
    Device device;
    std::string command;
    std::function<void(ActionRequest&)> change;
    std::string_view message;
    bool conflict;
};

// These edits are the ones shared by several cases. `stale` moves the revision one past the live
// one: any revision but the live one is refused, ahead or behind, as the revision tests show.
void no_change(ActionRequest&) {}
void bad_request_id(ActionRequest& r) {
    r.id = "not-a-uuid";
}
void stale(ActionRequest& r) {
    r.revision += 1;
}

// The order the cases prove runs as follows. The overlay's read-only refusal comes first, then
// desktop-only kinds from a phone, then control over the game, then the identifiers, then the
// revision as a conflict, and last the command's own checks. Each earlier check wins even when a
// later one would also fail.
TEST(Admission, ChecksRunInOrderAndWriteNothing) {
    // Names may hold at most 32 characters, so 33 is the first length refused.
    const std::string long_name(33, 'n');
    const std::vector<AdmissionCase> cases = {
        {"overlay is refused before anything else", Setup::fresh, overlay, std::string(claim_json),
         bad_request_id, msg::overlay_read_only, false},
        {"overlay may not score either", Setup::desktop_match, overlay, visit_json(60), no_change,
         msg::overlay_read_only, false},
        {"phone sends a desktop-only kind", Setup::fresh, phone, R"({"type":"reset_pairing"})",
         no_change, msg::desktop_only, false},
        {"desktop-only comes before control", Setup::fresh, phone, std::string(rules_501_json),
         no_change, msg::desktop_only, false},
        {"desktop-only comes before the revision", Setup::fresh, phone,
         R"({"type":"restore_history","id":"x"})", stale, msg::desktop_only, false},
        {"desktop-only comes before identifiers", Setup::fresh, phone,
         R"({"type":"set_overlay_size","size_percent":80})", bad_request_id, msg::desktop_only,
         false},
        {"desktop changes rules without control", Setup::fresh, desktop,
         std::string(rules_501_json), no_change, msg::control_to_change_game, false},
        {"control comes before identifiers", Setup::desktop_match, phone,
         testing::lineup_json("scorer_lineup", 0, "R1", "B1"), bad_request_id,
         msg::control_to_change_game, false},
        {"control comes before the revision", Setup::desktop_match, phone,
         R"({"type":"scorer_start_game"})", stale, msg::control_to_change_game, false},
        {"desktop sends a scorer's first throw without control", Setup::fresh, desktop,
         R"({"type":"scorer_starting_side","side":1})", no_change, msg::control_to_change_game,
         false},
        {"bad request id", Setup::fresh, desktop, std::string(claim_json), bad_request_id,
         msg::invalid_identifier, false},
        {"bad device id", Setup::fresh, desktop, std::string(claim_json),
         [](ActionRequest& r) { r.client_id = "desk"; }, msg::invalid_identifier, false},
        {"empty name", Setup::fresh, desktop, std::string(claim_json),
         [](ActionRequest& r) { r.client_name = ""; }, msg::invalid_identifier, false},
        {"blank name", Setup::fresh, phone, std::string(claim_json),
         [](ActionRequest& r) { r.client_name = " \t\u3000 "; }, msg::invalid_identifier, false},
        {"33-character name", Setup::fresh, phone, std::string(claim_json),
         [&](ActionRequest& r) { r.client_name = long_name; }, msg::invalid_identifier, false},
        {"identifiers come before the revision", Setup::fresh, desktop, std::string(claim_json),
         [](ActionRequest& r) {
             // Both the device id and the revision are wrong here, and the identifier message must
             // win.
             r.client_id = "x";
             r.revision = 7;
         },
         msg::invalid_identifier, false},
        {"stale revision is a conflict", Setup::fresh, desktop, std::string(claim_json), stale,
         msg::stale_revision, true},
        {"a phone's new match with a stale revision is a conflict", Setup::desktop_match, phone,
         new_match_json(), stale, msg::stale_revision, true},
        {"a phone may not start a match", Setup::desktop_match, phone, new_match_json(), no_change,
         msg::new_match_on_desktop, false},
        {"the revision comes before the command's control check", Setup::desktop_match, phone,
         visit_json(60), stale, msg::stale_revision, true},
        {"score without control", Setup::desktop_match, phone, visit_json(60), no_change,
         msg::control_to_score, false},
        {"score without control and without a match", Setup::fresh, desktop, visit_json(60),
         no_change, msg::control_to_score, false},
        {"a refused claim is a conflict", Setup::desktop_match, phone, std::string(claim_json),
         no_change, msg::another_device_scoring, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new store in its own folder, so an earlier case's rows cannot change
        // the dump compared below.
        StoreSession s;
        if (c.setup == Setup::desktop_match)
            s.ok(desktop, new_match_json());
        // The live state, every table and the scorer token are captured before sending, to prove a
        // refusal wrote nothing anywhere.
        const Snapshot before = s.store().state;
        const std::string tables = s.dump();
        const std::string token = s.store().scorer_token;

        ActionRequest request = s.request(c.device, command(c.command));
        c.change(request);
        expect_refused(s.send(request, c.device.role), c.message, c.conflict);

        EXPECT_EQ(s.store().state, before);
        EXPECT_EQ(s.dump(), tables);
        EXPECT_EQ(s.store().scorer_token, token);
    }
}

struct IdentifierCase {
    std::string_view name;
    std::string id;
    std::string client_id;
    std::string client_name;
    bool accepted;
};

TEST(Admission, IdentifierFormsAndNameLengths) {
    // "é" takes two bytes in UTF-8, so 32 of them make 64 bytes. Being accepted shows the limit
    // counts characters, not bytes.
    std::string two_byte_32;
    for (int i = 0; i < 32; ++i)
        two_byte_32 += "é";
    const std::vector<IdentifierCase> cases = {
        {"upper case", "ABCDEF01-2345-4678-89AB-CDEF01234567", desktop.id, "Desk", true},
        {"braces", "{abcdef01-2345-4678-89ab-cdef01234567}", desktop.id, "Desk", true},
        {"urn", "urn:uuid:abcdef01-2345-4678-89ab-cdef01234567", desktop.id, "Desk", true},
        {"bare digits", "abcdef0123454678a9abcdef01234567", "ABCDEF0123454678A9ABCDEF01234567",
         "Desk", true},
        {"32 two-byte characters", "abcdef01-2345-4678-89ab-cdef01234568", desktop.id, two_byte_32,
         true},
        {"33 two-byte characters", "abcdef01-2345-4678-89ab-cdef01234569", desktop.id,
         two_byte_32 + "é", false},
        {"spaces around do not count", "abcdef01-2345-4678-89ab-cdef0123456a", desktop.id,
         "  " + std::string(32, 'x') + "\u00a0 ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreSession s;
        // Revision 0 is the live revision of a new store. The role is passed apart from the device
        // id, so a bare-digit device id can still send as the desktop.
        ActionRequest request{c.id, 0, c.client_id, c.client_name, command(claim_json)};
        auto result = s.send(request, ClientRole::desktop);
        if (!c.accepted) {
            expect_refused(result, msg::invalid_identifier);
            continue;
        }
        // The request id is logged and the device id is kept as sent, with no normalising of case
        // or form. Only the name is trimmed before it becomes the controller's name.
        ASSERT_TRUE(result.has_value()) << result.error().message;
        // Kept exactly as sent: the id in the log, the device id in control.
        EXPECT_EQ(testing::text_of(s.conn(), "SELECT request_id FROM events WHERE revision=1"),
                  c.id);
        ASSERT_TRUE(result->controller.has_value());
        EXPECT_EQ(result->controller->id, c.client_id);
        EXPECT_EQ(result->controller->name, std::string(text::trim(c.client_name)));
    }
}

// Ids are compared as text, so the upper-case form of an applied id is a new request. It must
// carry revision 1, which is where the first claim left the store, and it raises the revision to
// 2.
TEST(Admission, TheSameUuidInAnotherFormIsAnotherRequest) {
    StoreSession s;
    ActionRequest lower{"abcdef01-2345-4678-89ab-cdef01234567", 0, desktop.id, "Desk",
                        command(claim_json)};
    ASSERT_TRUE(s.send(lower, ClientRole::desktop).has_value());
    ActionRequest upper = lower;
    upper.id = "ABCDEF01-2345-4678-89AB-CDEF01234567";
    upper.revision = 1;
    auto result = s.send(upper, ClientRole::desktop);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(result->revision, 2u);
}

// ---- replay -------------------------------------------------------------------

TEST(Replay, AnExactRetryReturnsTheCurrentStateAndWritesNothing) {
    // The revisions run 1 for the match, 2 for 60, 3 for 45 and 4 for 100. The retry of the
    // request at revision 2 answers with the live state at revision 4, not the state its own
    // commit made.
    StoreSession s;
    s.ok(desktop, new_match_json());
    const ActionRequest first = s.request(desktop, command(visit_json(60)));
    ASSERT_TRUE(s.send(first, ClientRole::desktop).has_value());
    s.ok(desktop, visit_json(45));
    s.ok(desktop, visit_json(100));

    const Snapshot live = s.store().state;
    const std::string tables = s.dump();
    auto retried = s.send(first, ClientRole::desktop);
    ASSERT_TRUE(retried.has_value()) << retried.error().message;
    EXPECT_EQ(*retried, live);
    EXPECT_EQ(retried->revision, 4u);
    // A replay adds no event row and writes no other table.
    EXPECT_EQ(s.dump(), tables);
}

TEST(Replay, AUsedIdWithAnyFieldChangedIsRefused) {
    StoreSession s;
    s.ok(desktop, new_match_json());
    const ActionRequest applied = s.request(desktop, command(visit_json(60)));
    ASSERT_TRUE(s.send(applied, ClientRole::desktop).has_value());

    // Changing the revision to the live one shows the reused-id refusal is not only the stale
    // check in another guise. Each other edit changes a single field of the stored request.
    const std::vector<std::function<void(ActionRequest&)>> changes = {
        [](ActionRequest& r) { r.revision += 1; },  // the live revision now
        [](ActionRequest& r) { r.client_name = " Desk"; },
        [](ActionRequest& r) { r.client_id = phone.id; },
        [](ActionRequest& r) { r.command = command(visit_json(61)); },
        [](ActionRequest& r) { r.command = command(undo_json); },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE(i);
        ActionRequest changed = applied;
        changes[i](changed);
        const std::string tables = s.dump();
        expect_refused(s.send(changed, ClientRole::desktop), msg::request_id_used);
        // A refused reuse writes nothing, so the same applied request can be edited again on the
        // next pass.
        EXPECT_EQ(s.dump(), tables);
    }
}

TEST(Replay, ARefusedRequestIsProcessedAnewWhenRetried) {
    StoreSession s;
    // This request is refused because there is no match and no control, so no event row keeps its
    // id.
    const ActionRequest early = s.request(desktop, command(visit_json(60)));
    expect_refused(s.send(early, ClientRole::desktop), msg::control_to_score);
    s.ok(desktop, new_match_json());
    ActionRequest retry = early;
    retry.revision = s.store().state.revision;
    // Refused the first time, so its id is still free.
    auto applied = s.send(retry, ClientRole::desktop);
    ASSERT_TRUE(applied.has_value()) << applied.error().message;
    // 501 minus 60 leaves 441 for the first player.
    EXPECT_EQ(applied->game->scores[0], 441);
}

TEST(Replay, AnAppliedRequestIsAnsweredAfterItsSenderLostControl) {
    StoreSession s;
    // A three-game fixture with its first lineup is set, the desktop releases, and the phone
    // claims, so the phone's start of the game is applied under its own control.
    s.ok(desktop, new_fixture_json(3));
    s.ok(desktop, testing::lineup_json("fixture_lineup", 0, "R1", "B1"));
    s.ok(desktop, R"({"type":"release"})");
    s.ok(phone, claim_json);
    const ActionRequest start = s.request(phone, command(R"({"type":"scorer_start_game"})"));
    ASSERT_TRUE(s.send(start, ClientRole::scorer).has_value());

    // The desktop takes control over; the phone's retry still gets its answer.
    s.ok(desktop, force_claim_json);
    // The retry is an exact repeat of an applied request, so it is answered with the live state
    // even though the phone no longer holds control.
    auto retried = s.send(start, ClientRole::scorer);
    ASSERT_TRUE(retried.has_value()) << retried.error().message;
    EXPECT_EQ(*retried, s.store().state);

    // A restart releases control too.
    s.reopen();
    // Opening the file released the controller and raised the revision. The retry still answers
    // from the log and writes nothing.
    ASSERT_FALSE(s.store().state.controller.has_value());
    const std::string tables = s.dump();
    retried = s.send(start, ClientRole::scorer);
    ASSERT_TRUE(retried.has_value()) << retried.error().message;
    EXPECT_EQ(*retried, s.store().state);
    EXPECT_EQ(s.dump(), tables);

    // Anything but an exact repeat is refused for control, reused id or not.
    ActionRequest changed = start;
    // A changed name makes this a different request. It is refused for control before its reused
    // id is looked at, and so is a new id from the phone.
    changed.client_name = "Phone one";
    expect_refused(s.send(changed, ClientRole::scorer), msg::control_to_change_game);
    expect_refused(
        s.send(s.request(phone, command(R"({"type":"scorer_start_game"})")), ClientRole::scorer),
        msg::control_to_change_game);
}

// ---- revision -----------------------------------------------------------------

TEST(Revision, OnlyTheLiveRevisionIsAccepted) {
    StoreSession s;
    // The revision is 1 after the match, so 0 lies behind it and 2 and 100 ahead of it. Every one
    // of them is a conflict.
    s.ok(desktop, new_match_json());  // revision 1
    for (std::uint64_t revision : {0ull, 2ull, 100ull}) {
        expect_refused(
            s.send(s.request(desktop, command(visit_json(60)), revision), ClientRole::desktop),
            msg::stale_revision, true);
    }
    auto applied = s.send(s.request(desktop, command(visit_json(60)), 1), ClientRole::desktop);
    ASSERT_TRUE(applied.has_value()) << applied.error().message;
    EXPECT_EQ(applied->revision, 2u);
    // Only the request at revision 1 was applied, giving one new event row at revision 2.
    EXPECT_EQ(s.count("SELECT MAX(revision) FROM events"), 2);
}

TEST(Revision, GoingPastTheLargestDatabaseIntegerIsADatabaseError) {
    StoreSession s;
    {
        Snapshot state;
        // This is the largest signed 64-bit integer. Written straight into `current` with no
        // controller, the reopen keeps it, since only a held control makes the open step the
        // revision.
        state.revision = 9223372036854775807ull;
        must(s.conn().execute("INSERT OR REPLACE INTO current(id,state) VALUES(1,?1)",
                              snapshot_to_json(state)));
    }
    s.reopen();
    ASSERT_EQ(s.store().state.revision, 9223372036854775807ull);
    const std::string tables = s.dump();
    // A claim needs the next revision, and `next_revision` refuses any value at or above
    // INT64_MAX. The failure is a database error, not a conflict, and the tables and the revision
    // stay as they were.
    auto result = s.send(desktop, claim_json);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().message.starts_with("Local database error: "))
        << result.error().message;
    EXPECT_FALSE(result.error().conflict);
    EXPECT_EQ(s.dump(), tables);
    EXPECT_EQ(s.store().state.revision, 9223372036854775807ull);
}

// ---- scoring control ----------------------------------------------------------

struct ControlStep {
    // The sender of one step, the command text, the expected refusal, whether that refusal is a
    // conflict, and the controller's name afterwards.
    Device device;
    std::string_view command;
    std::optional<std::string_view> refusal;  // none: applied
    bool conflict;
    std::optional<std::string_view> controller_after;  // the controller's name, none: nobody
};

TEST(ScoringControl, ClaimForceAndRelease) {
    // The steps go like this. A release with nobody in control still applies. A phone's claim,
    // even forced, cannot take over from another phone, and neither can the desktop's plain claim;
    // the desktop's forced claim does. Only the controller or the desktop may release.
    const ControlStep steps[] = {
        {desktop, release_json, {}, false, {}},  // nobody in control: still a revision
        {phone, claim_json, {}, false, "Phone 1"},
        {phone2, claim_json, msg::another_device_scoring, true, "Phone 1"},
        {phone2, force_claim_json, msg::another_device_scoring, true, "Phone 1"},
        {desktop, claim_json, msg::another_device_scoring, true, "Phone 1"},
        {phone2, release_json, msg::release_refused, false, "Phone 1"},
        {desktop, force_claim_json, {}, false, "Desk"},
        {phone, release_json, msg::release_refused, false, "Desk"},
        {desktop, release_json, {}, false, {}},
        {phone2, claim_json, {}, false, "Phone 2"},
        {phone2, release_json, {}, false, {}},
        {phone, claim_json, {}, false, "Phone 1"},
        {desktop, release_json, {}, false, {}},  // the desktop releases another device
    };
    StoreSession s;
    // A new store starts at revision 0, and each applied step adds exactly one revision and one
    // event row. A refusal adds neither.
    std::uint64_t revision = 0;
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const ControlStep& step = steps[i];
        SCOPED_TRACE(fmt::format("step {}: {} {}", i, step.device.name, step.command));
        auto result = s.send(step.device, step.command);
        if (step.refusal) {
            expect_refused(result, *step.refusal, step.conflict);
        } else {
            ASSERT_TRUE(result.has_value()) << result.error().message;
            ++revision;
        }
        EXPECT_EQ(s.store().state.revision, revision);
        EXPECT_EQ(s.count("SELECT COUNT(*) FROM events"), static_cast<std::int64_t>(revision));
        const auto& controller = s.store().state.controller;
        ASSERT_EQ(controller.has_value(), step.controller_after.has_value());
        if (controller) {
            EXPECT_EQ(controller->name, *step.controller_after);
        }
    }
}

// The controller claiming again still applies, as revision 2, and keeps its device id while taking
// the new name with the spaces and tab trimmed.
TEST(ScoringControl, AClaimAgainTakesTheNewTrimmedName) {
    StoreSession s;
    s.ok(phone, claim_json);
    Device renamed = phone;
    renamed.name = "  Board 2\t";
    const Snapshot after = s.ok(renamed, claim_json);
    ASSERT_TRUE(after.controller.has_value());
    EXPECT_EQ(after.controller->id, phone.id);
    EXPECT_EQ(after.controller->name, "Board 2");
    EXPECT_EQ(after.revision, 2u);
}

// The phone sending under the desktop's name is refused, while the desktop under another name
// still scores: 501 minus 60 gives 441.
TEST(ScoringControl, ControlIsByDeviceIdNotByName) {
    StoreSession s;
    s.ok(desktop, new_match_json());
    Device impostor = phone;
    impostor.name = desktop.name;
    expect_refused(s.send(impostor, visit_json(60)), msg::control_to_score);
    Device same_device = desktop;
    same_device.name = "Another name";
    EXPECT_EQ(s.ok(same_device, visit_json(60)).game->scores[0], 441);
}

// ---- undo ---------------------------------------------------------------------

TEST(Undo, TakesBackScoresUntilNothingIsLeft) {
    StoreSession s;
    const Snapshot fresh = s.ok(desktop, new_match_json());
    // A new match has no undo entry, and each visit pushes one row to the undo table, so two
    // visits leave two.
    EXPECT_FALSE(fresh.can_undo);
    const Snapshot one = s.ok(desktop, visit_json(60));
    const Snapshot two = s.ok(desktop, visit_json(45));
    EXPECT_TRUE(two.can_undo);
    EXPECT_EQ(s.count("SELECT COUNT(*) FROM undo"), 2);

    // Each undo pops the newest entry and restores the game from before the last visit. When the
    // table is empty, the next undo is refused.
    Snapshot back = s.ok(desktop, undo_json);
    EXPECT_EQ(back.game, one.game);
    EXPECT_TRUE(back.can_undo);
    back = s.ok(desktop, undo_json);
    EXPECT_EQ(back.game, fresh.game);
    EXPECT_FALSE(back.can_undo);
    EXPECT_EQ(s.count("SELECT COUNT(*) FROM undo"), 0);
    expect_refused(s.send(desktop, undo_json), msg::nothing_to_undo);
    // The saved session follows the game.
    EXPECT_EQ(
        testing::text_of(s.conn(), "SELECT state FROM saved_sessions WHERE id=?1", *back.record_id),
        json::to_json(SavedState{back.game, back.fixture}));
}

TEST(Undo, ADamagedEntryIsADatabaseError) {
    StoreSession s;
    s.ok(desktop, new_match_json());
    s.ok(desktop, visit_json(60));
    // `{"config":1}` cannot be read as a game, so popping this entry fails as a database error,
    // and the dump proves the entry was not removed.
    must(s.conn().execute("UPDATE undo SET game='{\"config\":1}'"));
    const std::string tables = s.dump();
    auto result = s.send(desktop, undo_json);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().message.starts_with("Local database error: "))
        << result.error().message;
    EXPECT_EQ(s.dump(), tables);
}

TEST(Undo, AnEntryThatBreaksTheRulesIsRefusedNotIndexed) {
    StoreSession s;
    s.ok(desktop, new_match_json());
    s.ok(desktop, visit_json(60));
    // A stored game whose side to throw is out of range.
    Match damaged = *s.store().state.game;
    std::string text = match_to_json(damaged);
    // The 8 replaced characters are the key `"turn":` and its one-digit value. For example
    // `"turn":0` becomes `"turn":7`, a side that does not exist in a two-player match.
    const auto turn = text.find("\"turn\":");
    ASSERT_NE(turn, std::string::npos);
    text.replace(turn, 8, "\"turn\":7");
    // The single undo row now holds a game that reads as JSON but breaks the match rules. Undo
    // must refuse it as a database error rather than use the side as an index.
    must(s.conn().execute("UPDATE undo SET game=?1", text));
    auto result = s.send(desktop, undo_json);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().message.starts_with("Local database error: "))
        << result.error().message;
}

// ---- the commit: failures roll everything back --------------------------------

struct TriggerCase {
    // The trigger aborts one kind of write, and the command picks the request whose commit runs
    // that write.
    std::string_view name;
    std::string_view trigger;  // made by the test
    std::string_view command;  // sent by the desktop once a match runs
};

TEST(Commit, AFailingWriteInsideTheTransactionChangesNothing) {
    // Starting this second match replaces a session that has an undo entry, so the undo clear and
    // the previous session's save both run.
    const std::string previous_match = new_match_json("Cal", "Dee");
    const TriggerCase cases[] = {
        {"event row",
         "CREATE TRIGGER t BEFORE INSERT ON events BEGIN SELECT RAISE(ABORT,'no events'); END",
         "score"},
        {"current row",
         "CREATE TRIGGER t BEFORE INSERT ON current BEGIN SELECT RAISE(ABORT,'no current'); END",
         "score"},
        {"undo push",
         "CREATE TRIGGER t BEFORE INSERT ON undo BEGIN SELECT RAISE(ABORT,'no undo'); END",
         "score"},
        {"undo clear",
         "CREATE TRIGGER t BEFORE DELETE ON undo BEGIN SELECT RAISE(ABORT,'no delete'); END",
         "new_match"},
        {"active session",
         "CREATE TRIGGER t BEFORE UPDATE ON saved_sessions BEGIN SELECT RAISE(ABORT,'no save'); "
         "END",
         "score"},
        {"previous session",
         "CREATE TRIGGER t BEFORE UPDATE ON saved_sessions BEGIN SELECT RAISE(ABORT,'no save'); "
         "END",
         "new_match"},
        {"scorer token",
         "CREATE TRIGGER t BEFORE UPDATE ON settings BEGIN SELECT RAISE(ABORT,'no token'); END",
         "reset_pairing"},
        {"event after the token",
         "CREATE TRIGGER t BEFORE INSERT ON events BEGIN SELECT RAISE(ABORT,'no events'); END",
         "reset_pairing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreSession s;
        s.ok(desktop, new_match_json());
        s.ok(desktop, visit_json(60));
        // The trigger comes after the setup, so only the write under test fails.
        must(s.conn().execute(c.trigger));
        const Snapshot before = s.store().state;
        const std::string token = s.store().scorer_token;
        const std::string tables = s.dump();

        // The command name picks the text: a visit of 45, the second match, or the pairing reset.
        std::string cmd = c.command == "score"       ? visit_json(45)
                          : c.command == "new_match" ? previous_match
                                                     : R"({"type":"reset_pairing"})";
        auto result = s.send(desktop, cmd);
        ASSERT_FALSE(result.has_value());
        EXPECT_TRUE(result.error().message.starts_with("Local database error: "))
            << result.error().message;
        EXPECT_FALSE(result.error().conflict);
        EXPECT_EQ(s.store().state, before);
        EXPECT_EQ(s.store().scorer_token, token);
        EXPECT_EQ(s.dump(), tables);
        // Autocommit being on shows the failed transaction was rolled back and not left open.
        EXPECT_TRUE(s.conn().autocommit());

        // Once the fault is gone the same command goes through.
        must(s.conn().execute("DROP TRIGGER t"));
        // The same request text sent again succeeds at the very next revision, so the failed
        // attempt used up no revision and kept no request id.
        auto retried = s.send(desktop, cmd);
        ASSERT_TRUE(retried.has_value()) << retried.error().message;
        EXPECT_EQ(retried->revision, before.revision + 1);
    }
}

TEST(Commit, FailingAnyStepOfANewMatchChangesNothing) {
    // A new match replacing a session with undo entries runs every kind of
    // statement: the replay lookup, BEGIN, the undo read, both session saves,
    // the undo clear, the event, the current row and COMMIT.
    bool applied = false;
    // `fail_step(n)` makes the n-th statement of the request fail, and 0 turns that off. Raising n
    // until the request succeeds shows every earlier step was failed once, with 100 as a bound so
    // the loop ends.
    for (std::size_t n = 1; !applied && n < 100; ++n) {
        SCOPED_TRACE(fmt::format("failing step {}", n));
        StoreSession s;
        s.ok(desktop, new_match_json());
        s.ok(desktop, visit_json(60));
        const Snapshot before = s.store().state;
        const std::string tables = s.dump();
        s.conn().fail_step(n);
        auto result = s.send(desktop, new_match_json("Cal", "Dee"));
        s.conn().fail_step(0);
        if (result) {
            applied = true;
            EXPECT_GT(n, 8u);  // every step before COMMIT was given its fault
            EXPECT_EQ(result->revision, before.revision + 1);
            break;
        }
        EXPECT_TRUE(result.error().message.starts_with("Local database error: "))
            << result.error().message;
        // Whichever step failed, the live state and every table are left as before and no
        // transaction is left open.
        EXPECT_EQ(s.store().state, before);
        EXPECT_EQ(s.dump(), tables);
        EXPECT_TRUE(s.conn().autocommit());
    }
    EXPECT_TRUE(applied);
}

// ---- the rows a command writes ----------------------------------------------------

TEST(Commit, OneEventRowAndTheCurrentRowPerCommand) {
    StoreSession s;
    const ActionRequest request = s.request(desktop, command(new_match_json()));
    auto result = s.send(request, ClientRole::desktop);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    const std::string state_text = snapshot_to_json(*result);
    // The `current` row and the event's state column hold the same JSON as the answer. The event
    // also keeps the request as JSON and its id as sent.
    EXPECT_EQ(testing::text_of(s.conn(), "SELECT state FROM current WHERE id=1"), state_text);
    EXPECT_EQ(testing::text_of(s.conn(), "SELECT state FROM events WHERE revision=1"), state_text);
    EXPECT_EQ(testing::text_of(s.conn(), "SELECT request FROM events WHERE revision=1"),
              request_to_json(request));
    EXPECT_EQ(testing::text_of(s.conn(), "SELECT request_id FROM events WHERE revision=1"),
              request.id);
    EXPECT_EQ(s.count("SELECT COUNT(*) FROM events"), 1);
    // And the store comes back with exactly that state (the desktop's control
    // released by the restart).
    s.reopen();
    // A reopen clears the controller and steps the revision when control is held, so the state it
    // loads is the answer with those two changes.
    Snapshot expected = *result;
    expected.controller.reset();
    expected.revision += 1;
    EXPECT_EQ(s.store().state, expected);
}

TEST(Commit, ThePreviousSessionIsSavedWithItsUndoEntries) {
    StoreSession s;
    const Snapshot first = s.ok(desktop, new_match_json());
    s.ok(desktop, visit_json(60));
    s.ok(desktop, visit_json(45));
    const std::string first_id = *first.record_id;
    // The second match gets a new record id, and the undo table is emptied.
    const Snapshot second = s.ok(desktop, new_match_json("Cal", "Dee"));
    EXPECT_NE(second.record_id, first.record_id);
    EXPECT_EQ(s.count("SELECT COUNT(*) FROM undo"), 0);
    EXPECT_EQ(s.count("SELECT COUNT(*) FROM saved_sessions"), 2);
    // The first session was saved with its two undo entries as a JSON array in its `undo` column.
    EXPECT_EQ(s.count(fmt::format(
                  "SELECT json_array_length(undo) FROM saved_sessions WHERE id='{}'", first_id)),
              2);
}

TEST(Commit, ASessionWithNeitherGameNorFixtureIsNotSaved) {
    // A state whose record holds nothing (left by an older build or a restored
    // empty record) must not block every new match with "There is no match to save."
    StoreSession s;
    {
        // The record id is set but there is neither game nor fixture, and revision 5 is written
        // straight into `current`.
        Snapshot state;
        state.revision = 5;
        state.record_id = "e0000000-0000-4000-8000-0000000000ff";
        must(s.conn().execute("INSERT OR REPLACE INTO current(id,state) VALUES(1,?1)",
                              snapshot_to_json(state)));
    }
    // No controller is stored, so the reopen keeps revision 5 and the new match commits at 6.
    s.reopen();
    const Snapshot started = s.ok(desktop, new_match_json());
    EXPECT_EQ(started.revision, 6u);
    EXPECT_EQ(s.count("SELECT COUNT(*) FROM saved_sessions WHERE "
                      "id='e0000000-0000-4000-8000-0000000000ff'"),
              0);
    // The empty record got no row; the one row is the new match's own session.
    EXPECT_EQ(s.count("SELECT COUNT(*) FROM saved_sessions"), 1);
}

TEST(Commit, KindsThatChangeNoGameSaveNoSession) {
    StoreSession s;
    s.ok(desktop, new_match_json());
    const std::string before =
        testing::text_of(s.conn(), "SELECT updated_at||summary FROM saved_sessions").value_or("");
    const std::string_view kinds[] = {
        R"({"type":"claim"})",
        R"({"type":"set_overlay_mode","mode":"results"})",
        R"({"type":"set_overlay_size","size_percent":90})",
        R"({"type":"delete_format","id":"none"})",
        R"({"type":"delete_team","id":"none"})",
        R"({"type":"release"})",
    };
    // The trigger aborts any update of `saved_sessions`, so every kind below going through proves
    // none of them writes the session. The session's `updated_at` and summary are also compared
    // before and after.
    must(s.conn().execute(
        "CREATE TRIGGER t BEFORE UPDATE ON saved_sessions BEGIN SELECT RAISE(ABORT,'saved'); END"));
    for (std::string_view kind : kinds) {
        auto result = s.send(desktop, kind);
        EXPECT_TRUE(result.has_value()) << kind << ": " << result.error().message;
    }
    EXPECT_EQ(testing::text_of(s.conn(), "SELECT updated_at||summary FROM saved_sessions"), before);
}

// ---- the pairing reset ------------------------------------------------------------

TEST(PairingReset, ReplacesTheScorerTokenOnceCommitted) {
    StoreSession s;
    // The phone holds control before the reset.
    s.ok(phone, claim_json);
    const std::string admin = s.store().admin_token;
    const std::string overlay_token = s.store().overlay_token;
    const std::string old = s.store().scorer_token;
    const Snapshot after = s.ok(desktop, R"({"type":"reset_pairing"})");
    // After the reset the desktop is the controller, not the phone.
    ASSERT_TRUE(after.controller.has_value());
    EXPECT_EQ(after.controller->id, desktop.id);
    const std::string token = s.store().scorer_token;
    EXPECT_NE(token, old);
    EXPECT_TRUE(is_uuid_text(token));
    // The new token is a 36-character hyphenated UUID whose version digit, at index 14, is 4.
    EXPECT_EQ(token.size(), 36u);
    EXPECT_EQ(token[14], '4');
    EXPECT_EQ(testing::text_of(s.conn(), "SELECT value FROM settings WHERE key='scorer_token'"),
              token);
    // Only the scorer token is replaced; the admin and overlay tokens keep their values.
    EXPECT_EQ(s.store().admin_token, admin);
    EXPECT_EQ(s.store().overlay_token, overlay_token);
    // After the restart the store reads the committed token from `settings`.
    s.reopen();
    EXPECT_EQ(s.store().scorer_token, token);
}

TEST(PairingReset, WritesTheTokenRowEvenWhenItWentMissing) {
    StoreSession s;
    // The scorer token's row is deleted first, so the reset must insert the row and not only
    // update an existing one.
    must(s.conn().execute("DELETE FROM settings WHERE key='scorer_token'"));
    s.ok(desktop, R"({"type":"reset_pairing"})");
    const std::string token = s.store().scorer_token;
    EXPECT_EQ(s.count("SELECT COUNT(*) FROM settings WHERE key='scorer_token'"), 1);
    EXPECT_EQ(testing::text_of(s.conn(), "SELECT value FROM settings WHERE key='scorer_token'"),
              token);
    // The phones paired with this token can still connect after a restart.
    s.reopen();
    EXPECT_EQ(s.store().scorer_token, token);
}

}  // namespace
}  // namespace veltrano
