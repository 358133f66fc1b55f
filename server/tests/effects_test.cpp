// What each command kind requires and changes, through Store::apply on a
// real database: the main path, the store's own messages, engine refusals
// passed on, the undo instructions and the saved lists' limits.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "apply_support.hpp"
#include "json/writer.hpp"
#include "store/store.hpp"

namespace veltrano {
namespace {

namespace msg = store_message;
using testing::command;
using testing::dart_json;
using testing::desktop;
using testing::lineup_json;
using testing::must;
using testing::new_fixture_json;
using testing::new_match_json;
using testing::phone;
using testing::phone2;
using testing::StoreSession;
using testing::visit_json;
using testing::winning_turns;

constexpr std::string_view claim_json = R"({"type":"claim"})";
constexpr std::string_view release_json = R"({"type":"release"})";
constexpr std::string_view undo_json = R"({"type":"undo"})";
constexpr std::string_view start_json = R"({"type":"start_fixture_game"})";
constexpr std::string_view scorer_start_json = R"({"type":"scorer_start_game"})";
constexpr std::string_view unstart_json = R"({"type":"unstart_fixture_game"})";

// Passes only when the apply failed with exactly `message` and the failure is not flagged as a
// conflict. The streamed `result->revision` is only evaluated when the assertion fails, that is
// when a value exists, and the ASSERT returns from this helper alone, so the caller goes on.
void expect_refused(const Result<Snapshot, ApplyError>& result, std::string_view message) {
    ASSERT_FALSE(result.has_value()) << "applied, revision " << result->revision;
    EXPECT_EQ(result.error().message, message);
    EXPECT_FALSE(result.error().conflict);
}

// Sends a command that must be refused with `message`, and checks that
// nothing changed.
void expect_refused(StoreSession& s, const testing::Device& device, std::string_view json_command,
                    std::string_view message) {
    // Tags every failure inside this helper with the command text, because several callers send
    // many commands from one loop.
    SCOPED_TRACE(json_command);
    // The in-memory snapshot and a dump of every table are both taken before sending, so a refusal
    // that still changed memory or wrote a row fails one of the two comparisons below.
    const Snapshot before = s.store().state;
    const std::string tables = s.dump();
    expect_refused(s.send(device, json_command), message);
    EXPECT_EQ(s.store().state, before);
    EXPECT_EQ(s.dump(), tables);
}

// Builds a change_rules command; the doubled braces are literal braces for fmt, and an absent
// `sets` is written as JSON null. The JSON puts sets_to_win before legs_to_win, the reverse of the
// parameter order. For example, rules_json(301, "double", 4, 2) gives rules with starting_score
// 301, finish_rule "double", sets_to_win 2 and legs_to_win 4.
std::string rules_json(unsigned starting_score, std::string_view finish, unsigned legs,
                       std::optional<unsigned> sets = std::nullopt) {
    return fmt::format(
        R"({{"type":"change_rules","rules":{{"starting_score":{},"finish_rule":"{}","sets_to_win":{},"legs_to_win":{}}}}})",
        starting_score, finish, sets ? fmt::format("{}", *sets) : "null", legs);
}

// A save_format command whose only game is singles, 501, double out, two legs and one point. `id`
// and `name` are pasted in unescaped, so the tests only pass plain text.
std::string format_json(std::string_view id, std::string_view name = "Format") {
    return fmt::format(
        R"({{"type":"save_format","format":{{"id":"{}","name":"{}","games":[{{"kind":"singles",)"
        R"("starting_score":501,"finish_rule":"double","legs_to_win":2,"sets_to_win":null,"points":1}}],)"
        R"("singles_limit":0,"doubles_limit":0}}}})",
        id, name);
}

// A save_team command with a one-player roster; like format_json, it pastes the id and name in
// unescaped.
std::string team_json(std::string_view id, std::string_view name = "Team") {
    return fmt::format(
        R"({{"type":"save_team","team":{{"id":"{}","name":"{}","players":["P1"]}}}})", id, name);
}

// Plays the three turns that win the current one-leg 301 game for its first thrower.
void win_current_game(StoreSession& s, const testing::Device& device) {
    for (std::string_view turn : winning_turns)
        s.ok(device, turn);
}

// A fixture of `games` games with the first one's lineup set and started by the desktop.
void start_fixture(StoreSession& s, std::size_t games = 3) {
    // The steps run in this order because starting a fixture game is refused until both lineups of
    // that game are set (see StartFixtureGame).
    s.ok(desktop, new_fixture_json(games));
    s.ok(desktop, lineup_json("fixture_lineup", 0, "R1", "B1"));
    s.ok(desktop, start_json);
}

// ---- new_match ------------------------------------------------------------------

TEST(NewMatch, StartsAStandaloneMatchOwnedByTheRequest) {
    // The fixture, a held overlay frame and one undo entry are set up first, so the new match can
    // be seen to drop each of them.
    StoreSession s;
    start_fixture(s);
    s.ok(desktop, R"({"type":"hold_fixture_overlay","hold":true})");
    s.ok(desktop, visit_json(60));
    // The request is built by hand so its id can be compared afterwards: the new match's record
    // takes the request id.
    const ActionRequest request =
        s.request(desktop, command(new_match_json(" Ann ", "Ben", 301, 2)));
    auto result = s.send(request, ClientRole::desktop);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(result->record_id, request.id);
    ASSERT_TRUE(result->game.has_value());
    EXPECT_EQ(result->game->config.players[0], "Ann");  // trimmed by the engine
    EXPECT_EQ(result->game->scores[0], 301);
    EXPECT_FALSE(result->fixture.has_value());
    EXPECT_FALSE(result->overlay_hold.has_value());
    EXPECT_FALSE(result->can_undo);
    ASSERT_TRUE(result->controller.has_value());
    EXPECT_EQ(result->controller->id, desktop.id);
    // The new match starts with an empty undo table; the old entry moved into the saved record
    // checked next.
    EXPECT_EQ(s.count("SELECT COUNT(*) FROM undo"), 0);
    // The fixture it replaced is in the history, with its undo entry.
    EXPECT_EQ(s.count("SELECT COUNT(*) FROM saved_sessions WHERE json_array_length(undo)=1"), 1);
}

TEST(NewMatch, AnUndoStackTooLongForOneValueIsSavedWithItsNewestEntries) {
    // Each row: how many of the three entries the database value has room
    // for. The stored array keeps the newest of them, byte for byte as the
    // whole array would hold them, and the new match starts in every case.
    for (const std::size_t room : {3U, 2U, 0U}) {
        // Each room value runs in a fresh session, so the dropped count below starts from zero
        // every time.
        SCOPED_TRACE(room);
        StoreSession s;
        const Snapshot first = s.ok(desktop, new_match_json());
        const Snapshot one = s.ok(desktop, visit_json(60));
        const Snapshot two = s.ok(desktop, visit_json(45));
        s.ok(desktop, visit_json(100));
        // Each entry is the game as it stood before a visit: before 60, before 45 and before 100.
        // That is what the three scores pushed onto the undo stack, oldest first.
        const std::vector<std::string> entries{match_to_json(*first.game), match_to_json(*one.game),
                                               match_to_json(*two.game)};
        // The newest `room` entries. With room 2 that is {one, two}; with room 0 it is empty, and
        // the expected value is an empty JSON array.
        const std::vector<std::string> kept(entries.end() - static_cast<std::ptrdiff_t>(room),
                                            entries.end());
        const std::string expected = json::to_json(kept);
        // With room 3 the database limit stays at its default, so the whole array fits and nothing
        // is dropped.
        if (room < entries.size()) {
            // The limit leaves the saved state and the other columns their
            // share and the undo array exactly the kept entries' length.
            const std::string state = json::to_json(SavedState{s.store().state.game, {}});
            sqlite3_limit(
                s.conn().handle(), SQLITE_LIMIT_LENGTH,
                static_cast<int>(state.size() + std::size_t{64} * 1024 + expected.size()));
        }

        // Starting another match writes the first record, with its undo array, to saved_sessions
        // under the first record's id, which the query below reads.
        const Snapshot next = s.ok(desktop, new_match_json("Cal", "Dee"));
        EXPECT_NE(next.record_id, first.record_id);
        EXPECT_EQ(testing::text_of(s.conn(), "SELECT undo FROM saved_sessions WHERE id=?1",
                                   *first.record_id),
                  expected);
        // The store counts the entries it left out: 0 for room 3, 1 for room 2 and 3 for room 0.
        EXPECT_EQ(s.store().undo_entries_dropped, entries.size() - room);
    }
}

TEST(NewMatch, EngineRefusalsArePassedOn) {
    StoreSession s;
    // Names that differ only in case count as the same player, and 401 is not an offered starting
    // score. Both refusals come from the engine, and their wording is passed through unchanged.
    expect_refused(s, desktop, new_match_json("Ann", "ann"), "Choose different player names.");
    expect_refused(s, desktop, new_match_json("Ann", "Ben", 401), "Choose 301, 501, 701 or 1001.");
}

// ---- restore_history ------------------------------------------------------------

TEST(RestoreHistory, BringsBackASavedMatchWithItsUndoEntries) {
    StoreSession s;
    // The first match takes two visits, which leaves two undo entries in its saved record once the
    // second match replaces it.
    const Snapshot first = s.ok(desktop, new_match_json());
    const Snapshot one = s.ok(desktop, visit_json(60));
    const Snapshot two = s.ok(desktop, visit_json(45));
    // A saved format and an overlay size are set before the restore, so the test can check that
    // restoring a record keeps both.
    s.ok(desktop, format_json("f1"));
    s.ok(desktop, R"({"type":"set_overlay_size","size_percent":80})");
    s.ok(desktop, new_match_json("Cal", "Dee"));
    s.ok(desktop, visit_json(100));
    // Control passes to the phone before the restore, which shows that restore_history is accepted
    // from the desktop while a phone holds control.
    s.ok(desktop, release_json);
    s.ok(phone, claim_json);

    expect_refused(s, desktop, R"({"type":"restore_history","id":"no-such-record"})",
                   "Saved match or fixture was not found.");
    // The record on the board now is the second match, and restoring it is refused as already
    // active.
    const std::string active = *s.store().state.record_id;
    expect_refused(s, desktop, fmt::format(R"({{"type":"restore_history","id":"{}"}})", active),
                   msg::already_active);

    const Snapshot restored =
        s.ok(desktop, fmt::format(R"({{"type":"restore_history","id":"{}"}})", *first.record_id));
    // The restored match comes back as it stood after its last visit (`two`), not as it first
    // started.
    EXPECT_EQ(restored.record_id, first.record_id);
    EXPECT_EQ(restored.game, two.game);
    EXPECT_FALSE(restored.fixture.has_value());
    EXPECT_TRUE(restored.can_undo);
    ASSERT_TRUE(restored.controller.has_value());
    // After the restore, control is with the desktop that sent the command, even though the phone
    // held it before.
    EXPECT_EQ(restored.controller->id, desktop.id);
    EXPECT_EQ(restored.formats.size(), 1u);
    EXPECT_EQ(restored.overlay_settings.size_percent, 80);
    // Both entries saved with the first match are back in the undo table, ready to be undone one
    // at a time below.
    EXPECT_EQ(s.count("SELECT COUNT(*) FROM undo"), 2);

    // The saved entries are taken back one by one.
    Snapshot back = s.ok(desktop, undo_json);
    EXPECT_EQ(back.game, one.game);
    EXPECT_TRUE(back.can_undo);
    back = s.ok(desktop, undo_json);
    EXPECT_EQ(back.game, first.game);
    EXPECT_FALSE(back.can_undo);

    // The match it replaced went to the history with its own entry.
    EXPECT_EQ(s.count(fmt::format(
                  "SELECT json_array_length(undo) FROM saved_sessions WHERE id='{}'", active)),
              1);
}

TEST(RestoreHistory, ADamagedSavedRecordIsADatabaseError) {
    StoreSession s;
    const Snapshot first = s.ok(desktop, new_match_json());
    s.ok(desktop, new_match_json("Cal", "Dee"));
    // The saved undo array now holds a string that does not parse as a match, so reading the
    // record back must fail.
    must(s.conn().execute("UPDATE saved_sessions SET undo='[\"not a match\"]' WHERE id=?1",
                          *first.record_id));
    const Snapshot before = s.store().state;
    auto result =
        s.send(desktop, fmt::format(R"({{"type":"restore_history","id":"{}"}})", *first.record_id));
    ASSERT_FALSE(result.has_value());
    // The failure is reported with the database-error prefix rather than an engine message, and
    // the check below shows the state is left as it was.
    EXPECT_TRUE(result.error().message.starts_with("Local database error: "))
        << result.error().message;
    EXPECT_EQ(s.store().state, before);
}

// ---- score ----------------------------------------------------------------------

TEST(Score, AppliesTheInputAndPushesTheGameBefore) {
    StoreSession s;
    // With no control and no match, the control message wins, so control is checked before the
    // match. After the claim, the refusal changes to the missing-match message.
    expect_refused(s, desktop, visit_json(60), msg::control_to_score);
    s.ok(desktop, claim_json);
    expect_refused(s, desktop, visit_json(60), msg::no_match_to_score);
    const Snapshot fresh = s.ok(desktop, new_match_json());
    const Snapshot after = s.ok(desktop, dart_json(20, 3));
    // Treble 20 takes 60 from 501, leaving 441, and the dart waits in `pending` until the turn is
    // complete.
    EXPECT_EQ(after.game->scores[0], 441);
    EXPECT_EQ(after.game->pending.size(), 1u);
    EXPECT_TRUE(after.can_undo);
    // The undo row holds the game as it was before the dart, byte for byte as match_to_json writes
    // it.
    EXPECT_EQ(testing::text_of(s.conn(), "SELECT game FROM undo"), match_to_json(*fresh.game));
    // The engine's refusal reaches the client as it is worded.
    expect_refused(s, desktop, visit_json(60),
                   "Complete or undo the current zivar before entering a turn total.");
    // Segment 21 is not on the board; this refusal also comes from the engine.
    expect_refused(s, desktop, dart_json(21, 1), "Choose a valid dartboard segment.");
}

TEST(Score, APhoneInControlScores) {
    StoreSession s;
    s.ok(desktop, new_match_json());
    s.ok(desktop, release_json);
    s.ok(phone, claim_json);
    // A second phone and the desktop are both refused while the first phone holds control; only
    // the holder may score.
    expect_refused(s, phone2, visit_json(60), msg::control_to_score);
    expect_refused(s, desktop, visit_json(60), msg::control_to_score);
    EXPECT_EQ(s.ok(phone, visit_json(60)).game->scores[0], 441);
    // The phone's undo returns the score from 441 to 501. A phone without control is refused with
    // the undo-specific control message.
    EXPECT_EQ(s.ok(phone, undo_json).game->scores[0], 501);
    expect_refused(s, phone2, undo_json, msg::control_to_undo);
}

// ---- correct_result -------------------------------------------------------------

TEST(CorrectResult, StandaloneMatch) {
    StoreSession s;
    const std::string correct = R"({"type":"correct_result","legs":[1,0],"sets":[0,0]})";
    // With no match at all, the refusal is the missing-match message.
    expect_refused(s, desktop, correct, msg::no_match_to_correct);
    s.ok(desktop, new_match_json("Ann", "Ben", 301, 1));
    // An index only makes sense inside a fixture, so a standalone match refuses any command that
    // carries one.
    expect_refused(s, desktop, R"({"type":"correct_result","index":0,"legs":[1,0],"sets":[0,0]})",
                   msg::no_game_at_index);
    expect_refused(s, desktop, correct, "Finish the match before correcting its result.");
    win_current_game(s, desktop);
    const Snapshot won = s.store().state;
    // Correction needs no control: a desktop-only kind.
    s.ok(desktop, release_json);
    // Legs [0,1] name player 1 as winner, although player 0 won on the board; the correction
    // overrides the result instead of replaying it.
    const Snapshot corrected =
        s.ok(desktop, R"({"type":"correct_result","legs":[0,1],"sets":[0,0]})");
    ASSERT_TRUE(corrected.game->corrected_result.has_value());
    EXPECT_EQ(corrected.game->corrected_result->winner, 1u);
    EXPECT_TRUE(corrected.can_undo);
    // The correction pushed the won game onto the undo stack, so it can be taken back.
    EXPECT_EQ(testing::text_of(s.conn(), "SELECT game FROM undo ORDER BY id DESC LIMIT 1"),
              match_to_json(*won.game));
}

TEST(CorrectResult, FixtureGamesByIndex) {
    StoreSession s;
    s.ok(desktop, new_fixture_json(3));
    const std::string at0 = R"({"type":"correct_result","index":0,"legs":[0,1],"sets":[0,0]})";
    const std::string at1 = R"({"type":"correct_result","index":1,"legs":[0,1],"sets":[0,0]})";
    // In a fixture the index is required. Index 1 is past the only game that could exist, and
    // index 0 has no game started yet, so it gets the missing-match message instead.
    expect_refused(s, desktop, R"({"type":"correct_result","legs":[0,1],"sets":[0,0]})",
                   msg::no_game_at_index);
    expect_refused(s, desktop, at1, msg::no_game_at_index);
    expect_refused(s, desktop, at0, msg::no_match_to_correct);

    // Lineups for games 0 and 1 are set now so that both can later be started.
    s.ok(desktop, lineup_json("fixture_lineup", 0, "R1", "B1"));
    s.ok(desktop, lineup_json("fixture_lineup", 1, "R2", "B2"));
    s.ok(desktop, start_json);
    win_current_game(s, desktop);
    // Index equal to the completed count: the current game, with an undo entry.
    const std::int64_t entries = s.count("SELECT COUNT(*) FROM undo");
    // The correction of the current game pushes one undo entry, like a standalone correction.
    Snapshot after = s.ok(desktop, at0);
    EXPECT_TRUE(after.game->corrected_result.has_value());
    EXPECT_EQ(s.count("SELECT COUNT(*) FROM undo"), entries + 1);

    // Starting the next game moves game 0 into `completed` and clears undo; the visit then leaves
    // exactly one undo entry.
    s.ok(desktop, start_json);
    s.ok(desktop, visit_json(60));
    ASSERT_EQ(s.store().state.fixture->completed.size(), 1u);
    // Index 0 now names the finished game: corrected in place, no undo entry.
    after = s.ok(desktop, R"({"type":"correct_result","index":0,"legs":[1,0],"sets":[0,0]})");
    EXPECT_EQ(after.fixture->completed[0].corrected_result->winner, 0u);
    // Correcting a completed game adds no undo entry: the count stays at the one left by the
    // visit.
    EXPECT_EQ(s.count("SELECT COUNT(*) FROM undo"), 1);
    EXPECT_TRUE(after.can_undo);
    // With one completed game and one current game, only indexes 0 and 1 exist, so 2 is refused.
    expect_refused(s, desktop, R"({"type":"correct_result","index":2,"legs":[1,0],"sets":[0,0]})",
                   msg::no_game_at_index);
    // Index 1 is the current game, which is still being played.
    expect_refused(s, desktop, at1, "Finish the match before correcting its result.");
}

// ---- saved formats and teams ----------------------------------------------------

TEST(SavedLists, SaveReplacesAndMovesToTheEnd) {
    StoreSession s;
    // " a " is trimmed to "a", which is why the later save of "a" replaces it rather than adding a
    // fourth format.
    s.ok(desktop, format_json(" a ", "First"));
    s.ok(desktop, format_json("b"));
    s.ok(desktop, format_json("A"));  // another id: case matters
    // Re-saving id "a" removes it from the front and appends it with the new name, giving the
    // order b, A, a.
    Snapshot after = s.ok(desktop, format_json("a", "Renamed"));
    ASSERT_EQ(after.formats.size(), 3u);
    EXPECT_EQ(after.formats[0].id, "b");
    EXPECT_EQ(after.formats[1].id, "A");
    EXPECT_EQ(after.formats[2].id, "a");
    EXPECT_EQ(after.formats[2].name, "Renamed");

    s.ok(desktop, team_json("t1"));
    after = s.ok(desktop, team_json("t2"));
    // Teams follow the same rule: re-saved t1 moves behind t2, carrying the new name.
    after = s.ok(desktop, team_json("t1", "Again"));
    ASSERT_EQ(after.teams.size(), 2u);
    EXPECT_EQ(after.teams[1].name, "Again");

    // An empty id is refused with the names' length message.
    expect_refused(s, desktop, format_json(""), "Names must contain 1–40 characters.");
    // Players differing only in case count as a repeat in a roster, while format ids differing
    // only in case do not (see "A" above).
    expect_refused(s, desktop,
                   R"({"type":"save_team","team":{"id":"t3","name":"T","players":["X","x"]}})",
                   "A team roster cannot repeat a player.");
}

TEST(SavedLists, AtMostAHundredEach) {
    StoreSession s;
    for (int i = 0; i < 100; ++i) {
        s.ok(desktop, format_json(fmt::format("f{}", i)));
        s.ok(desktop, team_json(fmt::format("t{}", i)));
    }
    // A 101st entry of either kind is refused. F0 is a new id because case matters, so it is
    // refused too.
    expect_refused(s, desktop, format_json("f100"), msg::too_many_formats);
    expect_refused(s, desktop, team_json("t100"), msg::too_many_teams);
    expect_refused(s, desktop, format_json("F0"), msg::too_many_formats);
    // Saving one of the hundred again is fine and moves it to the end.
    Snapshot after = s.ok(desktop, format_json("f0", "Again"));
    EXPECT_EQ(after.formats.size(), 100u);
    EXPECT_EQ(after.formats.back().id, "f0");
    after = s.ok(desktop, team_json("t5", "Again"));
    EXPECT_EQ(after.teams.size(), 100u);
    EXPECT_EQ(after.teams.back().id, "t5");
    // The limit counts the validated (trimmed) id.
    after = s.ok(desktop, format_json(" f1 "));
    EXPECT_EQ(after.formats.size(), 100u);
}

TEST(SavedLists, DeleteRemovesByIdAndAnUnknownIdStillTakesARevision) {
    StoreSession s;
    s.ok(desktop, format_json("f1"));
    s.ok(desktop, format_json("f2"));
    s.ok(desktop, team_json("t1"));
    // F1 matches nothing, because ids are case-sensitive. The delete is still accepted and takes
    // revision 4, after the three saves.
    Snapshot after = s.ok(desktop, R"({"type":"delete_format","id":"F1"})");
    EXPECT_EQ(after.formats.size(), 2u);
    EXPECT_EQ(after.revision, 4u);
    after = s.ok(desktop, R"({"type":"delete_format","id":"f1"})");
    ASSERT_EQ(after.formats.size(), 1u);
    EXPECT_EQ(after.formats[0].id, "f2");
    after = s.ok(desktop, R"({"type":"delete_team","id":"t1"})");
    EXPECT_TRUE(after.teams.empty());
    // Deleting the already-removed t1 still takes a revision: 3 saves plus 4 deletes give revision
    // 7.
    after = s.ok(desktop, R"({"type":"delete_team","id":"t1"})");
    EXPECT_EQ(after.revision, 7u);
    // One event row per accepted command, so the event count equals the revision.
    EXPECT_EQ(s.count("SELECT COUNT(*) FROM events"), 7);
}

TEST(SavedLists, DeletingDoesNotTouchTheActiveFixture) {
    StoreSession s;
    s.ok(desktop, new_fixture_json(2));
    const Fixture fixture = *s.store().state.fixture;
    // The fixture compares equal afterwards: deleting a saved format does not reach into the
    // fixture's own format.
    const Snapshot after = s.ok(desktop, R"({"type":"delete_format","id":"league"})");
    EXPECT_EQ(after.fixture, fixture);
}

// ---- new_fixture and the sheet ----------------------------------------------------

TEST(NewFixture, StartsAFixtureWithoutAGame) {
    StoreSession s;
    s.ok(desktop, new_match_json());
    s.ok(desktop, visit_json(60));
    // As with new_match, the request is built by hand so the new record's id can be checked
    // against the request id.
    const ActionRequest request = s.request(desktop, command(new_fixture_json(4)));
    auto result = s.send(request, ClientRole::desktop);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(result->record_id, request.id);
    ASSERT_TRUE(result->fixture.has_value());
    EXPECT_EQ(result->fixture->format.games.size(), 4u);
    // One lineup slot per game on the sheet, all four created with the fixture.
    EXPECT_EQ(result->fixture->lineups.size(), 4u);
    EXPECT_FALSE(result->game.has_value());
    EXPECT_FALSE(result->can_undo);
    EXPECT_EQ(result->controller->id, desktop.id);
    // The fixture's format is used in place and is not added to the saved formats list.
    EXPECT_TRUE(result->formats.empty());  // nothing is saved by starting a fixture
    EXPECT_EQ(s.count("SELECT COUNT(*) FROM undo"), 0);
    EXPECT_EQ(s.count("SELECT COUNT(*) FROM saved_sessions"), 2);

    // Both sides naming the same team is refused, and 33 is past the 1–32 game range.
    expect_refused(s, desktop, new_fixture_json(2, "Blues"), "Choose two different teams.");
    expect_refused(s, desktop, new_fixture_json(33), "A fixture needs 1–32 games.");
}

TEST(FixtureKinds, NeedAFixture) {
    const std::vector<std::string> commands = {
        R"({"type":"fixture_rosters","players":[["R1"],["B1"]]})",
        lineup_json("fixture_lineup", 0, "R1", "B1"),
        R"({"type":"move_fixture_game","from":0,"to":1})",
        std::string(start_json),
        std::string(unstart_json),
        R"({"type":"fixture_starting_side","side":1})",
        lineup_json("scorer_lineup", 0, "R1", "B1"),
        std::string(scorer_start_json),
        R"({"type":"scorer_starting_side","side":1})",
        R"({"type":"hold_fixture_overlay","hold":true})",
        R"({"type":"hold_fixture_overlay","hold":false})",
    };
    StoreSession s;
    // The desktop holds control and a match is on the board, so the only thing any of these
    // commands can lack is a fixture.
    s.ok(desktop, new_match_json());  // a standalone match, the desktop in control
    for (const std::string& c : commands)
        expect_refused(s, desktop, c, msg::no_fixture);
}

TEST(FixtureKinds, ControlIsCheckedBeforeTheFixture) {
    StoreSession s;
    // With no control and no fixture, each kind reports its own control message, which shows
    // control is tested before the fixture.
    expect_refused(s, desktop, unstart_json, msg::control_to_unstart);
    expect_refused(s, desktop, R"({"type":"fixture_starting_side","side":1})",
                   msg::control_to_first_throw);
    expect_refused(s, desktop, R"({"type":"scorer_starting_side","side":1})",
                   msg::control_to_change_game);
}

TEST(FixtureRosters, ReplacesBothRosters) {
    StoreSession s;
    s.ok(desktop, new_fixture_json(2));
    s.ok(desktop, lineup_json("fixture_lineup", 0, "R1", "B1"));
    const Snapshot after =
        s.ok(desktop, R"({"type":"fixture_rosters","players":[[" R1","R9"],["B1","B8","B9"]]})");
    EXPECT_EQ(after.fixture->teams[0].players, (std::vector<std::string>{"R1", "R9"}));
    EXPECT_EQ(after.fixture->teams[1].players.size(), 3u);
    // R1 is in game 0's lineup, so a roster without R1 is refused.
    expect_refused(s, desktop, R"({"type":"fixture_rosters","players":[["R9"],["B1"]]})",
                   "Keep players already assigned to games in the roster.");
}

TEST(FixtureLineup, SetsAFutureLineup) {
    StoreSession s;
    s.ok(desktop, new_fixture_json(3));
    // A lineup can be set for any game on the sheet, not just the next one, with its own starting
    // side.
    const Snapshot after = s.ok(desktop, lineup_json("fixture_lineup", 2, "R3", "B3", 1));
    EXPECT_EQ(after.fixture->lineups[2].players[0], std::vector<std::string>{"R3"});
    EXPECT_EQ(after.fixture->lineups[2].starting_side, 1u);
    // X1 is not on the blue roster, and index 3 is past the three games.
    expect_refused(s, desktop, lineup_json("fixture_lineup", 0, "R1", "X1"),
                   "Choose players from this team's roster.");
    expect_refused(s, desktop, lineup_json("fixture_lineup", 3, "R1", "B1"),
                   "Unknown fixture game.");
}

TEST(MoveFixtureGame, MovesAGameWithItsLineup) {
    StoreSession s;
    s.ok(desktop, new_fixture_json(3));
    s.ok(desktop, lineup_json("fixture_lineup", 2, "R3", "B3"));
    // The lineup moves with its game: the R3 lineup set at index 2 is now at index 0.
    const Snapshot after = s.ok(desktop, R"({"type":"move_fixture_game","from":2,"to":0})");
    EXPECT_EQ(after.fixture->lineups[0].players[0], std::vector<std::string>{"R3"});
    expect_refused(s, desktop, R"({"type":"move_fixture_game","from":0,"to":3})",
                   "Unknown fixture game.");
}

TEST(StartFixtureGame, StartsTheNextGameAndClearsUndo) {
    StoreSession s;
    s.ok(desktop, new_fixture_json(2));
    // Starting needs both lineups of the next game.
    expect_refused(s, desktop, start_json, "Assign both lineups before starting this game.");
    s.ok(desktop, lineup_json("fixture_lineup", 0, "R1", "B1"));
    Snapshot after = s.ok(desktop, start_json);
    ASSERT_TRUE(after.game.has_value());
    EXPECT_EQ(after.game->config.players[0], "R1");
    // The game takes its players from the lineup and its rules from the fixture's sheet entry,
    // here 301.
    EXPECT_EQ(after.game->config.starting_score, 301);
    s.ok(desktop, visit_json(60));
    expect_refused(s, desktop, start_json, "Finish the current game first.");
    // With turns alternating, R1 goes 301 to 241, then 241 to 120, and checks out 120 with three
    // darts; B1 scores nothing in between.
    s.ok(desktop, visit_json(0));
    s.ok(desktop, visit_json(121));
    s.ok(desktop, visit_json(0));
    s.ok(desktop, visit_json(120, 3, /*checkout=*/true));
    EXPECT_TRUE(s.store().state.game->winner.has_value());
    // The finished game stays on the board with its undo entries until the next game starts.
    EXPECT_TRUE(s.store().state.can_undo);
    s.ok(desktop, lineup_json("fixture_lineup", 1, "R2", "B2"));
    // Starting game 1 moves the won game into `completed` and empties the undo table.
    after = s.ok(desktop, start_json);
    EXPECT_EQ(after.fixture->completed.size(), 1u);
    EXPECT_EQ(after.game->config.players[0], "R2");
    EXPECT_FALSE(after.can_undo);
    EXPECT_EQ(s.count("SELECT COUNT(*) FROM undo"), 0);
    // The last game stays on the board.
    win_current_game(s, desktop);
    expect_refused(s, desktop, start_json, "The fixture is complete.");
}

TEST(UnstartFixtureGame, EmptiesTheBoardUntilTheGameStartsAgain) {
    StoreSession s;
    start_fixture(s);
    const Match started = *s.store().state.game;
    // The first throw is switched to side 1 before un-starting, so the restart below can show that
    // the change is kept.
    s.ok(desktop, R"({"type":"fixture_starting_side","side":1})");
    Snapshot after = s.ok(desktop, unstart_json);
    EXPECT_FALSE(after.game.has_value());
    EXPECT_FALSE(after.can_undo);
    EXPECT_EQ(s.count("SELECT COUNT(*) FROM undo"), 0);
    // With the board empty there is nothing to un-start.
    expect_refused(s, desktop, unstart_json, "Start a fixture game first.");

    // The phone with control starts the same game again.
    s.ok(desktop, release_json);
    s.ok(phone, claim_json);
    // The phone starts the game with scorer_start_game; the players and the switched first throw
    // come back.
    after = s.ok(phone, scorer_start_json);
    ASSERT_TRUE(after.game.has_value());
    EXPECT_EQ(after.game->config.players, started.config.players);
    EXPECT_EQ(after.game->turn, 1u);  // the first throw changed before the un-start
    s.ok(phone, visit_json(60));
    // The desktop forces control back, but once a turn is recorded the game can no longer be
    // un-started.
    s.ok(desktop, R"({"type":"claim","force":true})");
    expect_refused(s, desktop, unstart_json,
                   "Only un-start a game before recording any zivar or turns.");
}

// ---- the game's own id ------------------------------------------------------------

TEST(GameId, EveryStartedGameHasAnIdOfItsOwnKeptAcrossItsActions) {
    // Each row is one command and what becomes of the live game's id: a new
    // one never seen before, the one the game had, or none without a game.
    enum class Id : std::uint8_t { fresh, kept, none };
    // `device` points at one of the shared test devices, which outlive the rows.
    struct Row {
        const testing::Device* device;
        std::string json;
        Id id;
    };
    StoreSession s;
    // The first match's record id is kept so the last row can restore it from history.
    const std::string first_match = *s.ok(desktop, new_match_json()).record_id;
    const std::vector<Row> rows{
        {&desktop, visit_json(60), Id::kept},
        {&desktop, std::string(undo_json), Id::kept},
        {&desktop, new_match_json("Cal", "Dee"), Id::fresh},
        {&desktop, rules_json(501, "double", 2), Id::kept},
        {&desktop, new_fixture_json(3), Id::none},
        {&desktop, lineup_json("fixture_lineup", 0, "R1", "B1"), Id::none},
        {&desktop, std::string(start_json), Id::fresh},
        {&desktop, std::string(R"({"type":"fixture_starting_side","side":1})"), Id::kept},
        {&desktop, std::string(R"({"type":"hold_fixture_overlay","hold":true})"), Id::kept},
        // Un-started, another game takes its place: the same place on the
        // sheet, the same number of games played, and still another game.
        {&desktop, std::string(unstart_json), Id::none},
        {&desktop, std::string(R"({"type":"move_fixture_game","from":0,"to":1})"), Id::none},
        {&desktop, lineup_json("fixture_lineup", 0, "R2", "B2"), Id::none},
        {&desktop, std::string(start_json), Id::fresh},
        {&desktop, std::string(unstart_json), Id::none},
        {&desktop, std::string(release_json), Id::none},
        {&phone, std::string(claim_json), Id::none},
        {&phone, std::string(scorer_start_json), Id::fresh},
        {&phone, visit_json(60), Id::kept},
        {&phone, std::string(undo_json), Id::kept},
        {&desktop, fmt::format(R"({{"type":"restore_history","id":"{}"}})", first_match),
         Id::fresh},
    };
    // Every id ever handed out is kept, so a "fresh" id is checked against all of them, not just
    // the one before.
    std::vector<std::string> seen;
    // The id of the first match, started above; each row is compared with the id left by the row
    // before it.
    std::optional<std::string> before = s.store().state.game_id;
    ASSERT_TRUE(before.has_value());
    seen.push_back(*before);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.json);
        const Snapshot after = s.ok(*row.device, row.json);
        switch (row.id) {
            case Id::fresh:
                ASSERT_TRUE(after.game_id.has_value());
                EXPECT_TRUE(std::find(seen.begin(), seen.end(), *after.game_id) == seen.end());
                seen.push_back(*after.game_id);
                break;
            case Id::kept:
                EXPECT_EQ(after.game_id, before);
                break;
            case Id::none:
                EXPECT_FALSE(after.game_id.has_value());
                EXPECT_FALSE(after.game.has_value());
                break;
        }
        // Advanced after every row, so a "kept" row compares against the previous row's id, even
        // when that one was fresh.
        before = after.game_id;
    }
    // The id is part of the stored state: the store opened again has it.
    s.reopen();
    EXPECT_EQ(s.store().state.game_id, before);
}

