// Opening the match store on real database files: the schema, the default
// state, the tokens, the release of scoring control, refusals of damaged
// state, the file modes and the fault seam.

#include <cstdint>
#include <fstream>
#include <set>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "failing_disk.hpp"
#include "store/store.hpp"
#include "store_test_support.hpp"

namespace veltrano {
namespace {

using testing::count_of;
using testing::is_uuid_v4;
using testing::match_state;
using testing::mode_of;
using testing::must;
using testing::new_match;
using testing::open_raw;
using testing::ScopedUmask;
using testing::TempFolder;
using testing::text_of;

// This is the exact JSON stored for a default Snapshot. It is compared byte for byte, so field
// order and spacing matter.
constexpr std::string_view default_state =
    R"({"revision":0,"record_id":null,"game":null,"controller":null,"can_undo":false,)"
    R"("fixture":null,"formats":[],"teams":[],"overlay_hold":null,)"
    R"("overlay_settings":{"mode":"auto","size_percent":100},"game_id":null})";

// Callers need a Store value, not a Result, so a failed open records the error and then aborts the
// test process.
Store open_store(const std::filesystem::path& path) {
    auto store = Store::open(path);
    if (!store) {
        ADD_FAILURE() << store.error();
        std::abort();
    }
    return std::move(*store);
}

// Writes a `current` text into a database that has the schema already.
void store_current(const std::filesystem::path& path, std::string_view text) {
    // INSERT OR REPLACE on id 1 overwrites the single current row with the raw text. This bypasses
    // the store, so tests can plant crafted or damaged states; the schema must already exist.
    auto conn = open_raw(path);
    must(conn.execute("INSERT OR REPLACE INTO current(id,state) VALUES(1,?1)", text));
}

TEST(NewUuidString, IsAVersion4UuidInLowerCaseWithHyphens) {
    std::set<std::string> seen;
    // Each of the 200 identifiers must be 36 characters (32 hex digits and 4 hyphens), version 4,
    // and unlike every other.
    for (int i = 0; i < 200; ++i) {
        auto id = new_uuid_string();
        ASSERT_TRUE(id) << id.error();
        ASSERT_EQ(id->size(), 36u);
        EXPECT_TRUE(is_uuid_v4(*id)) << *id;
        seen.insert(*id);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(StoreOpen, ANewFileGetsTheSchemaTheDefaultStateAndThreeTokens) {
    TempFolder folder;
    {
        Store store = open_store(folder.database());
        EXPECT_EQ(store.state, Snapshot{});
        EXPECT_TRUE(is_uuid_v4(store.admin_token)) << store.admin_token;
        EXPECT_TRUE(is_uuid_v4(store.scorer_token)) << store.scorer_token;
        EXPECT_TRUE(is_uuid_v4(store.overlay_token)) << store.overlay_token;
        EXPECT_NE(store.admin_token, store.scorer_token);
        EXPECT_NE(store.admin_token, store.overlay_token);
        EXPECT_NE(store.scorer_token, store.overlay_token);
        // The journal mode reads back as "wal" and synchronous as 2, which is FULL.
        EXPECT_EQ(text_of(store.conn, "PRAGMA journal_mode"), "wal");
        EXPECT_EQ(text_of(store.conn, "PRAGMA synchronous"), "2");  // FULL
    }
    // After the store closes, a raw connection inspects sqlite_master for each expected table and
    // index.
    auto conn = open_raw(folder.database());
    const std::pair<std::string_view, std::string_view> objects[] = {
        {"table", "current"}, {"table", "settings"},       {"table", "undo"},
        {"table", "events"},  {"table", "saved_sessions"}, {"index", "saved_sessions_updated"},
    };
    for (const auto& [type, name] : objects) {
        auto found = conn.query_text("SELECT type FROM sqlite_master WHERE name=?1", name);
        ASSERT_TRUE(found) << found.error();
        EXPECT_EQ(*found, std::optional<std::string>(type)) << name;
    }
    EXPECT_EQ(text_of(conn, "SELECT state FROM current WHERE id=1"), default_state);
    EXPECT_EQ(text_of(conn, "SELECT value FROM settings WHERE key='history_initialized'"), "1");
    // The four settings rows are the three tokens plus history_initialized.
    EXPECT_EQ(count_of(conn, "SELECT COUNT(*) FROM settings"), 4);
    EXPECT_EQ(count_of(conn, "SELECT COUNT(DISTINCT value) FROM settings WHERE key LIKE '%_token'"),
              3);
    for (std::string_view table : {"saved_sessions", "undo", "events"}) {
        EXPECT_EQ(count_of(conn, fmt::format("SELECT COUNT(*) FROM {}", table)), 0) << table;
    }
}

TEST(StoreOpen, ReopeningKeepsTokensAndRevision) {
    TempFolder folder;
    std::array<std::string, 3> first;
    {
        Store store = open_store(folder.database());
        first = {store.admin_token, store.scorer_token, store.overlay_token};
    }
    // Two further opens keep the tokens. The revision stays 0 because the default state holds no
    // controller, so nothing is released.
    for (int round = 0; round < 2; ++round) {
        Store store = open_store(folder.database());
        EXPECT_EQ(store.admin_token, first[0]);
        EXPECT_EQ(store.scorer_token, first[1]);
        EXPECT_EQ(store.overlay_token, first[2]);
        EXPECT_EQ(store.state.revision, 0u);
        EXPECT_EQ(text_of(store.conn, "SELECT state FROM current"), default_state);
    }
}

TEST(StoreOpen, AMissingTokenIsMadeAndTheOthersAreKept) {
    TempFolder folder;
    std::string admin;
    std::string scorer;
    {
        Store store = open_store(folder.database());
        admin = store.admin_token;
        scorer = store.scorer_token;
        // Only the scorer token is removed. The next open makes a new one and keeps the admin
        // token.
        must(store.conn.execute("DELETE FROM settings WHERE key='scorer_token'"));
    }
    Store store = open_store(folder.database());
    EXPECT_EQ(store.admin_token, admin);
    EXPECT_NE(store.scorer_token, scorer);
    EXPECT_TRUE(is_uuid_v4(store.scorer_token));
}

TEST(StoreOpen, ScoringControlIsReleasedWithOneMoreRevision) {
    struct Row {
        bool controlled;
        std::uint64_t revision;
        std::uint64_t expected;
    };
    // The revision gains one only when a controller was held: 7 becomes 8 and 0 becomes 1. Without
    // a controller, 7 and 0 stay as they are.
    const Row table[] = {{true, 7, 8}, {false, 7, 7}, {true, 0, 1}, {false, 0, 0}};
    for (const Row& row : table) {
        TempFolder folder;
        { Store store = open_store(folder.database()); }
        Snapshot stored = match_state(new_match(), row.revision);
        if (row.controlled)
            stored.controller = Controller{"device-1", "Phone"};
        store_current(folder.database(), snapshot_to_json(stored));

        Store store = open_store(folder.database());
        Snapshot expected = stored;
        expected.controller.reset();
        expected.revision = row.expected;
        EXPECT_EQ(store.state, expected) << row.revision;
        // The released state is also written back as the stored text.
        EXPECT_EQ(text_of(store.conn, "SELECT state FROM current"), snapshot_to_json(expected));
    }
}

TEST(StoreOpen, ARevisionThatWouldPassTheDatabaseRangeFailsInsteadOfWrapping) {
    struct Row {
        std::uint64_t revision;
        bool opens;
    };
    // The controller forces a release, which adds one to the revision. INT64_MAX - 1 opens at
    // INT64_MAX. INT64_MAX would need INT64_MAX + 1, beyond SQLite's signed range, so that open
    // fails.
    const Row table[] = {
        {INT64_MAX - 1, true},
        {INT64_MAX, false},
        {UINT64_MAX, false},
    };
    for (const Row& row : table) {
        TempFolder folder;
        { Store store = open_store(folder.database()); }
        Snapshot stored;
        stored.revision = row.revision;
        stored.controller = Controller{"device-1", "Phone"};
        const std::string text = snapshot_to_json(stored);
        store_current(folder.database(), text);

        auto store = Store::open(folder.database());
        EXPECT_EQ(store.has_value(), row.opens) << row.revision;
        auto conn = open_raw(folder.database());
        if (row.opens) {
            EXPECT_EQ(store->state.revision, row.revision + 1);
        } else {
            EXPECT_TRUE(store.error().starts_with("Local database error: ")) << store.error();
            // A failed open leaves the planted text untouched.
            EXPECT_EQ(text_of(conn, "SELECT state FROM current"), text);
        }
    }
}

TEST(StoreOpen, ACurrentTextThatDoesNotReadFailsEveryOpenAndIsKept) {
    struct Row {
        std::string_view text;
        std::string_view reason;  // part of the reader's description
    };
    // Each reason must appear inside the error. An empty reason matches any error, because
    // find("") returns 0.
    const Row table[] = {
        {"", "EOF"},
        {"not json", ""},
        {"{}", "missing field `revision`"},
        {R"({"revision":3})", "missing field `can_undo`"},
        {R"({"revision":-1,"can_undo":false})", ""},
        {R"({"revision":1,"can_undo":false,"game":null,"game":null})", "duplicate field `game`"},
        {R"({"revision":1,"can_undo":false,"formats":null})", ""},
        {R"({"revision":1,"can_undo":false} x)", ""},
        {"[1,null,null,null,false]", "invalid length 5, expected struct Snapshot with 11 elements"},
    };
    for (const Row& row : table) {
        TempFolder folder;
        { Store store = open_store(folder.database()); }
        store_current(folder.database(), row.text);
        // Two attempts show that a failed open does not replace the unreadable text with a
        // default; the second open fails the same way.
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto store = Store::open(folder.database());
            ASSERT_FALSE(store) << row.text;
            EXPECT_TRUE(store.error().starts_with("Local database error: ")) << store.error();
            EXPECT_NE(store.error().find(row.reason), std::string::npos)
                << row.text << " gave " << store.error();
            // The error must say more than the prefix alone.
            EXPECT_GT(store.error().size(), std::string_view("Local database error: ").size());
        }
        auto conn = open_raw(folder.database());
        EXPECT_EQ(text_of(conn, "SELECT state FROM current"), std::string(row.text));
    }
}

TEST(StoreOpen, AStoredStateWithExtraKeysAndDefaultsReads) {
    TempFolder folder;
    { Store store = open_store(folder.database()); }
    // The unknown key "later" and the surrounding spaces are accepted, and missing fields take
    // their defaults.
    store_current(folder.database(), R"( {"revision":3,"can_undo":true,"later":{"a":[1]}} )");
    Store store = open_store(folder.database());
    Snapshot expected;
    expected.revision = 3;
    expected.can_undo = true;
    EXPECT_EQ(store.state, expected);
    // The open rewrites the stored text as the canonical JSON of what it read.
    EXPECT_EQ(text_of(store.conn, "SELECT state FROM current"), snapshot_to_json(expected));
}

TEST(StoreOpen, AnyHistoryInitializedValueSkipsTheBackfill) {
    TempFolder folder;
    {
        Store store = open_store(folder.database());
        // An empty value still counts as present. With the event row added below, the test shows
        // the open makes no saved session and sets no record id.
        must(store.conn.execute("UPDATE settings SET value='' WHERE key='history_initialized'"));
        must(store.conn.execute(
            "INSERT INTO events(revision,request_id,request,state) VALUES(1,'A',?1,?2)",
            R"({"id":"A","command":{"type":"new_match"}})",
            snapshot_to_json(match_state(new_match()))));
    }
    store_current(folder.database(), snapshot_to_json(match_state(new_match())));
    Store store = open_store(folder.database());
    EXPECT_EQ(store.state.record_id, std::nullopt);
    EXPECT_EQ(count_of(store.conn, "SELECT COUNT(*) FROM saved_sessions"), 0);
    EXPECT_EQ(text_of(store.conn, "SELECT value FROM settings WHERE key='history_initialized'"),
              "");
}

TEST(StoreOpen, UndoStackComesBackOldestFirst) {
    TempFolder folder;
    Store store = open_store(folder.database());
    // Deleting 'second' leaves a gap. The stack comes back in insertion order, with 'fourth' last.
    must(store.conn.execute("INSERT INTO undo(game) VALUES('first')"));
    must(store.conn.execute("INSERT INTO undo(game) VALUES('second')"));
    must(store.conn.execute("INSERT INTO undo(game) VALUES('third')"));
    must(store.conn.execute("DELETE FROM undo WHERE game='second'"));
    must(store.conn.execute("INSERT INTO undo(game) VALUES('fourth')"));
    auto stack = load_undo_stack(store.conn);
    ASSERT_TRUE(stack) << stack.error();
    EXPECT_EQ(*stack, (std::vector<std::string>{"first", "third", "fourth"}));
}

TEST(EnsureToken, KeepsAStoredTokenAndMakesAMissingOne) {
    TempFolder folder;
    auto conn = open_raw(folder.database());
    // ensure_token needs only a settings table with key and value columns.
    must(conn.execute("CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)"));
    must(conn.execute("INSERT INTO settings(key,value) VALUES('kept','stored text')"));
    auto kept = ensure_token(conn, "kept");
    ASSERT_TRUE(kept) << kept.error();
    // A stored value is returned as it is, even when it is not a UUID.
    EXPECT_EQ(*kept, "stored text");
    auto made = ensure_token(conn, "made");
    ASSERT_TRUE(made) << made.error();
    EXPECT_TRUE(is_uuid_v4(*made));
    // The token made by the previous call was stored, so asking again returns it rather than
    // making another.
    auto again = ensure_token(conn, "made");
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *made);
}

TEST(EnsureToken, FailsAsADatabaseErrorWithoutItsTable) {
    TempFolder folder;
    auto conn = open_raw(folder.database());
    // Without the settings table, SQLite's own error comes back under the prefix.
    auto token = ensure_token(conn, "admin_token");
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error(), "Local database error: no such table: settings");
}

// ---- file modes -----------------------------------------------------------------

TEST(StoreFiles, TheDatabaseFilesAreOwnerOnlyWhateverTheUmask) {
    // Masks of 0, 022 and 077 must all give 0600. The mode therefore comes from the store, not
    // from the umask.
    for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
        ScopedUmask scoped(mask);
        TempFolder folder;
        Store store = open_store(folder.database());
        EXPECT_EQ(mode_of(folder.database()), 0600) << "umask " << mask;
        // In WAL mode, the -wal and -shm files exist while the store is open, and they too must be
        // owner-only.
        for (std::string_view suffix : {"-wal", "-shm"}) {
            auto path = folder.database();
            path += suffix;
            EXPECT_EQ(mode_of(path), 0600) << suffix << " umask " << mask;
        }
    }
}

