// The one-time history back-fill, run by opening databases that the tests
// build from SQL the way an older build left them: an event log, the live
// state and the undo table, but no saved sessions.

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "json/writer.hpp"
#include "store/store.hpp"
#include "store_test_support.hpp"

namespace veltrano {
namespace {

using testing::count_of;
using testing::is_store_time;
using testing::is_uuid_v4;
using testing::match_state;
using testing::must;
using testing::new_fixture;
using testing::new_match;
using testing::open_raw;
using testing::scored;
using testing::TempFolder;
using testing::text_of;
using testing::won_by;

// ---- building an older database ------------------------------------------------

constexpr std::string_view legacy_schema =
    "CREATE TABLE current (id INTEGER PRIMARY KEY CHECK(id=1), state TEXT NOT NULL);"
    "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE undo (id INTEGER PRIMARY KEY AUTOINCREMENT, game TEXT NOT NULL);"
    "CREATE TABLE events (revision INTEGER PRIMARY KEY, request_id TEXT UNIQUE NOT NULL,"
    "request TEXT NOT NULL, state TEXT NOT NULL,"
    "created_at TEXT NOT NULL DEFAULT (datetime('now')));"
    "INSERT INTO settings(key,value) VALUES('admin_token','legacy-admin');";

// One row of the legacy events table. A non-empty id becomes the request id, and the back-fill
// uses the starting row's request id as the saved session id. An empty id makes build_legacy write
// "req-<index>".
struct Event {
    std::string id;       // the request id
    std::string command;  // the command's JSON, or a whole request text when raw
    std::string state;    // the state text after the event
    bool raw = false;     // `command` is the whole request text as stored
};

// Members must start with a comma when not empty. command_of("undo") gives {"type":"undo"}, and
// command_of("claim", R"(,"force":false)") gives {"type":"claim","force":false}. The doubled
// braces are fmt escapes for literal braces.
std::string command_of(std::string_view type, std::string_view members = {}) {
    return fmt::format(R"({{"type":"{}"{}}})", type, members);
}

// The tests reuse this one visit text for every scoring row, even where the paired state text was
// scored with 45, 26 or 100. The state each row leaves comes from its state column, not from this
// input.
const std::string score_command = command_of(
    "score",
    R"(,"input":{"type":"visit","score":60,"zivar_used":3,"checkout":false,"bust":false})");

// Wraps a command in the request envelope. Raw rows bypass it, so unreadable texts reach the table
// exactly as written. The envelope's revision is the zero-based index, while the table's revision
// column gets index + 1.
std::string request_text(const Event& e, std::size_t revision) {
    if (e.raw)
        return e.command;
    return fmt::format(
        R"({{"id":"{}","revision":{},"client_id":"dev","client_name":"Desk","command":{}}})", e.id,
        revision, e.command);
}

// The event time of row i as SQLite's datetime() wrote it, and as the history keeps it.
std::string event_time(std::size_t i) {
    // Fixes row i's time so each row is one minute after the last: row 3 gives minute 03. Minutes
    // stay two digits only below 60 rows, and the largest log here has 11.
    return fmt::format("2023-06-01 20:{:02}:00", i);
}
std::string history_time(std::size_t i) {
    // Same clock as event_time, in ISO form with a T, milliseconds and Z. The back-fill is
    // expected to rewrite the stored times into this form.
    return fmt::format("2023-06-01T20:{:02}:00.000Z", i);
}

// Builds the older layout: events numbered from revision 1, the live snapshot in current, and the
// live undo table. It creates no saved_sessions table and no history_initialized setting, which is
// the state the back-fill starts from.
void build_legacy(const std::filesystem::path& path, const std::vector<Event>& events,
                  const Snapshot& live, const std::vector<std::string>& undo_table = {}) {
    auto conn = open_raw(path);
    // The batch also stores admin_token "legacy-admin", which the first test checks survives the
    // open.
    must(conn.execute_batch(legacy_schema));
    for (std::size_t i = 0; i < events.size(); ++i) {
        // created_at is given explicitly instead of the column's datetime('now') default, so the
        // expected history times are known in advance.
        must(
            conn.execute("INSERT INTO events(revision,request_id,request,state,created_at) "
                         "VALUES(?1,?2,?3,?4,?5)",
                         i + 1, events[i].id.empty() ? fmt::format("req-{}", i) : events[i].id,
                         request_text(events[i], i), events[i].state, event_time(i)));
    }
    // The CHECK(id=1) in the schema allows only this single current row.
    must(conn.execute("INSERT INTO current(id,state) VALUES(1,?1)", snapshot_to_json(live)));
    // AUTOINCREMENT ids follow insertion order, so the first game listed is the oldest undo entry.
    for (const std::string& game : undo_table) {
        must(conn.execute("INSERT INTO undo(game) VALUES(?1)", game));
    }
}

// Records the open error and then aborts the whole test binary. The callers would otherwise
// dereference a failed result.
Store open_store(const std::filesystem::path& path) {
    auto store = Store::open(path);
    if (!store) {
        ADD_FAILURE() << store.error();
        std::abort();
    }
    return std::move(*store);
}

// The four text columns of one saved_sessions row, compared as raw stored text.
struct SavedRow {
    std::string state;
    std::string undo;
    std::string created_at;
    std::string updated_at;
};

// Returns nullopt when no row has this id. Prepare or step errors are also reported as test
// failures.
std::optional<SavedRow> saved_row(sqlite::Connection& conn, std::string_view id) {
    auto stmt =
        conn.prepare("SELECT state,undo,created_at,updated_at FROM saved_sessions WHERE id=?1");
    EXPECT_TRUE(stmt);
    must(stmt->bind_all(id));
    auto row = stmt->step();
    EXPECT_TRUE(row);
    // !row means step failed, and !*row means no row matched.
    if (!row || !*row)
        return std::nullopt;
    return SavedRow{std::string(stmt->column_text(0)), std::string(stmt->column_text(1)),
                    std::string(stmt->column_text(2)), std::string(stmt->column_text(3))};
}

// A saved state keeps only the game and fixture of a snapshot. Revision, can_undo and controller
// therefore drop out, which is why B's row can be compared against log.live() even though live()
// sets a controller.
std::string saved_state_text(const Snapshot& s) {
    return json::to_json(SavedState{s.game, s.fixture});
}

// Each match becomes a JSON string inside one array, kept in the given oldest-first order. An
// empty list gives "[]", the text used for an empty undo in the correct_result table.
std::string undo_text(const std::vector<Match>& games) {
    std::vector<std::string> texts;
    for (const Match& m : games)
        texts.push_back(match_to_json(m));
    return json::to_json(texts);
}

// Every field other than fixture and game keeps its default.
Snapshot fixture_state(Fixture fixture, std::optional<Match> game) {
    Snapshot s;
    s.fixture = std::move(fixture);
    s.game = std::move(game);
    return s;
}

// ---- a log of two matches and a fixture -----------------------------------------

struct LegacyLog {
    // Session A runs a0, a1, a2; the later undo row takes it back to a1.
    Match a0 = new_match("Ann", "Ben");
    Match a1 = scored(a0, 60);
    Match a2 = scored(a1, 45);
    Match c0 = new_match("Cy", "Di");
    Match c1 = scored(c0, 100);
    // This lambda runs during member initialization and reads c1. It works only because c1 is
    // declared above it; reordering the members would read an uninitialized match.
    Match c1_corrected = [this] {
        Match m = c1;
        m.corrected_result = MatchResult{{3, 0}, {0, 0}, 0};
        return m;
    }();
    Fixture fixture = new_fixture(3);
    Match g0 = new_match("Red 1", "Blue 1");
    Match g1 = scored(g0, 26);