TEST(FirstThrow, DesktopAndScorer) {
    StoreSession s;
    s.ok(desktop, new_fixture_json(3));
    // A fixture with no game started has no first throw to change.
    expect_refused(s, desktop, R"({"type":"fixture_starting_side","side":1})",
                   msg::no_fixture_game);
    s.ok(desktop, lineup_json("fixture_lineup", 0, "R1", "B1"));
    s.ok(desktop, start_json);
    Snapshot after = s.ok(desktop, R"({"type":"fixture_starting_side","side":1})");
    EXPECT_EQ(after.game->turn, 1u);
    // The desktop's change updates both the live game's turn and the sheet's lineup.
    EXPECT_EQ(after.fixture->lineups[0].starting_side, 1u);
    // Side 2 does not exist, because there are only sides 0 and 1.
    expect_refused(s, desktop, R"({"type":"fixture_starting_side","side":2})",
                   "Choose a valid starting team.");

    s.ok(desktop, release_json);
    s.ok(phone, claim_json);
    // The phone uses the scorer kind to set the first throw back to side 0.
    after = s.ok(phone, R"({"type":"scorer_starting_side","side":0})");
    EXPECT_EQ(after.game->turn, 0u);
    s.ok(phone, visit_json(60));
    // After a visit, the first throw is fixed, and the desktop kind is refused to a phone
    // outright.
    expect_refused(s, phone, R"({"type":"scorer_starting_side","side":1})",
                   "Change the first throw before recording any zivar or turns.");
    expect_refused(s, phone, R"({"type":"fixture_starting_side","side":1})", msg::desktop_only);
}