TEST(StoreFiles, AWiderExistingDatabaseFileIsNarrowed) {
    // A umask of 0 keeps the widened modes set below, so only the reopen can narrow them.
    ScopedUmask scoped(0);
    TempFolder folder;
    { Store store = open_store(folder.database()); }
    std::filesystem::permissions(folder.database(), std::filesystem::perms(0644));
    auto wal = folder.database();
    wal += "-wal";
    { std::ofstream touch(wal); }
    std::filesystem::permissions(wal, std::filesystem::perms(0666));
    Store store = open_store(folder.database());
    EXPECT_EQ(mode_of(folder.database()), 0600);
    EXPECT_EQ(mode_of(wal), 0600);
}

TEST(StoreFiles, OpeningFailsWhenTheFileCannotBeMade) {
    TempFolder folder;
    // A missing parent folder is not created, and the system's reason follows the store's wording.
    auto store = Store::open(folder / "missing-folder" / "matches.sqlite");
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error(),
              "Local database error: cannot create the database file: No such file or directory");
}

TEST(DataFolder, IsMadeOwnerOnlyWithItsMissingParents) {
    // With umask 0, the 0700 on each made folder, parents included, comes from prepare_data_folder
    // itself.
    ScopedUmask scoped(0);
    TempFolder folder;
    const auto leaf = folder / "a" / "b" / "data";
    must(prepare_data_folder(leaf));
    EXPECT_EQ(mode_of(folder / "a"), 0700);
    EXPECT_EQ(mode_of(folder / "a" / "b"), 0700);
    EXPECT_EQ(mode_of(leaf), 0700);
    // Again: nothing to make, still owner-only.
    must(prepare_data_folder(leaf));
    EXPECT_EQ(mode_of(leaf), 0700);
}

