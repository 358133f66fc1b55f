#include "sqlite.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

namespace veltrano::sqlite {

namespace {

constexpr int busy_timeout_ms = 5000;

// What an injected fault reports: the description SQLite gives a failed write.
StorageFault storage_fault_of(int code) {
    switch (code & 0xff) {
        case SQLITE_FULL:
            return StorageFault::full;
        case SQLITE_IOERR:
        case SQLITE_READONLY:
            return StorageFault::io;
        default:
            return StorageFault::none;
    }
}

bool only_separators(std::string_view rest) {
    for (char c : rest) {
        if (c != ';' && c != ' ' && c != '\t' && c != '\n' && c != '\r')
            return false;
    }
    return true;
}

}  // namespace

std::string database_error(std::string_view description) {
    return fmt::format("Local database error: {}", description);
}

Result<std::int64_t> to_int64(std::uint64_t value) {
    if (value > static_cast<std::uint64_t>(INT64_MAX)) {
        return Error{database_error(
            fmt::format("the number {} is larger than a database integer can hold", value))};
    }
    return static_cast<std::int64_t>(value);
}

// ---- Statement --------------------------------------------------------------

Statement::Statement(Statement&& other) noexcept
    : conn_(std::exchange(other.conn_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      lent_(std::exchange(other.lent_, nullptr)),
      borrow_texts_(std::exchange(other.borrow_texts_, false)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        release();
        conn_ = std::exchange(other.conn_, nullptr);
        stmt_ = std::exchange(other.stmt_, nullptr);
        lent_ = std::exchange(other.lent_, nullptr);
        borrow_texts_ = std::exchange(other.borrow_texts_, false);
    }
    return *this;
}

Statement::~Statement() {
    release();
}

void Statement::release() noexcept {
    if (lent_ == nullptr) {
        sqlite3_finalize(stmt_);
    } else {
        // Resetting also ends the statement's read of the database; clearing
        // drops any borrowed text before its owner goes away.
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        *lent_ = false;
    }
    stmt_ = nullptr;
    lent_ = nullptr;
}

Result<void> Statement::check_bind(int rc) {
    if (rc == SQLITE_OK)
        return {};
    return Error{conn_->last_error()};
}

Result<void> Statement::bind(int index, std::string_view text) {
    // An empty view may carry no pointer; SQLite reads a null text as NULL.
    const char* data = text.data() != nullptr ? text.data() : "";
    return check_bind(sqlite3_bind_text64(stmt_, index, data, text.size(),
                                          borrow_texts_ ? SQLITE_STATIC : SQLITE_TRANSIENT,
                                          SQLITE_UTF8));
}

Result<void> Statement::bind_int64(int index, std::int64_t value) {
    return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

Result<void> Statement::bind(int index, Null) {
    return check_bind(sqlite3_bind_null(stmt_, index));
}

Result<bool> Statement::step() {
    if (conn_->take_fault()) {
        const int code = conn_->fail_as_ == StorageFault::full ? SQLITE_FULL : SQLITE_IOERR;
        conn_->storage_fault_ = storage_fault_of(code);
        return Error{database_error(fmt::format("{} (injected fault)", sqlite3_errstr(code)))};
    }
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    return Error{conn_->last_error()};
}

Result<void> Statement::run() {
    for (;;) {
        auto row = step();
        if (!row)
            return Error{std::move(row.error())};
        if (!*row)
            return {};
    }
}

std::int64_t Statement::column_int64(int column) const {
    return sqlite3_column_int64(stmt_, column);
}

std::string_view Statement::column_text(int column) const {
    const auto* text = sqlite3_column_text(stmt_, column);
    if (text == nullptr)
        return {};
    const int size = sqlite3_column_bytes(stmt_, column);
    return {reinterpret_cast<const char*>(text), static_cast<std::size_t>(size)};
}

// ---- Connection -------------------------------------------------------------

Result<Connection> Connection::open(const std::string& name) {
    sqlite3* db = nullptr;
    const int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string message =
            database_error(db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        return Error{std::move(message)};
    }
    Connection conn(db);
    sqlite3_extended_result_codes(db, 1);
    if (sqlite3_busy_timeout(db, busy_timeout_ms) != SQLITE_OK) {
        return Error{conn.last_error()};
    }
    return conn;
}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      fail_countdown_(std::exchange(other.fail_countdown_, 0)),
      fail_as_(other.fail_as_),
      storage_fault_(std::exchange(other.storage_fault_, StorageFault::none)),
      cache_(std::exchange(other.cache_, {})) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        finalize_cache();
        sqlite3_close_v2(db_);
        db_ = std::exchange(other.db_, nullptr);
        fail_countdown_ = std::exchange(other.fail_countdown_, 0);
        fail_as_ = other.fail_as_;
        storage_fault_ = std::exchange(other.storage_fault_, StorageFault::none);
        cache_ = std::exchange(other.cache_, {});
    }
    return *this;
}

Connection::~Connection() {
    finalize_cache();
    sqlite3_close_v2(db_);
}

void Connection::finalize_cache() noexcept {
    for (auto& [sql, entry] : cache_)
        sqlite3_finalize(entry.stmt);
    cache_.clear();
}

Result<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
    if (rc != SQLITE_OK)
        return Error{last_error()};
    Statement statement(*this, stmt);
    if (stmt == nullptr)
        return Error{database_error("an empty SQL statement")};
    const auto used = static_cast<std::size_t>(tail - sql.data());
    if (!only_separators(sql.substr(used))) {
        return Error{database_error("more than one SQL statement in one text")};
    }
    return statement;
}