TEST(ScorerLineup, OnlyTheNextGameOnceTheCurrentOneIsOver) {
    StoreSession s;
    s.ok(desktop, new_fixture_json(3));
    s.ok(desktop, release_json);
    s.ok(phone, claim_json);
    // No game yet: the next game is the first.
    expect_refused(s, phone, lineup_json("scorer_lineup", 1, "R2", "B2"),
                   msg::scorer_next_lineup_only);
    s.ok(phone, lineup_json("scorer_lineup", 0, "R1", "B1"));
    s.ok(phone, scorer_start_json);
    // While game 0 is being played, the phone still cannot set game 1's lineup.
    expect_refused(s, phone, lineup_json("scorer_lineup", 1, "R2", "B2"),
                   msg::scorer_next_lineup_only);
    win_current_game(s, phone);
    // Once game 0 is won, only index 1 is accepted: neither the game after it nor the finished
    // one.
    expect_refused(s, phone, lineup_json("scorer_lineup", 2, "R3", "B3"),
                   msg::scorer_next_lineup_only);
    expect_refused(s, phone, lineup_json("scorer_lineup", 0, "R1", "B1"),
                   msg::scorer_next_lineup_only);
    const Snapshot after = s.ok(phone, lineup_json("scorer_lineup", 1, "R2", "B2"));
    EXPECT_EQ(after.fixture->lineups[1].players[1], std::vector<std::string>{"B2"});
    expect_refused(s, phone, lineup_json("scorer_lineup", 1, "R2", "X"),
                   "Choose players from this team's roster.");
    // The phone's start moves the finished game into `completed` and starts game 1 with the lineup
    // it set.
    const Snapshot next = s.ok(phone, scorer_start_json);
    EXPECT_EQ(next.game->config.players[0], "R2");
    EXPECT_EQ(next.fixture->completed.size(), 1u);
}

