// The SQLite layer on real database files: connection settings, bound values,
// error sentences, the transaction guard and the fault seam.

#include "store/sqlite.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "store_test_support.hpp"

namespace veltrano {
namespace {

using testing::count_of;
using testing::must;
using testing::open_raw;
using testing::TempFolder;
using testing::text_of;

// Each error string from the layer starts with this prefix. Tests where SQLite's exact wording is
// not pinned check only the prefix.
constexpr std::string_view prefix = "Local database error: ";

// Each test gets a fresh temporary folder and connection holding three tables. The child table's
// reference is deferred, so it is checked only at COMMIT; AFailedCommitIsRolledBack depends on
// that.
class SqliteTest : public ::testing::Test {
  protected:
    void SetUp() override {
        must(conn.execute_batch(
            "CREATE TABLE t (k TEXT PRIMARY KEY, v INTEGER);"
            "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
            "CREATE TABLE child (p INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);"
            "PRAGMA foreign_keys=ON;"));
    }

    std::int64_t rows() { return count_of(conn, "SELECT COUNT(*) FROM t"); }

    // Members are built in declaration order and destroyed in reverse. The folder therefore exists
    // before the connection opens and outlives its closing.
    TempFolder folder;
    sqlite::Connection conn = open_raw(folder / "test.sqlite");
};

TEST_F(SqliteTest, OpensWithoutMutexAndWithExtendedResultCodes) {
    // A connection opened without SQLite's own mutex has none to hand out.
    EXPECT_EQ(sqlite3_db_mutex(conn.handle()), nullptr);
    must(conn.execute("INSERT INTO t(k,v) VALUES('a',1)"));
    // The second row reuses key 'a', so the primary key refuses it.
    auto again = conn.execute("INSERT INTO t(k,v) VALUES('a',2)");
    ASSERT_FALSE(again);
    // Checking the extended code SQLITE_CONSTRAINT_PRIMARYKEY, not plain SQLITE_CONSTRAINT, shows
    // that extended result codes are on.
    EXPECT_EQ(sqlite3_errcode(conn.handle()), SQLITE_CONSTRAINT_PRIMARYKEY);
    // The message is the prefix followed by SQLite's own words.
    EXPECT_EQ(again.error(), "Local database error: UNIQUE constraint failed: t.k");
}

TEST_F(SqliteTest, CreatesMissingFilesAndAcceptsUriNames) {
    // The inner scope closes the connection at once, so the check below shows the file was created
    // by opening alone.
    const auto plain = folder / "plain.sqlite";
    { auto c = open_raw(plain); }
    EXPECT_TRUE(std::filesystem::exists(plain));

    // The URI's query is honoured (not taken as part of the file name).
    const auto uri_file = folder / "by-uri.sqlite";
    // mode=rwc opens for reading and writing and creates the file. The file must appear at the
    // path before the '?'.
    auto c = sqlite::Connection::open("file:" + uri_file.string() + "?mode=rwc");
    ASSERT_TRUE(c) << c.error();
    must(c->execute("CREATE TABLE x (y)"));
    EXPECT_TRUE(std::filesystem::exists(uri_file));

    // mode=ro opens the same file read-only, so the insert below is refused with SQLite's
    // read-only message.
    auto ro = sqlite::Connection::open("file:" + uri_file.string() + "?mode=ro");
    ASSERT_TRUE(ro) << ro.error();
    auto refused = ro->execute("INSERT INTO x VALUES(1)");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Local database error: attempt to write a readonly database");
}

TEST_F(SqliteTest, OpeningAFolderFails) {
    // A directory cannot be opened as a database. Only the prefix is checked.
    auto c = sqlite::Connection::open(folder.path().string());
    ASSERT_FALSE(c);
    EXPECT_TRUE(c.error().starts_with(prefix)) << c.error();
}

TEST_F(SqliteTest, BoundTextIsStoredAsItIsNeverAsSql) {
    // The texts hold a quote, SQL-like text, a parameter marker, an empty text, an embedded NUL
    // and non-ASCII UTF-8. The explicit length 8 keeps the NUL and the bytes after it.
    const std::vector<std::string> texts{"plain",
                                         "it's",
                                         "'); DROP TABLE t; --",
                                         "?1",
                                         "",
                                         std::string("nul\0byte", 8),
                                         "\xc3\xa9t\xc3\xa9 \xf0\x9f\x8e\xaf"};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // Each text is bound as ?1, with its index bound as ?2 for the lookup back.
        must(conn.execute("INSERT INTO t(k,v) VALUES(?1,?2)", texts[i], i));
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // The outer result reports failure and the inner optional reports whether a row was found,
        // hence the two checks.
        auto v = conn.query_int64("SELECT v FROM t WHERE k=?1", texts[i]);
        ASSERT_TRUE(v) << v.error();
        ASSERT_TRUE(*v) << "row " << i;
        EXPECT_EQ(**v, static_cast<std::int64_t>(i));
        // Reading the text back by its integer and comparing whole strings shows the NUL and the
        // bytes after it survive the round trip.
        auto back = conn.query_text("SELECT k FROM t WHERE v=?1", i);
        ASSERT_TRUE(back && *back);
        EXPECT_EQ(**back, texts[i]);
    }
    // Seven distinct rows also show that the DROP TABLE text was stored as data and never run.
    EXPECT_EQ(rows(), static_cast<std::int64_t>(texts.size()));
}

TEST_F(SqliteTest, NumberedParametersMayRepeatAndComeInAnyOrder) {
    // Arguments fill ?1, ?2 and ?3 in order, so ?2||?1||?2 with "b" and "a" gives "a"+"b"+"a" =
    // "aba", and v is 7.
    must(conn.execute("INSERT INTO t(k,v) VALUES(?2||?1||?2,?3)", "b", "a", 7));
    EXPECT_EQ(text_of(conn, "SELECT k FROM t WHERE v=7"), "aba");
}

TEST_F(SqliteTest, NullAndOptionalValues) {
    // sqlite::null and an empty optional both store NULL, while an optional holding 5 stores 5.
    // The count is therefore 2.
    must(conn.execute("INSERT INTO t(k,v) VALUES(?1,?2)", "n", sqlite::null));
    must(conn.execute("INSERT INTO t(k,v) VALUES(?1,?2)", "o", std::optional<std::int64_t>{}));
    must(conn.execute("INSERT INTO t(k,v) VALUES(?1,?2)", "s", std::optional<std::int64_t>{5}));
    EXPECT_EQ(count_of(conn, "SELECT COUNT(*) FROM t WHERE v IS NULL"), 2);
    auto stmt = conn.prepare("SELECT v FROM t WHERE k='n'");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->step().value());
    // Reading a NULL column as text gives an empty string.
    EXPECT_EQ(stmt->column_text(0), "");
    // The second step reports no more rows rather than an error.
    EXPECT_FALSE(stmt->step().value());
}