Result<Statement> Connection::prepare_cached(std::string_view sql) {
    auto found = cache_.find(sql);
    if (found == cache_.end()) {
        auto fresh = prepare(sql);
        if (!fresh)
            return fresh;
        found =
            cache_.emplace(std::string(sql), CachedStatement{std::exchange(fresh->stmt_, nullptr)})
                .first;
    } else if (found->second.lent) {
        return prepare(sql);
    }
    found->second.lent = true;
    return Statement(*this, found->second.stmt, &found->second.lent);
}

Result<void> Connection::execute_batch(std::string_view sql) {
    while (!sql.empty()) {
        sqlite3_stmt* stmt = nullptr;
        const char* tail = nullptr;
        const int rc =
            sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
        if (rc != SQLITE_OK)
            return Error{last_error()};
        sql.remove_prefix(static_cast<std::size_t>(tail - sql.data()));
        if (stmt == nullptr)
            continue;  // white space or a comment
        Statement statement(*this, stmt);
        if (auto done = statement.run(); !done)
            return done;
    }
    return {};
}

std::size_t Connection::length_limit() const {
    return static_cast<std::size_t>(sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, -1));
}

bool Connection::autocommit() const {
    return sqlite3_get_autocommit(db_) != 0;
}

std::string Connection::last_error() const {
    storage_fault_ = storage_fault_of(sqlite3_extended_errcode(db_));
    return database_error(sqlite3_errmsg(db_));
}

bool Connection::take_fault() {
    if (fail_countdown_ == 0)
        return false;
    return --fail_countdown_ == 0;
}

// ---- Transaction ------------------------------------------------------------

Result<Transaction> Transaction::begin(Connection& conn) {
    if (auto begun = conn.execute("BEGIN DEFERRED"); !begun) {
        return Error{std::move(begun.error())};
    }
    return Transaction(conn);
}

Transaction::~Transaction() {
    rollback();
}

Result<void> Transaction::commit() {
    if (conn_ == nullptr)
        return Error{database_error("the transaction has ended")};
    auto committed = conn_->execute("COMMIT");
    if (!committed) {
        // A failed COMMIT (a busy or full disk, say) can leave the transaction
        // open; end it now so that nothing of it is kept by a later statement.
        rollback();
        return committed;
    }
    conn_ = nullptr;
    return {};
}

void Transaction::rollback() noexcept {
    if (conn_ == nullptr)
        return;
    // Not through the fault seam: the undoing of a fault must not fail itself.
    // Some failures have already rolled the transaction back on their own.
    if (!conn_->autocommit())
        sqlite3_exec(conn_->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    conn_ = nullptr;
}

}  // namespace veltrano::sqlite