// ---- change_rules -----------------------------------------------------------------

TEST(ChangeRules, StandaloneMatchesUse301Or501DoubleOut) {
    StoreSession s;
    // Control is held but there is no match, so the first refusals show that the rule values are
    // checked before the match is looked for.
    s.ok(desktop, claim_json);
    expect_refused(s, desktop, rules_json(701, "double", 2), msg::standalone_rules);
    expect_refused(s, desktop, rules_json(501, "straight", 2), msg::standalone_rules);
    expect_refused(s, desktop, rules_json(301, "double", 2), msg::no_match_for_rules);
    s.ok(desktop, new_match_json());
    s.ok(desktop, visit_json(60));
    s.ok(desktop, undo_json);
    s.ok(desktop, visit_json(60));
    // The game has a recorded visit, so the rules cannot change.
    expect_refused(s, desktop, rules_json(301, "double", 2),
                   "Change rules before recording any zivar or turns.");
    s.ok(desktop, undo_json);
    ASSERT_FALSE(s.store().state.can_undo);
    s.ok(desktop, visit_json(45));
    s.ok(desktop, undo_json);
    // Two visits were taken back, so the game equals a freshly created one; being unplayed is what
    // counts, not the undo history.
    ASSERT_TRUE(Match::create(s.store().state.game->config) == *s.store().state.game);
    // Accepted with four legs and two sets; both scores reset to 301, and the undo stack is empty
    // afterwards.
    const Snapshot after = s.ok(desktop, rules_json(301, "double", 4, 2));
    EXPECT_EQ(after.game->config.starting_score, 301);
    EXPECT_EQ(after.game->config.legs_to_win, 4);
    EXPECT_EQ(after.game->config.sets_to_win, std::optional<std::uint8_t>(2));
    EXPECT_EQ(after.game->scores[1], 301);
    EXPECT_FALSE(after.can_undo);
    // Left to the engine: legs out of range.
    expect_refused(s, desktop, rules_json(501, "double", 26),
                   "Choose 1–25 legs to win and a valid starting player.");
}