TEST_F(SqliteTest, UnsignedValuesBeyondTheSignedRangeAreRefused) {
    struct Row {
        std::uint64_t value;
        bool accepted;
    };
    // A uint64_t above INT64_MAX cannot be stored as SQLite's signed integer. For example,
    // INT64_MAX + 1 would become INT64_MIN if cast, so it must be refused instead.
    const Row table[] = {
        {0, true},
        {INT64_MAX, true},
        {std::uint64_t{INT64_MAX} + 1, false},
        {UINT64_MAX, false},
    };
    for (const Row& row : table) {
        auto done =
            conn.execute("INSERT INTO t(k,v) VALUES(?1,?2)", std::to_string(row.value), row.value);
        EXPECT_EQ(done.has_value(), row.accepted) << row.value;
        if (row.accepted) {
            auto back = conn.query_int64("SELECT v FROM t WHERE k=?1", std::to_string(row.value));
            ASSERT_TRUE(back && *back);
            EXPECT_EQ(static_cast<std::uint64_t>(**back), row.value);
        } else {
            EXPECT_TRUE(done.error().starts_with(prefix)) << done.error();
            // The refusal names the offending value in decimal.
            EXPECT_NE(done.error().find(std::to_string(row.value)), std::string::npos);
        }
    }
    // Only the rows for 0 and INT64_MAX were stored.
    EXPECT_EQ(rows(), 2);
}

TEST_F(SqliteTest, FailuresBecomeLocalDatabaseErrorsWithSqlitesWords) {
    struct Row {
        std::string_view sql;
        std::string_view message;
    };
    // execute accepts exactly one statement. Trailing statements and blank text are refused, as
    // are SQL errors and errors raised by functions at run time.
    const Row table[] = {
        {"SELEC 1", "Local database error: near \"SELEC\": syntax error"},
        {"SELECT * FROM missing", "Local database error: no such table: missing"},
        {"SELECT 1; SELECT 2", "Local database error: more than one SQL statement in one text"},
        {"  ", "Local database error: an empty SQL statement"},
        {"SELECT json_array_length('not json')", "Local database error: malformed JSON"},
    };
    for (const Row& row : table) {
        auto done = conn.execute(row.sql);
        ASSERT_FALSE(done) << row.sql;
        EXPECT_EQ(done.error(), row.message);
    }
}

