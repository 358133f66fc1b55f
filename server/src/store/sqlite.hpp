#pragma once

// A thin RAII layer over the SQLite 3 C API, just what the match store needs:
// one connection, statements with numbered parameters ?1, ?2, ... (prepared
// once per connection and kept, or prepared for one use), and a transaction
// guard. Every failure comes back as the
// store's user-facing sentence "Local database error: {}" holding SQLite's
// own description. Values always go through bound parameters; no SQL text is
// ever built from data.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "expected.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace veltrano::sqlite {

// "Local database error: {description}".
std::string database_error(std::string_view description);

// `value` as a database integer, which is signed: above 2^63 - 1 it is a
// database error, never a wrap to a negative number or to 0.
Result<std::int64_t> to_int64(std::uint64_t value);

// SQL NULL as a bound value.
struct Null {};
inline constexpr Null null{};

class Connection;

// What a failure says of the storage beneath the database: nothing, a full
// disk, a failing one (an I/O error, a file system turned read-only), or a
// database whose write lock another process held past the wait (a backup, a
// shell in a transaction).
enum class StorageFault { none, full, io, busy };

// One prepared statement, finalized when it goes out of scope; a statement
// lent from the connection's cache is reset and its parameters cleared
// instead, ready for the next use. Columns are counted from 0, parameters
// from 1 (as ?1, ?2, ... in the SQL).
class Statement {
  public:
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    ~Statement();

    // Texts are copied into SQLite, so the arguments need not outlive the call.
    Result<void> bind(int index, std::string_view text);
    Result<void> bind(int index, const std::string& text) {
        return bind(index, std::string_view(text));
    }
    Result<void> bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    Result<void> bind(int index, Null);
    // SQLite integers are signed 64-bit: an unsigned value above 2^63 - 1 is
    // refused rather than stored as a negative number.
    template <std::integral T>
    Result<void> bind(int index, T value) {
        if constexpr (std::same_as<T, bool>) {
            return bind_int64(index, value ? 1 : 0);
        } else if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
            auto checked = to_int64(value);
            if (!checked)
                return Error{std::move(checked.error())};
            return bind_int64(index, *checked);
        } else {
            return bind_int64(index, static_cast<std::int64_t>(value));
        }
    }
    template <class T>
    Result<void> bind(int index, const std::optional<T>& value) {
        if (!value)
            return bind(index, null);
        return bind(index, *value);
    }

    // Binds `args` to ?1, ?2, ... in order.
    template <class... Args>
    Result<void> bind_all(const Args&... args) {
        Result<void> outcome;
        int index = 0;
        ((outcome ? (void)(outcome = bind(++index, args)) : (void)0), ...);
        return outcome;
    }

    // Runs the statement one step: true when a row is ready to be read, false
    // when the statement has finished.
    Result<bool> step();

    // Steps until the statement has finished, ignoring any rows.
    Result<void> run();

    std::int64_t column_int64(int column) const;
    // The column as text; NULL reads as the empty text. Valid until the next
    // step or the end of the statement.
    std::string_view column_text(int column) const;

  private:
    friend class Connection;
    Statement(Connection& conn, sqlite3_stmt* stmt, bool* lent = nullptr)
        : conn_(&conn), stmt_(stmt), lent_(lent) {}

    Result<void> check_bind(int rc);
    Result<void> bind_int64(int index, std::int64_t value);
    // Finalizes an owned statement; gives a lent one back to the cache.
    void release() noexcept;

    Connection* conn_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    bool* lent_ = nullptr;  // the cache's in-use mark of a lent statement
    // Set by the connection while it runs a statement with arguments that
    // outlive the run: their texts are read in place rather than copied. The
    // parameters are cleared before the statement is used again.
    bool borrow_texts_ = false;
};

// The one connection of the store. Not thread-safe on purpose: it is opened
// without SQLite's own mutex and used only under the owner's lock.
class Connection {
  public:
    // Opens `name` read-write, creating the file when it is missing. URI file
    // names ("file:...") are accepted. Extended result codes are on and a
    // database locked by another process is waited for up to 5 seconds.
    // When a full disk has no room for the write-ahead log's shared index,
    // the index is kept in memory and the database locked for this
    // connection alone.
    static Result<Connection> open(const std::string& name);

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    ~Connection();

    // Prepares exactly one statement (trailing white space and semicolons
    // allowed); the statement lives until its value is dropped.
    Result<Statement> prepare(std::string_view sql);

    // The statement for `sql` from the connection's cache, prepared on its
    // first use and kept for the connection's life. While one is lent out, a
    // second use of the same text gets a statement prepared for that use.
    Result<Statement> prepare_cached(std::string_view sql);

