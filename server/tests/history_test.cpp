// Saved sessions and the history on a real database: the saved row, the
// summary, search with LIKE's special characters, paging, loading a record
// and its details.

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "store/store.hpp"
#include "store_test_support.hpp"

namespace veltrano {
namespace {

using testing::count_of;
using testing::is_store_time;
using testing::match_state;
using testing::must;
using testing::new_fixture;
using testing::new_match;
using testing::scored;
using testing::TempFolder;
using testing::text_of;
using testing::won_by;

// Both load_saved_session and history_detail report a missing record with this message.
constexpr std::string_view not_found = "Saved match or fixture was not found.";
constexpr std::string_view too_long = "The history search is too long.";

class HistoryTest : public ::testing::Test {
  protected:
    // Runs as a member initializer, where ASSERT cannot return a value, so the failure is recorded
    // and the test process stops.
    Store open() {
        auto opened = Store::open(folder.database());
        if (!opened) {
            ADD_FAILURE() << opened.error();
            std::abort();
        }
        return std::move(*opened);
    }

    // Saves a match between `home` and `away` under `id`, updated at `time`.
    void save(std::string_view id, std::string home, std::string away, std::string time) {
        // The same time is given for creation and update, so both columns of the row equal `time`;
        // no undo texts are given.
        must(save_session(store.conn, id, match_state(new_match(std::move(home), std::move(away))),
                          std::nullopt, {time, time}));
    }

    // Keeps the page's order, since the paging tests compare ids in sequence.
    std::vector<std::string> ids(const HistoryPage& page) {
        std::vector<std::string> out;
        for (const auto& record : page.records)
            out.push_back(record.summary.id);
        return out;
    }

    // `name` is formatted into the SQL text, so only fixed column names may be passed; `id` is
    // bound as a parameter.
    std::optional<std::string> column(std::string_view name, std::string_view id) {
        return text_of(store.conn, fmt::format("SELECT {} FROM saved_sessions WHERE id=?1", name),
                       id);
    }