    // The state after the claim row: the same corrected game, now with a controller.
    Snapshot claimed_c() const {
        Snapshot s = match_state(c1_corrected);
        s.controller = Controller{"dev", "Desk"};
        return s;
    }

    // Rows 0–3 form session A, rows 4–7 session C, and rows 8–10 session B. Only the starting rows
    // carry ids. The expected created/updated times in the first test are these row indices.
    std::vector<Event> events() const {
        return {
            {"A", command_of("new_match"), snapshot_to_json(match_state(a0))},
            {"", score_command, snapshot_to_json(match_state(a1))},
            {"", score_command, snapshot_to_json(match_state(a2))},
            {"", command_of("undo"), snapshot_to_json(match_state(a1))},
            {"C", command_of("new_match"), snapshot_to_json(match_state(c0))},
            {"", score_command, snapshot_to_json(match_state(c1))},
            {"", command_of("correct_result", R"(,"legs":[3,0],"sets":[0,0])"),
             snapshot_to_json(match_state(c1_corrected))},
            {"", command_of("claim", R"(,"force":false)"), snapshot_to_json(claimed_c())},
            {"B", command_of("new_fixture"),
             snapshot_to_json(fixture_state(fixture, std::nullopt))},
            {"", command_of("start_fixture_game"), snapshot_to_json(fixture_state(fixture, g0))},
            {"", score_command, snapshot_to_json(fixture_state(fixture, g1))},
        };
    }