TEST(DataFolder, AnExistingWiderFolderIsNarrowedButItsParentsAreLeft) {
    ScopedUmask scoped(0);
    TempFolder folder;
    const auto parent = folder / "shared";
    const auto leaf = parent / "data";
    std::filesystem::create_directories(leaf);
    std::filesystem::permissions(parent, std::filesystem::perms(0755));
    std::filesystem::permissions(leaf, std::filesystem::perms(0755));
    // Only the leaf is narrowed from 0755. The existing parent keeps 0755.
    must(prepare_data_folder(leaf));
    EXPECT_EQ(mode_of(leaf), 0700);
    EXPECT_EQ(mode_of(parent), 0755);
}

TEST(DataFolder, AFileInTheWayIsRefusedWithTheSystemsWords) {
    TempFolder folder;
    { std::ofstream file(folder / "taken"); }
    // Whether the regular file lies above the leaf or is the leaf, the error is the system's bare
    // text with no prefix. The file is left in place.
    auto below = prepare_data_folder(folder / "taken" / "data");
    ASSERT_FALSE(below);
    EXPECT_EQ(below.error(), "Not a directory");
    auto itself = prepare_data_folder(folder / "taken");
    ASSERT_FALSE(itself);
    EXPECT_EQ(itself.error(), "Not a directory");
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "taken"));
}