    // Declared before `store`, so the folder exists when open() runs during member initialization
    // and is destroyed after the store.
    TempFolder folder;
    Store store = open();
};

// ---- summary ----------------------------------------------------------------------

TEST(HistorySummaryTest, IsBuiltFromTheGameOrTheFixture) {
    Fixture two_of_three = new_fixture(3, 2);
    two_of_three.completed = {won_by(new_match("H1", "A1"), 0), won_by(new_match("H2", "A2"), 0)};

    Fixture corrected_away = new_fixture(2, 3);
    Match home_win_corrected = won_by(new_match("H1", "A1"), 0);
    // The correction outweighs the home win: the expected fixture result below is {0, 3} and only
    // one game counts as played.
    home_win_corrected.corrected_result = MatchResult{{1, 2}, {0, 0}, 1};
    corrected_away.completed = {home_win_corrected};

    Match sets_corrected = won_by(new_match("Ann", "Ben", 2), 0);
    sets_corrected.sets = {2, 0};
    // The expected summary takes {1, 2} from the correction, not the sets {2, 0}, and the match
    // counts as complete.
    sets_corrected.corrected_result = MatchResult{{3, 1}, {1, 2}, 1};

    Match legs_live = new_match("Ann", "Ben");
    // A live match in legs without a winner: its result is the legs, {2, 1}, and it is not
    // complete.
    legs_live.legs = {2, 1};

    struct Row {
        std::string_view name;
        Snapshot snapshot;
        HistorySummary expected;
    };
    auto with = [](std::optional<Match> game, std::optional<Fixture> fixture) {
        Snapshot s;
        s.game = std::move(game);
        s.fixture = std::move(fixture);
        return s;
    };
    // Expected fields in order: id, title, kind, complete, result, games played, games total; a
    // lone match has no game counts. A running game raises played only once it has a winner: 2 of
    // 3 becomes 3 of 3 and the fixture is complete.
    const std::vector<Row> table = {
        {"fixture, running game without a winner",
         with(new_match("H3", "A3"), two_of_three),
         {"r", "Reds vs Blues", "fixture", false, {4, 0}, 2, 3}},
        {"fixture, running game won",
         with(won_by(new_match("H3", "A3"), 1), two_of_three),
         {"r", "Reds vs Blues", "fixture", true, {4, 2}, 3, 3}},
        {"fixture before its next game",
         with(std::nullopt, two_of_three),
         {"r", "Reds vs Blues", "fixture", false, {4, 0}, 2, 3}},
        {"fixture, corrected result counts",
         with(std::nullopt, corrected_away),
         {"r", "Reds vs Blues", "fixture", false, {0, 3}, 1, 2}},
        {"match in legs",
         with(legs_live, std::nullopt),
         {"r", "Ann vs Ben", "match", false, {2, 1}, std::nullopt, std::nullopt}},
        {"match in sets, corrected",
         with(sets_corrected, std::nullopt),
         {"r", "Ann vs Ben", "match", true, {1, 2}, std::nullopt, std::nullopt}},
    };
    for (const Row& row : table) {
        auto summary = summarize_session("r", row.snapshot);
        ASSERT_TRUE(summary) << row.name << ": " << summary.error();
        EXPECT_EQ(*summary, row.expected) << row.name;
    }
    // A snapshot with neither game nor fixture has nothing to summarize.
    auto nothing = summarize_session("r", Snapshot{});
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error(), "There is no match to save.");
}

TEST(HistorySummaryTest, JsonFormAndReader) {
    const HistorySummary match{"r",    "Ann vs Ben", "match",     false,
                               {2, 1}, std::nullopt, std::nullopt};
    // Absent game counts are written as null, and the result as a two-element array.
    EXPECT_EQ(json::to_json(match),
              R"({"id":"r","title":"Ann vs Ben","kind":"match","complete":false,"result":[2,1],)"
              R"("games_played":null,"games_total":null})");
    const HistorySummary fixture{"f", "A vs B", "fixture", true, {6, 2}, 4, 4};
    EXPECT_EQ(json::from_json<HistorySummary>(json::to_json(fixture)).value(), fixture);

    struct Row {
        std::string_view text;
        std::string_view error;  // empty: reads
    };
    // Unknown fields, any kind text and missing game counts still read; a missing or repeated
    // required field, a three-value result or a non-object fail.
    const Row table[] = {
        {R"({"id":"r","title":"t","kind":"other","complete":true,"result":[1,2],"x":{}})", ""},
        {R"({"id":"r","title":"t","kind":"match","complete":true})", "missing field `result`"},
        {R"({"title":"t","kind":"match","complete":true,"result":[1,2]})", "missing field `id`"},
        {R"({"id":"r","id":"s","title":"t","kind":"m","complete":true,"result":[1,2]})",
         "duplicate field `id`"},
        {R"({"id":"r","title":"t","kind":"m","complete":true,"result":[1,2,3]})", "length"},
        {R"(7)", "struct HistorySummary"},
    };
    for (const Row& row : table) {
        auto read = json::from_json<HistorySummary>(row.text);
        if (row.error.empty()) {
            EXPECT_TRUE(read) << row.text << ": " << read.error().to_string();
        } else {
            ASSERT_FALSE(read) << row.text;
            // Only a part of the message is checked, so the reader's wording around it may change.
            EXPECT_NE(read.error().message.find(row.error), std::string::npos)
                << read.error().message;
        }
    }
}

// ---- saving -----------------------------------------------------------------------

TEST_F(HistoryTest, AFirstSaveStoresTheRowWithAnEmptyStackAndTheTimeNow) {
    Snapshot state = match_state(new_match("Ann", "Ben"));
    must(save_session(store.conn, "rec-1", state));
    // A first save without undo texts stores an empty JSON array.
    EXPECT_EQ(column("undo", "rec-1"), "[]");
    EXPECT_EQ(column("title", "rec-1"), "Ann vs Ben");
    // The state column holds the game's JSON and a null fixture.
    EXPECT_EQ(column("state", "rec-1"),
              fmt::format(R"({{"game":{},"fixture":null}})", match_to_json(*state.game)));
    EXPECT_EQ(column("summary", "rec-1"), json::to_json(summarize_session("rec-1", state).value()));
    const auto created = column("created_at", "rec-1").value();
    EXPECT_TRUE(is_store_time(created)) << created;
    EXPECT_EQ(column("updated_at", "rec-1"), created);
}

TEST_F(HistoryTest, ASecondSaveKeepsUndoAndCreationAndMovesTheUpdate) {
    const Match before = new_match("Ann", "Ben");
    // The stack is stored as a JSON array of match JSON texts.
    const std::vector<std::string> undo{match_to_json(before), match_to_json(scored(before, 60))};
    must(save_session(store.conn, "rec-1", match_state(scored(before, 60)), undo,
                      {"2024-01-01T10:00:00.000Z", "2024-01-01T10:05:00.000Z"}));
    const std::string stored_undo = column("undo", "rec-1").value();
    EXPECT_EQ(stored_undo, json::to_json(undo));

    const Snapshot later = match_state(won_by(scored(before, 100), 0));
    // Saving without undo texts keeps the stored stack and creation time, and the update time
    // comes from the clock.
    must(save_session(store.conn, "rec-1", later));
    EXPECT_EQ(column("undo", "rec-1"), stored_undo);
    EXPECT_EQ(column("created_at", "rec-1"), "2024-01-01T10:00:00.000Z");
    const auto updated = column("updated_at", "rec-1").value();
    // Store times share one fixed-width form, so comparing the strings compares the instants.
    EXPECT_TRUE(is_store_time(updated) && updated > "2024-01-01T10:05:00.000Z") << updated;
    EXPECT_EQ(column("summary", "rec-1"), json::to_json(summarize_session("rec-1", later).value()));

    // Given undo texts replace the stored ones, an empty list included.
    must(save_session(store.conn, "rec-1", later, std::vector<std::string>{},
                      {"2030-01-01T00:00:00.000Z", "2030-01-01T00:00:00.000Z"}));
    EXPECT_EQ(column("undo", "rec-1"), "[]");
    EXPECT_EQ(column("created_at", "rec-1"), "2024-01-01T10:00:00.000Z");
    EXPECT_EQ(column("updated_at", "rec-1"), "2030-01-01T00:00:00.000Z");
}

TEST_F(HistoryTest, SavingNothingIsRefusedAndWritesNothing) {
    // The empty snapshot is refused before anything is written, so the table stays empty.
    auto saved = save_session(store.conn, "rec-1", Snapshot{});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "There is no match to save.");
    EXPECT_EQ(count_of(store.conn, "SELECT COUNT(*) FROM saved_sessions"), 0);
}