    // Matches the last event's state, with revision 11 (one per event), can_undo set and a
    // controller held, as an older build's current row would be.
    Snapshot live() const {
        Snapshot s = fixture_state(fixture, g1);
        s.revision = 11;
        s.can_undo = true;
        s.controller = Controller{"dev", "Desk"};
        return s;
    }
};

TEST(Backfill, SavesEachSessionOfTheLogAndTheLiveOne) {
    TempFolder folder;
    const LegacyLog log;
    // The live undo table holds g0, pushed by B's one score.
    build_legacy(folder.database(), log.events(), log.live(), {match_to_json(log.g0)});

    Store store = open_store(folder.database());
    // The live session takes the id of the request that started it.
    EXPECT_EQ(store.state.record_id, "B");
    // The live revision is 11. Releasing control counts as one more change, giving 12.
    EXPECT_EQ(store.state.revision, 12u);  // control released after the back-fill
    EXPECT_EQ(store.state.controller, std::nullopt);
    EXPECT_EQ(store.admin_token, "legacy-admin");
    // A and C are closed by the new_match/new_fixture that follows each. B is saved from the live
    // state.
    EXPECT_EQ(count_of(store.conn, "SELECT COUNT(*) FROM saved_sessions"), 3);

    const auto a = saved_row(store.conn, "A");
    ASSERT_TRUE(a);
    // Each score pushes the state before it (a0, then a1), and the undo row pops a1, leaving [a0].
    EXPECT_EQ(a->state, saved_state_text(match_state(log.a1)));  // the state after the undo
    EXPECT_EQ(a->undo, undo_text({log.a0}));                     // two pushed, one taken back
    EXPECT_EQ(a->created_at, history_time(0));
    // created_at is the session's starting row and updated_at its last row, in history form.
    EXPECT_EQ(a->updated_at, history_time(3));

    const auto c = saved_row(store.conn, "C");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->state, saved_state_text(match_state(log.c1_corrected)));
    // The score pushes c0 and correct_result on the current game pushes c1. The claim row neither
    // pushes nor clears.
    EXPECT_EQ(c->undo, undo_text({log.c0, log.c1}));
    EXPECT_EQ(c->created_at, history_time(4));
    EXPECT_EQ(c->updated_at, history_time(7));

    const auto b = saved_row(store.conn, "B");
    ASSERT_TRUE(b);
    // Both B's state and its undo come from the live row and live undo table, not from its events.
    EXPECT_EQ(b->state, saved_state_text(log.live()));
    EXPECT_EQ(b->undo, undo_text({log.g0}));  // the live undo table
    EXPECT_EQ(b->created_at, history_time(8));
    EXPECT_EQ(b->updated_at, history_time(10));

    EXPECT_EQ(text_of(store.conn, "SELECT value FROM settings WHERE key='history_initialized'"),
              "1");
    // The current row is rewritten to the released state, so it matches store.state.
    EXPECT_EQ(text_of(store.conn, "SELECT state FROM current"), snapshot_to_json(store.state));