// ---- fault seam -------------------------------------------------------------------

// A database holding a match at revision 4 whose scoring control a phone
// holds; the stored state.
Snapshot store_controlled_match(const std::filesystem::path& database) {
    { Store store = open_store(database); }
    Snapshot stored = match_state(new_match(), 4);
    stored.controller = Controller{"device-1", "Phone"};
    store_current(database, snapshot_to_json(stored));
    return stored;
}

// Every step of opening a database that already holds a controlled state is
// failed once, in turn: each failed open reports a database error and leaves
// the stored state as it was; then the open goes through.
TEST(StoreOpenFaults, EachFailingStepFailsTheOpenAndKeepsTheStoredState) {
    TempFolder folder;
    const Snapshot stored = store_controlled_match(folder.database());
    const std::string text = snapshot_to_json(stored);

    // Steps are failed from 1 upward until an open both succeeds and saves its state. The bound of
    // 100 stops an endless loop.
    std::size_t n = 1;
    for (;; ++n) {
        ASSERT_LT(n, 100u) << "the open never succeeded";
        auto conn = open_raw(folder.database());
        conn.fail_step(n);
        // open_connection takes an already open connection, so the fault can be armed before the
        // open's first step.
        auto store = Store::open_connection(std::move(conn));
        // A store returned with state_unsaved means only the state's write failed, so the loop
        // goes on to the next step.
        if (store && !store->state_unsaved)
            break;
        auto check = open_raw(folder.database());
        if (store) {
            // Only the state's write failed: the released state is served,
            // and the stored one is as it was.
            EXPECT_EQ(store->state.revision, 5u);
            EXPECT_FALSE(store->state.controller);
            EXPECT_EQ(text_of(check, "SELECT state FROM current"), text);
            continue;
        }
        EXPECT_EQ(store.error(), "Local database error: disk I/O error (injected fault)");
        const auto current = text_of(check, "SELECT state FROM current");
        // Before the release is written the stored text is unchanged; after
        // it, the state is the released one (kept when a token step fails).
        Snapshot released = stored;
        released.controller.reset();
        released.revision = 5;
        // The stored text is either the original or the released one at revision 5, depending on
        // whether the failed step came before or after the release was written.
        EXPECT_TRUE(current == text || current == snapshot_to_json(released)) << *current;
    }
    // The first fully successful step number is above 5, so at least five steps can fail the open.
    EXPECT_GT(n, 5u);
    auto conn = open_raw(folder.database());
    Snapshot released = stored;
    released.controller.reset();
    released.revision = 5;
    EXPECT_EQ(text_of(conn, "SELECT state FROM current"), snapshot_to_json(released));
}