TEST_F(SqliteTest, BatchRunsStatementsInOrderAndStopsAtTheFirstFailure) {
    // Statements run in order. The third repeats key 'a' and fails, so the fourth is never run.
    // The first two stay, because a batch is not undone on failure.
    auto done = conn.execute_batch(
        "INSERT INTO t(k,v) VALUES('a',1);\n"
        "-- a comment between statements\n"
        "INSERT INTO t(k,v) VALUES('b',2);\n"
        "INSERT INTO t(k,v) VALUES('a',3);\n"
        "INSERT INTO t(k,v) VALUES('c',4);");
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "Local database error: UNIQUE constraint failed: t.k");
    EXPECT_EQ(rows(), 2);
}

TEST_F(SqliteTest, TransactionKeepsOnlyWhatWasCommitted) {
    {
        // While the guard is open, the connection is outside autocommit mode.
        auto tx = sqlite::Transaction::begin(conn);
        ASSERT_TRUE(tx);
        must(conn.execute("INSERT INTO t(k,v) VALUES('dropped',1)"));
        EXPECT_FALSE(conn.autocommit());
    }
    // Leaving the scope without commit rolls back, and the connection is back in autocommit.
    EXPECT_TRUE(conn.autocommit());
    EXPECT_EQ(rows(), 0);
    {
        auto tx = sqlite::Transaction::begin(conn);
        ASSERT_TRUE(tx);
        must(conn.execute("INSERT INTO t(k,v) VALUES('kept',1)"));
        must(tx->commit());
    }
    EXPECT_EQ(rows(), 1);
}

TEST_F(SqliteTest, AFailingStatementInsideATransactionLeavesNothingChanged) {
    must(conn.execute("INSERT INTO t(k,v) VALUES('a',1)"));
    {
        // The failing insert below does not end the transaction by itself; the guard's destruction
        // rolls back both the insert of 'b' and the update.
        auto tx = sqlite::Transaction::begin(conn);
        ASSERT_TRUE(tx);
        must(conn.execute("INSERT INTO t(k,v) VALUES('b',2)"));
        must(conn.execute("UPDATE t SET v=10 WHERE k='a'"));
        EXPECT_FALSE(conn.execute("INSERT INTO t(k,v) VALUES('a',3)"));
        // The caller returns on the failure; the guard undoes the rest.
    }
    EXPECT_EQ(rows(), 1);
    // The update to 10 was undone along with the rest.
    EXPECT_EQ(text_of(conn, "SELECT v FROM t WHERE k='a'"), "1");
}

TEST_F(SqliteTest, AFailedCommitIsRolledBack) {
    // A deferred foreign key is checked at COMMIT: COMMIT fails and, left to
    // itself, SQLite would keep the transaction open.
    auto tx = sqlite::Transaction::begin(conn);
    ASSERT_TRUE(tx);
    must(conn.execute("INSERT INTO t(k,v) VALUES('a',1)"));
    must(conn.execute("INSERT INTO child(p) VALUES(42)"));
    auto committed = tx->commit();
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error(), "Local database error: FOREIGN KEY constraint failed");
    // Autocommit being back on shows the layer rolled back after COMMIT failed.
    EXPECT_TRUE(conn.autocommit());
    EXPECT_EQ(rows(), 0);
    // Both the valid row in t and the dangling child row are gone.
    EXPECT_EQ(count_of(conn, "SELECT COUNT(*) FROM child"), 0);
    // The connection goes on working outside any transaction.
    must(conn.execute("INSERT INTO t(k,v) VALUES('b',2)"));
    EXPECT_EQ(rows(), 1);
}