    // Runs every statement of `sql` in order, without parameters, stopping
    // at the first failure.
    Result<void> execute_batch(std::string_view sql);

    // Prepares `sql`, binds `args` to ?1.. and runs it to its end.
    template <class... Args>
    Result<void> execute(std::string_view sql, const Args&... args) {
        auto stmt = prepare_cached(sql);
        if (!stmt)
            return Error{std::move(stmt.error())};
        stmt->borrow_texts_ = true;
        if (auto bound = stmt->bind_all(args...); !bound)
            return bound;
        return stmt->run();
    }

    // Runs a query and reads its first row with `read`; none when there is no row.
    template <class Read, class... Args>
    Result<std::optional<std::invoke_result_t<Read, const Statement&>>> query_first(
        std::string_view sql, Read read, const Args&... args) {
        using Value = std::invoke_result_t<Read, const Statement&>;
        auto stmt = prepare_cached(sql);
        if (!stmt)
            return Error{std::move(stmt.error())};
        stmt->borrow_texts_ = true;
        if (auto bound = stmt->bind_all(args...); !bound)
            return Error{bound.error()};
        auto row = stmt->step();
        if (!row)
            return Error{std::move(row.error())};
        if (!*row)
            return std::optional<Value>{};
        return std::optional<Value>{read(std::as_const(*stmt))};
    }

    // The first column of the first row as text, or none when there is no row.
    template <class... Args>
    Result<std::optional<std::string>> query_text(std::string_view sql, const Args&... args) {
        return query_first(
            sql, [](const Statement& st) { return std::string(st.column_text(0)); }, args...);
    }

    // The first column of the first row as an integer, or none when there is no row.
    template <class... Args>
    Result<std::optional<std::int64_t>> query_int64(std::string_view sql, const Args&... args) {
        return query_first(
            sql, [](const Statement& st) { return st.column_int64(0); }, args...);
    }

    // The longest text or blob, and the longest row, the database takes, in bytes.
    std::size_t length_limit() const;

    // True while no transaction is open.
    bool autocommit() const;

    // The "Local database error: {}" sentence for the connection's last error.
    std::string last_error() const;

    // The storage fault of the last failure on this connection (none when
    // it was not the storage's), forgotten as it is taken.
    StorageFault take_storage_fault() { return std::exchange(storage_fault_, StorageFault::none); }

    // Test seam: the `n`-th statement step from now (1 = the next one) fails
    // as if the disk had failed (or filled up, with `as` full), without
    // running. 0 turns the fault off. Steps of BEGIN and COMMIT count like
    // any other; the ROLLBACK of a Transaction guard does not, so that a
    // fault is always undone.
    void fail_step(std::size_t n, StorageFault as = StorageFault::io) {
        fail_countdown_ = n;
        fail_as_ = as;
    }

    sqlite3* handle() const { return db_; }

  private:
    explicit Connection(sqlite3* db) : db_(db) {}
    friend class Statement;

    // Where the write-ahead log's index lives: in the "-shm" file that every
    // process using the database maps, or in this connection's own memory.
    enum class IndexMemory { shared, heap };
    static Result<Connection> open_configured(const std::string& name, IndexMemory index);

    // Counts one step against the seam; true when this step is to fail.
    bool take_fault();
    void finalize_cache() noexcept;

    struct CachedStatement {
        sqlite3_stmt* stmt = nullptr;
        bool lent = false;
    };
    struct SqlHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view sql) const noexcept {
            return std::hash<std::string_view>{}(sql);
        }
    };

    sqlite3* db_ = nullptr;
    std::size_t fail_countdown_ = 0;
    StorageFault fail_as_ = StorageFault::io;
    // Set by each failure that goes through last_error().
    mutable StorageFault storage_fault_ = StorageFault::none;
    // Map nodes never move, so a lent statement's mark stays where it is.
    std::unordered_map<std::string, CachedStatement, SqlHash, std::equal_to<>> cache_;
};

// A deferred transaction. Unless `commit` has succeeded, leaving the scope
// rolls everything back (a failed ROLLBACK is ignored: the connection then
// rolls back on its own when it closes). A failed COMMIT is rolled back at
// once, so the connection is never left inside a transaction.
class Transaction {
  public:
    // Runs "BEGIN DEFERRED".
    static Result<Transaction> begin(Connection& conn);

    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();

    // Runs "COMMIT"; on failure the transaction is rolled back before the
    // error is returned.
    Result<void> commit();

  private:
    explicit Transaction(Connection& conn) : conn_(&conn) {}
    void rollback() noexcept;

    Connection* conn_;  // null once finished
};

}  // namespace veltrano::sqlite