TEST_F(HistoryTest, AFailingUpsertInsideATransactionLeavesTheHistoryAsItWas) {
    save(std::string_view("kept"), "Ann", "Ben", "2024-01-01T10:00:00.000Z");
    {
        auto tx = sqlite::Transaction::begin(store.conn);
        ASSERT_TRUE(tx);
        must(save_session(store.conn, "new", match_state(new_match("Cy", "Di"))));
        // Injected after the save of "new", so only the following upsert of "kept" fails.
        store.conn.fail_step(1);
        auto failed = save_session(store.conn, "kept", match_state(won_by(new_match(), 1)));
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), "Local database error: disk I/O error (injected fault)");
    }
    // The transaction ended without a commit, and the count of 1 shows the save of "new" was
    // rolled back with it.
    EXPECT_EQ(count_of(store.conn, "SELECT COUNT(*) FROM saved_sessions"), 1);
    EXPECT_EQ(column("updated_at", "kept"), "2024-01-01T10:00:00.000Z");
}

// ---- search -----------------------------------------------------------------------

TEST_F(HistoryTest, SearchTakesLikesSpecialCharactersLiterally) {
    // The home name doubles as the record id, and each record is saved a minute after the previous
    // one.
    const std::pair<std::string, std::string> players[] = {
        {"50% Club", "Rest"}, {"500 Club", "Rest"}, {"a_b", "c"},     {"axb", "c"},
        {"x=y", "z"},         {"x=%y", "w"},        {"Alice", "Bob"}, {"Zo\xc3\xab", "\xc3\x88ve"},
    };
    int minute = 0;
    for (const auto& [home, away] : players) {
        save(home, home, away, fmt::format("2024-01-01T10:{:02}:00.000Z", minute++));
    }
    struct Row {
        std::string_view query;
        std::set<std::string> found;
    };
    // % and _ match only themselves, and = is literal too, so "==" and "=_" find nothing. Queries
    // are trimmed and matched against the title "home vs away", ignoring case of ASCII letters.
    const std::vector<Row> table = {
        {"50%", {"50% Club"}},
        {"%", {"50% Club", "x=%y"}},
        {"a_b", {"a_b"}},
        {"_", {"a_b"}},
        {"=", {"x=y", "x=%y"}},
        {"=%", {"x=%y"}},
        {"==", {}},
        {"=_", {}},
        {"alice", {"Alice"}},
        {"  ALICE VS \t", {"Alice"}},
        {"Club vs", {"50% Club", "500 Club"}},
        {"zo\xc3\xab", {"Zo\xc3\xab"}},
        {"\xc3\x88VE", {"Zo\xc3\xab"}},
        {"\xc3\xa8ve", {}},  // case is ignored for ASCII letters only
        {"nobody", {}},
    };
    for (const Row& row : table) {
        auto page = store.search_history(0, row.query);
        ASSERT_TRUE(page) << row.query << ": " << page.error().message;
        auto found = ids(*page);
        EXPECT_EQ(std::set<std::string>(found.begin(), found.end()), row.found) << row.query;
        EXPECT_FALSE(page->has_more);
    }
    // A query of only whitespace trims to nothing and lists all eight records.
    auto all = store.search_history(0, "   ");
    ASSERT_TRUE(all);
    EXPECT_EQ(all->records.size(), std::size(players));
}