TEST(ChangeRules, InAFixtureTheSheetFollowsTheGame) {
    StoreSession s;
    start_fixture(s);
    // The dart is undone, so the game is unplayed again and its rules may change.
    s.ok(desktop, dart_json(20, 1));
    s.ok(desktop, undo_json);
    // 701 straight is refused for standalone matches but accepted here: the fixture limit is not
    // applied.
    const Snapshot after = s.ok(desktop, rules_json(701, "straight", 3, 2));
    EXPECT_EQ(after.game->config.starting_score, 701);
    EXPECT_EQ(after.game->config.finish_rule, FinishRule::straight);
    const GameFormat& entry = after.fixture->format.games[0];
    EXPECT_EQ(entry.starting_score, 701);
    EXPECT_EQ(entry.finish_rule, FinishRule::straight);
    EXPECT_EQ(entry.legs_to_win, 3);
    EXPECT_EQ(entry.sets_to_win, std::optional<std::uint8_t>(2));
    // The sheet entry takes the new rules but keeps its kind and points, and game 1's entry is
    // untouched.
    EXPECT_EQ(entry.kind, GameKind::singles);
    EXPECT_EQ(entry.points, 1);
    EXPECT_EQ(after.fixture->format.games[1].starting_score, 301);
    // A phone cannot send it, even with control.
    s.ok(desktop, release_json);
    s.ok(phone, claim_json);
    expect_refused(s, phone, rules_json(501, "double", 2), msg::desktop_only);
}

