#include "sqlite.hpp"

#include <cerrno>
#include <mutex>

#include <fmt/format.h>
#include <sqlite3.h>

#include "platform/file_mapping.hpp"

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
        case SQLITE_BUSY:
            return StorageFault::busy;
        default:
            return StorageFault::none;
    }
}

// Whether a failure is the shared-memory index of the write-ahead log that
// could not be made long enough or mapped.
bool shared_index_refused(int extended_code) {
    return extended_code == SQLITE_IOERR_SHMSIZE || extended_code == SQLITE_IOERR_SHMMAP;
}

// Whether the index was refused for want of blocks: the disk is full.
bool index_without_space(int extended_code, int system_errno) {
    return shared_index_refused(extended_code) &&
           (system_errno == ENOSPC || system_errno == EDQUOT);
}

// SQLite writes the shared-memory index of the write-ahead log through a
// mapping of the "-shm" file, after making the file long enough with a few
// one-byte writes. On a full disk those writes can succeed while the blocks
// between them cannot be had, and the first store into such a hole kills the
// process with SIGBUS. Mapping through platform::map_file_allocated makes
// that a refused mapping (SQLITE_IOERR_SHMMAP), which the open below answers
// by keeping the index in memory instead. The system-call table is the one
// every database of the process goes through; it is set once, before the
// first database is opened.
void map_index_with_blocks() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (sqlite3_vfs* unix_vfs = sqlite3_vfs_find("unix");
            unix_vfs != nullptr && unix_vfs->iVersion >= 3 && unix_vfs->xSetSystemCall != nullptr) {
            unix_vfs->xSetSystemCall(
                unix_vfs, "mmap",
                reinterpret_cast<sqlite3_syscall_ptr>(&platform::map_file_allocated));
        }
    });
}

Result<sqlite3*> open_handle(const std::string& name) {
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
    return db;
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
    map_index_with_blocks();
    {
        auto shared = open_configured(name, IndexMemory::shared);
        if (!shared)
            return shared;
        // Reading the database opens its write-ahead log, if it has one, and
        // the log's index, recovering it after a crash. Any other failure is
        // left for the caller's first statement to meet.
        auto read = shared->execute_batch("SELECT count(*) FROM sqlite_schema");
        if (read || !shared_index_refused(sqlite3_extended_errcode(shared->db_))) {
            return shared;
        }
    }
    // A full disk has no blocks for the shared index (the only way the index
    // is refused while the database itself opens): keep it in this
    // process's memory. That needs the database locked for this connection
    // alone until it closes (other processes cannot read it meanwhile);
    // reads and, once space is back, writes work as usual.
    return open_configured(name, IndexMemory::heap);
}

Result<Connection> Connection::open_configured(const std::string& name, IndexMemory index) {
    auto db = open_handle(name);
    if (!db)
        return Error{std::move(db.error())};
    Connection conn(*db);
    sqlite3_extended_result_codes(*db, 1);
    if (sqlite3_busy_timeout(*db, busy_timeout_ms) != SQLITE_OK) {
        return Error{conn.last_error()};
    }
    if (index == IndexMemory::heap) {
        // Set before the log is first opened, exclusive locking keeps its
        // index on the heap and never maps the "-shm" file.
        if (auto exclusive = conn.execute_batch("PRAGMA locking_mode=EXCLUSIVE"); !exclusive)
            return Error{std::move(exclusive.error())};
        if (auto read = conn.execute_batch("SELECT count(*) FROM sqlite_schema"); !read)
            return Error{std::move(read.error())};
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
    const int code = sqlite3_extended_errcode(db_);
    storage_fault_ = index_without_space(code, sqlite3_system_errno(db_)) ? StorageFault::full
                                                                          : storage_fault_of(code);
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