// Every query here finds nothing, since the history is empty, so an accepted search gives an empty
// page.
TEST_F(HistoryTest, TooLongSearchesAreRefused) {
    const std::string e_acute = "\xc3\xa9";
    std::string eighty_wide;
    for (int i = 0; i < 80; ++i)
        eighty_wide += e_acute;
    struct Row {
        std::uint64_t page;
        std::string query;
        bool accepted;
    };
    // Length is counted in characters, not bytes: 80 two-byte characters pass and 81 fail. Spaces
    // are counted before trimming, so 79 letters between two spaces make 81 and fail. Pages above
    // 100000 are refused with the same kind as long queries.
    const std::vector<Row> table = {
        {0, std::string(80, 'a'), true},
        {0, std::string(81, 'a'), false},
        {0, " " + std::string(79, 'a') + " ", false},
        {0, eighty_wide, true},
        {0, eighty_wide + e_acute, false},
        {100000, "", true},
        {100001, "", false},
        {UINT64_MAX, "", false},
    };
    for (const Row& row : table) {
        auto page = store.search_history(row.page, row.query);
        EXPECT_EQ(page.has_value(), row.accepted) << row.page << " " << row.query;
        if (!page) {
            EXPECT_EQ(page.error().message, too_long);
            EXPECT_EQ(page.error().kind, HistoryError::Kind::search_too_long);
        } else {
            EXPECT_TRUE(page->records.empty());
            EXPECT_FALSE(page->has_more);
        }
    }
}

TEST_F(HistoryTest, PagesHoldThirtyNewestFirstWithTiesInIdOrder) {
    struct Row {
        int records;
        std::uint64_t page;
        std::size_t size;
        bool has_more;
    };
    // Thirty records per page: with 61 records, pages 0 and 1 hold 30 each, page 2 holds one, and
    // page 3 is empty; has_more is set only when a later page has records.
    const Row table[] = {
        {30, 0, 30, false}, {31, 0, 30, true}, {31, 1, 1, false}, {61, 1, 30, true},
        {61, 2, 1, false},  {61, 3, 0, false}, {0, 0, 0, false},
    };
    for (const Row& row : table) {
        must(store.conn.execute("DELETE FROM saved_sessions"));
        for (int i = 0; i < row.records; ++i) {
            // Record i is saved at minute i (hour i/60), so a higher number is newer and ids sort
            // in saving order.
            save(fmt::format("r{:03}", i), fmt::format("H{}", i), "Away",
                 fmt::format("2024-01-01T{:02}:{:02}:00.000Z", i / 60, i % 60));
        }
        auto page = store.search_history(row.page, "");
        ASSERT_TRUE(page) << page.error().message;
        EXPECT_EQ(page->records.size(), row.size) << row.records << "/" << row.page;
        EXPECT_EQ(page->has_more, row.has_more) << row.records << "/" << row.page;
        // Newest first: the first record of the page is number records-1-30*page.
        if (!page->records.empty()) {
            // For example, with 61 records on page 1 the first record is r030, since 61 - 1 - 30 =
            // 30.
            EXPECT_EQ(page->records.front().summary.id,
                      fmt::format("r{:03}", row.records - 1 - static_cast<int>(row.page) * 30));
        }
    }

    must(store.conn.execute("DELETE FROM saved_sessions"));
    // Four records share one time, and "z" is newer than all of them.
    for (std::string_view id : {"c", "a", "d", "b"})
        save(id, "Ann", "Ben", "2024-02-02T00:00:00.000Z");
    save(std::string_view("z"), "Ann", "Ben", "2024-03-03T00:00:00.000Z");
    auto page = store.search_history(0, "ann");
    ASSERT_TRUE(page);
    // Newest first, then ties by ascending id: "z" before a, b, c, d.
    EXPECT_EQ(ids(*page), (std::vector<std::string>{"z", "a", "b", "c", "d"}));
    EXPECT_EQ(page->records[1].created_at, "2024-02-02T00:00:00.000Z");
    EXPECT_EQ(page->records[1].updated_at, "2024-02-02T00:00:00.000Z");
}