TEST(ChangeRules, AFixtureWithoutASheetEntryForItsGameIsADatabaseError) {
    // The readers refuse such a fixture; a state that got past them anyway
    // must still not be indexed past the end of its sheet.
    StoreSession s;
    // A one-game fixture is played out, then the won game is pushed into `completed` and a fresh
    // copy is put on the board. That makes the current game index 1 on a sheet with one entry.
    start_fixture(s, 1);
    win_current_game(s, desktop);
    Snapshot damaged = s.store().state;
    damaged.fixture->completed.push_back(*damaged.game);
    damaged.game = Match::create(damaged.game->config).value();
    // The state is assigned directly, bypassing the readers that would refuse it.
    s.store().state = damaged;
    auto result = s.send(desktop, rules_json(501, "double", 2));
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().message.starts_with("Local database error: "))
        << result.error().message;
    // The refused command leaves the damaged state exactly as it was placed.
    EXPECT_EQ(s.store().state, damaged);
}

// ---- the overlay ---------------------------------------------------------------------

TEST(Overlay, HoldFreezesTheFixtureUntilReleased) {
    StoreSession s;
    start_fixture(s);
    const Snapshot held = s.ok(desktop, R"({"type":"hold_fixture_overlay","hold":true})");
    ASSERT_TRUE(held.overlay_hold.has_value());
    // The hold stores copies of the fixture and game as they are at that moment.
    EXPECT_EQ(held.overlay_hold->fixture, *held.fixture);
    EXPECT_EQ(held.overlay_hold->game, held.game);
    s.ok(desktop, visit_json(60));
    const Snapshot again = s.ok(desktop, R"({"type":"hold_fixture_overlay","hold":true})");
    // A second hold keeps the first frame, though the visit changed the game, and still takes a
    // revision: visit plus hold is held.revision + 2.
    EXPECT_EQ(again.overlay_hold, held.overlay_hold);  // not refreshed
    EXPECT_EQ(again.revision, held.revision + 2);
    s.ok(desktop, R"({"type":"set_overlay_mode","mode":"results"})");
    s.ok(desktop, R"({"type":"hold_fixture_overlay","hold":true})");
    const Snapshot released = s.ok(desktop, R"({"type":"hold_fixture_overlay","hold":false})");
    EXPECT_FALSE(released.overlay_hold.has_value());
    // The results mode was set before this hold, yet after the release the mode reads automatic.
    EXPECT_EQ(released.overlay_settings.mode, OverlayMode::automatic);
}