// A full or failing disk under a database that holds a controlled state: the
// open reads the match and serves it released, stores nothing, and the store
// says the state is unsaved; once the disk works, an open stores it.
TEST(StoreOpenFaults, AFullOrFailingDiskOpensTheStoredMatchUnsaved) {
    // For the life of the FailingDisk, storage reports the given fault, either full or io.
    for (const auto fault : {sqlite::StorageFault::full, sqlite::StorageFault::io}) {
        TempFolder folder;
        const Snapshot stored = store_controlled_match(folder.database());
        const std::string text = snapshot_to_json(stored);
        Snapshot released = stored;
        released.controller.reset();
        released.revision = 5;
        {
            testing::FailingDisk disk(fault);
            auto store = Store::open(folder.database());
            ASSERT_TRUE(store) << store.error();
            EXPECT_TRUE(store->state_unsaved);
            EXPECT_EQ(snapshot_to_json(store->state), snapshot_to_json(released));
            // current_text serves the released JSON at revision 5 even though nothing was written.
            EXPECT_EQ(store->current_text()->json, snapshot_to_json(released));
        }
        auto check = open_raw(folder.database());
        // The stored text still holds the controlled state at revision 4.
        EXPECT_EQ(text_of(check, "SELECT state FROM current"), text);
        auto reopened = Store::open(folder.database());
        ASSERT_TRUE(reopened) << reopened.error();
        EXPECT_FALSE(reopened->state_unsaved);
        // With the disk working, the reopen releases 4 to 5 again and this time stores it.
        EXPECT_EQ(text_of(check, "SELECT state FROM current"), snapshot_to_json(released));
    }
}

// A new database cannot be made on a full disk: the open fails as before.
TEST(StoreOpenFaults, ANewDatabaseOnAFullDiskFails) {
    TempFolder folder;
    // A missing database cannot be created on a full disk, so the open fails with SQLite's
    // "database or disk is full".
    testing::FailingDisk disk(sqlite::StorageFault::full);
    auto store = Store::open(folder.database());
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error(), "Local database error: database or disk is full");
}

}  // namespace
}  // namespace veltrano