TEST_F(HistoryTest, ASummaryThatDoesNotReadFailsTheSearch) {
    save(std::string_view("r"), "Ann", "Ben", "2024-01-01T10:00:00.000Z");
    // Summaries are read back on each search, and one that no longer reads fails the whole page
    // rather than being skipped.
    must(store.conn.execute("UPDATE saved_sessions SET summary='{\"id\":\"r\"}'"));
    auto page = store.search_history(0, "");
    ASSERT_FALSE(page);
    EXPECT_TRUE(page.error().message.starts_with("Local database error: missing field `title`"))
        << page.error().message;
}

// ---- loading and details -------------------------------------------------------

TEST_F(HistoryTest, LoadingTakesTheStoredStackOrTheLiveOneForTheActiveRecord) {
    const Match base = new_match("Ann", "Ben");
    const std::vector<std::string> saved_undo{match_to_json(base), match_to_json(scored(base, 45))};
    const Snapshot state = match_state(scored(scored(base, 45), 20));
    must(save_session(store.conn, "rec-1", state, saved_undo));
    // Fills the live undo table, which only the active record's load reads.
    must(store.conn.execute("INSERT INTO undo(game) VALUES(?1)", match_to_json(scored(base, 99))));

    // No record is active yet, so the stored stack is returned.
    auto inactive = store.load_saved_session("rec-1");
    ASSERT_TRUE(inactive) << inactive.error();
    EXPECT_EQ(inactive->state.game, state.game);
    EXPECT_EQ(inactive->state.fixture, std::nullopt);
    EXPECT_EQ(inactive->undo, saved_undo);

    // Marking rec-1 active makes its load take the undo table's contents instead of the stored
    // column.
    store.state.record_id = "rec-1";
    auto active = store.load_saved_session("rec-1");
    ASSERT_TRUE(active) << active.error();
    EXPECT_EQ(active->undo, std::vector<std::string>{match_to_json(scored(base, 99))});

    auto missing = store.load_saved_session("nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), not_found);
}

TEST_F(HistoryTest, LoadingADamagedRecordIsADatabaseError) {
    must(save_session(store.conn, "rec-1", match_state(new_match())));
    struct Row {
        std::string_view column;
        std::string_view text;
    };
    // Damaged undo arrays, entries and trailing text, and a damaged state, each fail the load.
    const Row table[] = {
        {"undo", R"(["not a match"])"},
        {"undo", R"([{"scores":[1,2]}])"},
        {"undo", R"({})"},
        {"undo", R"([] x)"},
        {"state", R"({"game":7})"},
        {"state", R"(nope)"},
    };
    for (const Row& row : table) {
        // Resaving with an empty list resets undo to "[]", so each row starts from an intact
        // record.
        must(save_session(store.conn, "rec-1", match_state(new_match()),
                          std::vector<std::string>{}));
        must(store.conn.execute(fmt::format("UPDATE saved_sessions SET {}=?1", row.column),
                                row.text));
        auto loaded = store.load_saved_session("rec-1");
        ASSERT_FALSE(loaded) << row.text;
        EXPECT_TRUE(loaded.error().starts_with("Local database error: ")) << loaded.error();
        // The message carries a cause after the prefix, not just the prefix.
        EXPECT_GT(loaded.error().size(), std::string_view("Local database error: ").size());
    }
    // Whitespace around the stored array is accepted.
    must(save_session(store.conn, "rec-1", match_state(new_match()), std::vector<std::string>{}));
    must(store.conn.execute("UPDATE saved_sessions SET undo=?1",
                            fmt::format(" [{}] ", json::to_json(match_to_json(new_match())))));
    auto loaded = store.load_saved_session("rec-1");
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->undo.size(), 1u);
}