TEST(Overlay, AHeldFrameSurvivesTheNextGame) {
    StoreSession s;
    s.ok(desktop, new_fixture_json(2));
    const Snapshot held = s.ok(desktop, R"({"type":"hold_fixture_overlay","hold":true})");
    // A hold taken before any game started has no game in its frame.
    EXPECT_FALSE(held.overlay_hold->game.has_value());
    s.ok(desktop, lineup_json("fixture_lineup", 0, "R1", "B1"));
    const Snapshot started = s.ok(desktop, start_json);
    // Starting the game leaves the held frame as it was taken, without the new game.
    EXPECT_EQ(started.overlay_hold, held.overlay_hold);
}

TEST(Overlay, SettingAModeDropsTheHold) {
    StoreSession s;
    s.ok(desktop, new_fixture_json(2));
    s.ok(desktop, R"({"type":"hold_fixture_overlay","hold":true})");
    // The mode can be sent as an object with an empty body, and setting it drops the hold.
    Snapshot after = s.ok(desktop, R"({"type":"set_overlay_mode","mode":{"between_games":{}}})");
    EXPECT_EQ(after.overlay_settings.mode, OverlayMode::between_games);
    EXPECT_FALSE(after.overlay_hold.has_value());
    // The string "auto" maps to the automatic mode.
    after = s.ok(desktop, R"({"type":"set_overlay_mode","mode":"auto"})");
    EXPECT_EQ(after.overlay_settings.mode, OverlayMode::automatic);
}

TEST(Overlay, SizeFrom50To125) {
    struct Row {
        unsigned size;
        bool accepted;
    };
    // Both bounds, 50 and 125, are accepted; 49, 126 and far larger values are refused.
    const Row rows[] = {{0, false},  {49, false},  {50, true},   {100, true},
                        {125, true}, {126, false}, {300, false}, {65535, false}};
    StoreSession s;
    for (const Row& row : rows) {
        const std::string c =
            fmt::format(R"({{"type":"set_overlay_size","size_percent":{}}})", row.size);
        // Each refusal goes through expect_refused, so it must also leave the state and tables
        // unchanged.
        if (!row.accepted) {
            expect_refused(s, desktop, c, msg::overlay_size_range);
            continue;
        }
        EXPECT_EQ(s.ok(desktop, c).overlay_settings.size_percent, row.size);
    }
}

}  // namespace
}  // namespace veltrano