    // The history lists them newest first, and the back-fill never runs again.
    auto page = store.search_history(0, "");
    ASSERT_TRUE(page);
    ASSERT_EQ(page->records.size(), 3u);
    // The list is newest first: B, then C, then A. The corrected result is what makes Cy vs Di
    // complete.
    EXPECT_EQ(page->records[0].summary.title, "Reds vs Blues");
    EXPECT_EQ(page->records[1].summary.title, "Cy vs Di");
    EXPECT_TRUE(page->records[1].summary.complete);
    EXPECT_EQ(page->records[2].summary.title, "Ann vs Ben");
    // The saved rows are emptied but the mark is kept. The reopen then shows that the mark, not an
    // empty table, decides whether the back-fill runs.
    must(store.conn.execute("DELETE FROM saved_sessions"));
    Store reopened = open_store(folder.database());
    EXPECT_EQ(count_of(reopened.conn, "SELECT COUNT(*) FROM saved_sessions"), 0);
    EXPECT_EQ(reopened.state.record_id, "B");
}

TEST(Backfill, ANewFileOnlyMarksTheDatabase) {
    TempFolder folder;
    // A fresh file has no events or live game, so the back-fill only writes the mark.
    Store store = open_store(folder.database());
    EXPECT_EQ(count_of(store.conn, "SELECT COUNT(*) FROM saved_sessions"), 0);
    EXPECT_EQ(text_of(store.conn, "SELECT value FROM settings WHERE key='history_initialized'"),
              "1");
    EXPECT_EQ(store.state.record_id, std::nullopt);
}

// The log's one row is a score with no starting request, so there is no request id to reuse for
// the live session.
TEST(Backfill, ALiveGameWithoutAStartingRequestGetsANewIdAndTheTimeNow) {
    TempFolder folder;
    const Match m0 = new_match();
    build_legacy(folder.database(),
                 {{"", score_command, snapshot_to_json(match_state(scored(m0, 60)))}},
                 match_state(scored(m0, 60)), {match_to_json(m0)});
    Store store = open_store(folder.database());
    ASSERT_TRUE(store.state.record_id);
    const std::string id = *store.state.record_id;
    // The missing id is replaced by a newly generated UUID v4.
    EXPECT_TRUE(is_uuid_v4(id)) << id;
    const auto row = saved_row(store.conn, id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->undo, undo_text({m0}));
    // Both times are taken from the clock at open, not from the events table.
    EXPECT_EQ(row->created_at, row->updated_at);
    EXPECT_NE(row->created_at, history_time(0));
    EXPECT_TRUE(is_store_time(row->created_at)) << row->created_at;
}

// A saved session needs either a later starting row that closes it or a non-empty live state. C
// has neither, so only A is written.
TEST(Backfill, AnEmptyLiveStateLeavesTheOpenSessionUnsaved) {
    TempFolder folder;
    const Match a0 = new_match("Ann", "Ben");
    const Match c0 = new_match("Cy", "Di");
    build_legacy(folder.database(),
                 {{"A", command_of("new_match"), snapshot_to_json(match_state(a0))},
                  {"", score_command, snapshot_to_json(match_state(scored(a0, 20)))},
                  {"C", command_of("new_match"), snapshot_to_json(match_state(c0))}},
                 Snapshot{});
    Store store = open_store(folder.database());
    EXPECT_EQ(count_of(store.conn, "SELECT COUNT(*) FROM saved_sessions"), 1);
    EXPECT_TRUE(saved_row(store.conn, "A"));
    EXPECT_FALSE(saved_row(store.conn, "C"));
    EXPECT_EQ(store.state.record_id, std::nullopt);
}

// A request text that cannot be read gives no command kind: the row is passed
// over instead of failing every open of the database.
TEST(Backfill, AnUnreadableRequestIsPassedOver) {
    // Each text fails in a different way: not JSON, empty, command is a string, top level is an
    // array, type is a number, and no command at all.
    const std::string unreadable[] = {"{not json",
                                      "",
                                      R"({"id":"X","command":"score"})",
                                      R"([1,2])",
                                      R"({"id":"X","command":{"type":7}})",
                                      R"({"id":"X"})"};
    for (const std::string& request : unreadable) {
        // A fresh folder per case keeps one case's saved rows and mark out of the next.
        TempFolder folder;
        const Match a0 = new_match("Ann", "Ben");
        const Match a1 = scored(a0, 60);
        const Match a2 = scored(a1, 41);
        const Match c0 = new_match("Cy", "Di");
        build_legacy(folder.database(),
                     {{"A", command_of("new_match"), snapshot_to_json(match_state(a0))},
                      {"", request, snapshot_to_json(match_state(a1)), true},
                      {"", score_command, snapshot_to_json(match_state(a2))},
                      {"C", command_of("new_match"), snapshot_to_json(match_state(c0))}},
                     match_state(c0));
        auto store = Store::open(folder.database());
        ASSERT_TRUE(store) << request << ": " << store.error();
        const auto a = saved_row(store->conn, "A");
        ASSERT_TRUE(a) << request;
        // The unreadable row adds no undo entry. The readable score after it pushes a1, giving
        // [a1], and the state comes from the last row.
        EXPECT_EQ(a->state, saved_state_text(match_state(a2)));
        EXPECT_EQ(a->undo, undo_text({a1})) << request;
        EXPECT_EQ(a->updated_at, history_time(2));
        // The unreadable row did not stop the later new_match from being seen and becoming the
        // live session.
        EXPECT_EQ(store->state.record_id, "C");
    }
}

TEST(Backfill, AnUnreadableStateLeavesNoPreviousState) {
    const Match a0 = new_match("Ann", "Ben");
    const Match a2 = scored(scored(a0, 60), 41);
    const Match c0 = new_match("Cy", "Di");
    {
        // The score after the broken state adds nothing; the one before it does.
        TempFolder folder;
        // Row 1's score pushes a0 as usual. Row 2's score would push row 1's state, which cannot
        // be read, so the undo stays [a0].
        build_legacy(folder.database(),
                     {{"A", command_of("new_match"), snapshot_to_json(match_state(a0))},
                      {"", score_command, "{broken"},
                      {"", score_command, snapshot_to_json(match_state(a2))},
                      {"C", command_of("new_match"), snapshot_to_json(match_state(c0))}},
                     match_state(c0));
        Store store = open_store(folder.database());
        const auto a = saved_row(store.conn, "A");
        ASSERT_TRUE(a);
        EXPECT_EQ(a->undo, undo_text({a0}));
        EXPECT_EQ(a->state, saved_state_text(match_state(a2)));
    }
    {
        // A new match right after the broken state saves nothing for the session before.
        TempFolder folder;
        // This text is valid JSON but its revision is a string. C's new_match then closes A, whose
        // last state cannot be read, so no row is written for A.
        build_legacy(folder.database(),
                     {{"A", command_of("new_match"), snapshot_to_json(match_state(a0))},
                      {"", score_command, R"({"revision":"x","can_undo":false})"},
                      {"C", command_of("new_match"), snapshot_to_json(match_state(c0))}},
                     match_state(c0));
        Store store = open_store(folder.database());
        EXPECT_FALSE(saved_row(store.conn, "A"));
        // C is saved from the non-empty live state c0.
        EXPECT_TRUE(saved_row(store.conn, "C"));
    }
}

// The undo list is cleared after exactly the commands that clear the live
// undo table, so that a restored session never brings back a game that is
// no longer its current one.
TEST(Backfill, UndoListsAreClearedLikeTheLiveUndoTable) {
    struct Row {
        std::string command;
        // Both scores push first (a0, a1). kept says how many of those two remain after the row's
        // command.
        std::size_t kept;  // undo entries left of the two scores
    };
    // Four kinds empty the list, undo pops one entry, and every other kind leaves both. The
    // capitalized kind shows that matching is case-sensitive.
    const std::vector<Row> table = {
        {command_of("start_fixture_game"), 0},
        {command_of("scorer_start_game"), 0},
        {command_of("unstart_fixture_game"), 0},
        {command_of("change_rules"), 0},
        {command_of("undo"), 1},
        {command_of("claim"), 2},
        {command_of("release"), 2},
        {command_of("fixture_lineup"), 2},
        {command_of("scorer_lineup"), 2},
        {command_of("fixture_starting_side"), 2},
        {command_of("set_overlay_mode", R"(,"mode":"results")"), 2},
        {command_of("hold_fixture_overlay", R"(,"hold":true)"), 2},
        {command_of("Start_fixture_game"), 2},  // kinds are compared exactly
    };
    const Match a0 = new_match("Ann", "Ben");
    const Match a1 = scored(a0, 60);
    const Match a2 = scored(a1, 45);
    const Match c0 = new_match("Cy", "Di");
    for (const Row& row : table) {
        TempFolder folder;
        build_legacy(folder.database(),
                     {{"A", command_of("new_match"), snapshot_to_json(match_state(a0))},
                      {"", score_command, snapshot_to_json(match_state(a1))},
                      {"", score_command, snapshot_to_json(match_state(a2))},
                      {"", row.command, snapshot_to_json(match_state(a2))},
                      {"C", command_of("new_match"), snapshot_to_json(match_state(c0))}},
                     match_state(c0));
        Store store = open_store(folder.database());
        const auto a = saved_row(store.conn, "A");
        ASSERT_TRUE(a) << row.command;
        // The expected undo is the first kept entries of [a0, a1]; for example, kept 1 gives [a0].
        const std::vector<Match> pushed{a0, a1};
        EXPECT_EQ(a->undo,
                  undo_text({pushed.begin(), pushed.begin() + static_cast<long>(row.kept)}))
            << row.command;
    }
}

TEST(Backfill, CorrectResultAddsAnEntryOnlyForTheCurrentGame) {
    Fixture fixture = new_fixture(3);
    // One game is already completed at index 0, so the current game sits at index 1.
    fixture.completed = {won_by(new_match("Red 1", "Blue 1"), 0)};
    const Match current = won_by(new_match("Red 2", "Blue 2"), 1);
    const Match standalone = won_by(new_match("Ann", "Ben"), 0);
    const Match c0 = new_match("Cy", "Di");

    struct Row {
        bool in_fixture;
        std::string members;  // after "type", inside the command
        bool adds;
    };
    // In a fixture, only the integer index 1, the current game, adds an entry; a completed index,
    // one past the end, null, a missing index, a string, 1.0 or -1 do not. A standalone match adds
    // only when the index is null or missing.
    const std::vector<Row> table = {
        {true, R"(,"index":1,"legs":[0,2],"sets":[0,0])", true},
        {true, R"(,"index":0,"legs":[2,0],"sets":[0,0])", false},
        {true, R"(,"index":2,"legs":[2,0],"sets":[0,0])", false},
        {true, R"(,"index":null,"legs":[0,2],"sets":[0,0])", false},
        {true, R"(,"legs":[0,2],"sets":[0,0])", false},
        {true, R"(,"index":"1","legs":[0,2],"sets":[0,0])", false},
        {true, R"(,"index":1.0,"legs":[0,2],"sets":[0,0])", false},
        {true, R"(,"index":-1,"legs":[0,2],"sets":[0,0])", false},
        {false, R"(,"index":null,"legs":[3,1],"sets":[0,0])", true},
        {false, R"(,"legs":[3,1],"sets":[0,0])", true},
        {false, R"(,"index":0,"legs":[3,1],"sets":[0,0])", false},
    };
    for (const Row& row : table) {
        TempFolder folder;
        // The same state is written before and after the correction, so only the command decides
        // the undo.
        const Snapshot before =
            row.in_fixture ? fixture_state(fixture, current) : match_state(standalone);
        build_legacy(folder.database(),
                     {{"A", command_of(row.in_fixture ? "new_fixture" : "new_match"),
                       snapshot_to_json(before)},
                      {"", command_of("correct_result", row.members), snapshot_to_json(before)},
                      {"C", command_of("new_match"), snapshot_to_json(match_state(c0))}},
                     match_state(c0));
        Store store = open_store(folder.database());
        const auto a = saved_row(store.conn, "A");
        ASSERT_TRUE(a) << row.members;
        const Match& game = row.in_fixture ? current : standalone;
        // "[]" is the stored text of an empty undo list.
        EXPECT_EQ(a->undo, row.adds ? undo_text({game}) : "[]") << row.members;
    }
}

// ---- failures ---------------------------------------------------------------------

bool backfilled(sqlite::Connection& conn) {
    // Counts mark rows, so "1" means the mark exists, whatever its value.
    return text_of(conn, "SELECT COUNT(*) FROM settings WHERE key='history_initialized'") == "1";
}

std::int64_t saved_rows(sqlite::Connection& conn) {
    // After a rolled-back back-fill, saved_sessions may not exist at all, so a missing table
    // counts as no rows.
    if (count_of(conn, "SELECT COUNT(*) FROM sqlite_master WHERE name='saved_sessions'") == 0)
        return 0;
    return count_of(conn, "SELECT COUNT(*) FROM saved_sessions");
}

// The trigger aborts only the insert of the mark, the back-fill's last write shown here, to show
// that the earlier writes are undone with it.
TEST(BackfillFaults, AFailedBackfillLeavesNothingAndRunsAgainAtTheNextOpen) {
    TempFolder folder;
    const LegacyLog log;
    build_legacy(folder.database(), log.events(), log.live(), {match_to_json(log.g0)});
    {
        auto conn = open_raw(folder.database());
        must(
            conn.execute("CREATE TRIGGER refuse_mark BEFORE INSERT ON settings WHEN "
                         "NEW.key='history_initialized' "
                         "BEGIN SELECT RAISE(ABORT,'marking refused'); END"));
    }
    auto failed = Store::open(folder.database());
    ASSERT_FALSE(failed);
    // Store::open reports SQLite's RAISE message behind a "Local database error: " prefix.
    EXPECT_EQ(failed.error(), "Local database error: marking refused");
    {
        auto conn = open_raw(folder.database());
        // No saved rows, no mark and an unchanged current row mean the whole back-fill was rolled
        // back together.
        EXPECT_EQ(saved_rows(conn), 0);
        EXPECT_FALSE(backfilled(conn));
        EXPECT_EQ(text_of(conn, "SELECT state FROM current"), snapshot_to_json(log.live()));
        // With the trigger gone, the next open finds no mark and runs the back-fill again from the
        // start.
        must(conn.execute("DROP TRIGGER refuse_mark"));
    }
    Store store = open_store(folder.database());
    EXPECT_EQ(saved_rows(store.conn), 3);
    EXPECT_EQ(store.state.record_id, "B");
}

// Fails each step of opening a legacy database in turn. Up to the back-fill's
// commit, a failed open leaves no saved session and no mark; after it, the
// back-fill is whole. Either way the next open without a fault completes it.
TEST(BackfillFaults, EachFailingStepLeavesTheBackfillWholeOrAbsent) {
    const LegacyLog log;
    std::size_t n = 1;
    bool some_before = false;
    bool some_after = false;
    // Each pass fails the open one step later than the last. The loop ends at the first n where
    // the open has no step left to fail and succeeds.
    for (;; ++n) {
        // The upper bound stops the loop if the open keeps failing.
        ASSERT_LT(n, 200u) << "the open never succeeded";
        TempFolder folder;
        build_legacy(folder.database(), log.events(), log.live(), {match_to_json(log.g0)});
        auto conn = open_raw(folder.database());
        // The fault is set on the raw connection before it is handed to the store, so it can hit
        // any step of opening, including the back-fill.
        conn.fail_step(n);
        auto store = Store::open_connection(std::move(conn));
        if (store)
            break;
        EXPECT_EQ(store.error(), "Local database error: disk I/O error (injected fault)");
        auto check = open_raw(folder.database());
        // A mark present after a failure means the fault came after the back-fill's commit, so all
        // three rows must already be there.
        if (backfilled(check)) {
            some_after = true;
            EXPECT_EQ(saved_rows(check), 3) << "step " << n;
        } else {
            some_before = true;
            EXPECT_EQ(saved_rows(check), 0) << "step " << n;
            // Before the commit, the live row must be left exactly as the older build stored it.
            EXPECT_EQ(text_of(check, "SELECT state FROM current"), snapshot_to_json(log.live()))
                << "step " << n;
        }
        // Whichever branch ran, a clean open must end with all three sessions and B live.
        Store recovered = open_store(folder.database());
        EXPECT_EQ(saved_rows(recovered.conn), 3) << "step " << n;
        EXPECT_EQ(recovered.state.record_id, "B") << "step " << n;
    }
    // Both outcomes must occur, which proves the faults landed on both sides of the commit.
    EXPECT_TRUE(some_before);
    EXPECT_TRUE(some_after);
}

}  // namespace
}  // namespace veltrano