TEST_F(HistoryTest, DetailsReportUndoFromTheRightPlace) {
    const Snapshot state = match_state(new_match("Ann", "Ben"));
    must(save_session(store.conn, "with-undo", state,
                      std::vector<std::string>{match_to_json(*state.game)},
                      {"2024-01-01T10:00:00.000Z", "2024-01-01T11:00:00.000Z"}));
    must(save_session(store.conn, "without", state, std::nullopt,
                      {"2024-01-02T10:00:00.000Z", "2024-01-02T11:00:00.000Z"}));

    struct Row {
        std::string_view id;
        std::optional<std::string> active;
        bool undo_table_filled;
        bool can_undo;
    };
    // An inactive record reports undo from its stored stack; the active one from the undo table
    // alone. In the last row, "without" has an empty stored stack, so a filled table does not
    // count while another record is active.
    const Row table[] = {
        {"with-undo", std::nullopt, false, true}, {"without", std::nullopt, true, false},
        {"with-undo", "with-undo", false, false},  // the undo table decides
        {"without", "without", true, true},       {"without", "with-undo", true, false},
    };
    for (const Row& row : table) {
        must(store.conn.execute("DELETE FROM undo"));
        if (row.undo_table_filled)
            must(store.conn.execute("INSERT INTO undo(game) VALUES('g')"));
        // Set on each pass, since which record is active decides where can_undo comes from.
        store.state.record_id = row.active;
        auto detail = store.history_detail(row.id);
        ASSERT_TRUE(detail) << detail.error().message;
        EXPECT_EQ(detail->id, row.id);
        EXPECT_EQ(detail->state.game, state.game);
        EXPECT_EQ(detail->can_undo, row.can_undo)
            << row.id << " active " << row.active.value_or("-");
    }

    // With no record active, a missing id is reported as not found, with that kind.
    store.state.record_id.reset();
    auto missing = store.history_detail("nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, not_found);
    EXPECT_EQ(missing.error().kind, HistoryError::Kind::not_found);
}

// The stored undo column of the active record is stale and is not read, so a
// damaged one does not fail its details; another record's damaged column does.
TEST_F(HistoryTest, ADamagedUndoColumnFailsOnlyTheDetailsOfAnInactiveRecord) {
    must(save_session(store.conn, "rec-1", match_state(new_match())));
    // Damages the stored stack of rec-1, the only row.
    must(store.conn.execute("UPDATE saved_sessions SET undo='not json'"));
    store.state.record_id = "rec-1";
    auto active = store.history_detail("rec-1");
    ASSERT_TRUE(active) << active.error().message;
    EXPECT_FALSE(active->can_undo);

    // Any other id makes rec-1 inactive, so its damaged column is read and fails.
    store.state.record_id = "other";
    auto inactive = store.history_detail("rec-1");
    ASSERT_FALSE(inactive);
    EXPECT_EQ(inactive.error().message, "Local database error: malformed JSON");
    EXPECT_EQ(inactive.error().kind, HistoryError::Kind::database);
}

TEST_F(HistoryTest, PageAndDetailJson) {
    save(std::string_view("rec-1"), "Ann", "Ben", "2024-01-01T10:00:00.000Z");
    auto page = store.search_history(0, "");
    ASSERT_TRUE(page);
    // A page lists each summary's fields together with its two times, then has_more.
    EXPECT_EQ(
        json::to_json(*page),
        R"({"records":[{"id":"rec-1","title":"Ann vs Ben","kind":"match","complete":false,)"
        R"("result":[0,0],"games_played":null,"games_total":null,)"
        R"("created_at":"2024-01-01T10:00:00.000Z","updated_at":"2024-01-01T10:00:00.000Z"}],)"
        R"("has_more":false})");

    auto detail = store.history_detail("rec-1");
    ASSERT_TRUE(detail);
    // Details carry the id, game and fixture from the state, can_undo and the two times.
    EXPECT_EQ(json::to_json(*detail),
              fmt::format(R"({{"id":"rec-1","game":{},"fixture":null,"can_undo":false,)"
                          R"("created_at":"2024-01-01T10:00:00.000Z",)"
                          R"("updated_at":"2024-01-01T10:00:00.000Z"}})",
                          match_to_json(new_match("Ann", "Ben"))));
}

}  // namespace
}  // namespace veltrano