// Three inserts and the commit are five steps (BEGIN included): failing any
// one of them must leave the table as it was; failing none keeps all three.
TEST_F(SqliteTest, TheNthStepFailsAndTheTransactionLeavesNothing) {
    // This returns the first failure, or the commit's result. Any early return destroys the guard
    // uncommitted.
    auto attempt = [&]() -> Result<void> {
        auto tx = sqlite::Transaction::begin(conn);
        if (!tx)
            return Error{tx.error()};
        for (int i = 0; i < 3; ++i) {
            if (auto d = conn.execute("INSERT INTO t(k,v) VALUES(?1,?2)", std::to_string(i), i); !d)
                return d;
        }
        return tx->commit();
    };
    // Step 1 is BEGIN, steps 2 to 4 the inserts and step 5 COMMIT. Counting restarts at each
    // fail_step call, as this loop relies on.
    for (std::size_t n = 1; n <= 5; ++n) {
        conn.fail_step(n);
        auto done = attempt();
        ASSERT_FALSE(done) << "step " << n;
        EXPECT_EQ(done.error(), "Local database error: disk I/O error (injected fault)");
        EXPECT_EQ(rows(), 0) << "step " << n;
        EXPECT_TRUE(conn.autocommit()) << "step " << n;
    }
    // Six is beyond the five steps, so the attempt goes through.
    conn.fail_step(6);
    must(attempt());
    // Zero is set before the final row count, which must not be failed.
    conn.fail_step(0);
    EXPECT_EQ(rows(), 3);
}

TEST_F(SqliteTest, KeptStatementsStartEveryUseAfreshAndAreNotPreparedAgain) {
    // Counts the connection's prepared statements by walking sqlite3_next_stmt from the start.
    const auto open_statements = [&] {
        int n = 0;
        for (sqlite3_stmt* st = sqlite3_next_stmt(conn.handle(), nullptr); st != nullptr;
             st = sqlite3_next_stmt(conn.handle(), st))
            ++n;
        return n;
    };
    std::string value = "a";
    must(conn.execute("INSERT INTO t(k,v) VALUES(?1,?2)", value, 1));
    // After the first execute, the statement for this SQL text is kept.
    const int kept = open_statements();
    // The text bound last time is read in place; changing it afterwards must
    // not reach the stored row.
    value = "zz";
    for (int v = 2; v <= 5; ++v)
        must(conn.execute("INSERT INTO t(k,v) VALUES(?1,?2)",
                          std::string(1, static_cast<char>('a' + v)), v));
    // Four more executions of the same text add no prepared statements.
    EXPECT_EQ(open_statements(), kept);
    // v runs 1 to 5 with keys 'a' then 'c' to 'f', so the keys in order give "acdef". The later
    // "zz" never reached the row.
    EXPECT_EQ(text_of(conn, "SELECT group_concat(k,'') FROM (SELECT k FROM t ORDER BY v)"),
              "acdef");

    constexpr std::string_view in_order = "SELECT k FROM t ORDER BY v";
    {
        auto outer = conn.prepare_cached(in_order);
        ASSERT_TRUE(outer);
        ASSERT_TRUE(outer->step().value());
        EXPECT_EQ(outer->column_text(0), "a");
        // The same text while the first is still lent: a statement of its own.
        auto inner = conn.prepare_cached(in_order);
        ASSERT_TRUE(inner);
        ASSERT_TRUE(inner->step().value());
        EXPECT_EQ(inner->column_text(0), "a");
        ASSERT_TRUE(outer->step().value());
        EXPECT_EQ(outer->column_text(0), "c");
    }
    // Given back part-way through: the next use starts from the first row.
    auto again = conn.prepare_cached(in_order);
    ASSERT_TRUE(again);
    ASSERT_TRUE(again->step().value());
    EXPECT_EQ(again->column_text(0), "a");

    // Parameters do not outlive a use.
    constexpr std::string_view unbound = "SELECT ?1 IS NULL";
    {
        auto first = conn.prepare_cached(unbound);
        ASSERT_TRUE(first);
        // Binding "x" makes ?1 non-NULL, so the expression gives 0.
        must(first->bind(1, "x"));
        ASSERT_TRUE(first->step().value());
        EXPECT_EQ(first->column_int64(0), 0);
    }
    auto second = conn.prepare_cached(unbound);
    ASSERT_TRUE(second);
    ASSERT_TRUE(second->step().value());
    // The binding from the first use was cleared, so ?1 is NULL and the result is 1.
    EXPECT_EQ(second->column_int64(0), 1);
}

TEST_F(SqliteTest, StatementsAreFinalizedAndConnectionsClosedWithTheirValues) {
    {
        auto stmt = conn.prepare("SELECT 1");
        ASSERT_TRUE(stmt);
        // After the move, the new value owns the statement and steps it normally.
        sqlite::Statement moved = std::move(*stmt);
        EXPECT_TRUE(moved.step().value());
        EXPECT_EQ(moved.column_int64(0), 1);
    }
    sqlite::Connection other = std::move(conn);
    EXPECT_EQ(text_of(other, "SELECT 'still open'"), "still open");
    // conn is moved back so the fixture's member is usable again during teardown.
    conn = std::move(other);
}

}  // namespace
}  // namespace veltrano
