#include "store.hpp"

#include <array>
#include <cstddef>
#include <system_error>

#include <fmt/format.h>

#include "platform/files.hpp"
#include "platform/uuid.hpp"

namespace veltrano {

namespace {

// Idempotent, so an existing database is left as it is; journal mode and
// synchronous level are set again at every open.
constexpr std::string_view schema =
    "PRAGMA journal_mode=WAL;\n"
    "PRAGMA synchronous=FULL;\n"
    "CREATE TABLE IF NOT EXISTS current (id INTEGER PRIMARY KEY CHECK(id=1), state TEXT NOT "
    "NULL);\n"
    "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);\n"
    "CREATE TABLE IF NOT EXISTS undo (id INTEGER PRIMARY KEY AUTOINCREMENT, game TEXT NOT "
    "NULL);\n"
    "CREATE TABLE IF NOT EXISTS events (revision INTEGER PRIMARY KEY, request_id TEXT UNIQUE NOT "
    "NULL,\n"
    "request TEXT NOT NULL, state TEXT NOT NULL,\n"
    "created_at TEXT NOT NULL DEFAULT (datetime('now')));\n"
    "CREATE TABLE IF NOT EXISTS saved_sessions (id TEXT PRIMARY KEY, state TEXT NOT NULL, undo "
    "TEXT NOT NULL,\n"
    "summary TEXT NOT NULL, title TEXT NOT NULL,\n"
    "created_at TEXT NOT NULL, updated_at TEXT NOT NULL);\n"
    "CREATE INDEX IF NOT EXISTS saved_sessions_updated ON saved_sessions(updated_at DESC, id);\n";

constexpr std::array<std::string_view, 3> token_keys{"admin_token", "scorer_token",
                                                     "overlay_token"};

constexpr platform::FileMode private_file = 0600;
constexpr platform::FileMode private_folder = 0700;

// The files SQLite keeps beside the database; it gives them the database's
// own mode when it creates them, but older ones may have been made wider.
constexpr std::array<std::string_view, 3> companion_suffixes{"-wal", "-shm", "-journal"};

// Creates the database file when it is missing and makes it (and the files
// beside it) readable by the owner only, before SQLite opens it: the file
// holds the access tokens, and the mode must not depend on the umask.
Result<void> make_private_database_file(const std::filesystem::path& path) {
    auto file = platform::open_or_create_file(path, private_file);
    if (!file) {
        return Error{sqlite::database_error(
            fmt::format("cannot create the database file: {}", file.error().message()))};
    }
    const std::error_code changed = platform::set_file_mode(*file, private_file);
    file->close();
    if (changed) {
        return Error{sqlite::database_error(
            fmt::format("cannot protect the database file: {}", changed.message()))};
    }
    for (std::string_view suffix : companion_suffixes) {
        std::filesystem::path companion = path;
        companion += suffix;
        const std::error_code narrowed = platform::set_path_mode(companion, private_file);
        if (narrowed && narrowed != std::errc::no_such_file_or_directory) {
            return Error{sqlite::database_error(
                fmt::format("cannot protect the database file: {}", narrowed.message()))};
        }
    }
    return {};
}

}  // namespace

// ---- opening ----------------------------------------------------------------

Result<Store> Store::open(const std::filesystem::path& path) {
    // An absolute name never starts with "file:", so SQLite takes it as the
    // plain path that was just created rather than as a URI.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec)
        return Error{sqlite::database_error(ec.message())};
    if (auto made = make_private_database_file(absolute); !made) {
        return Error{std::move(made.error())};
    }
    auto conn = sqlite::Connection::open(absolute.string());
    if (!conn)
        return Error{std::move(conn.error())};
    return open_connection(std::move(*conn));
}

Result<Store> Store::open_connection(sqlite::Connection conn) {
    if (auto created = conn.execute_batch(schema); !created) {
        return Error{std::move(created.error())};
    }

    Snapshot state;
    auto stored = conn.query_text("SELECT state FROM current WHERE id=1");
    if (!stored)
        return Error{std::move(stored.error())};
    if (*stored) {
        // A text that does not read is left as it is: every open fails until
        // the row is mended, rather than losing the stored match.
        auto read = snapshot_from_json(**stored);
        if (!read)
            return Error{sqlite::database_error(read.error())};
        state = std::move(*read);
    }

    auto initialized =
        conn.query_text("SELECT value FROM settings WHERE key='history_initialized'");
    if (!initialized)
        return Error{std::move(initialized.error())};
    if (!*initialized) {
        if (auto filled = backfill_history(conn, state); !filled) {
            return Error{std::move(filled.error())};
        }
    }

    // Scoring control never survives a restart; the revision step makes any
    // request prepared against the old state stale.
    if (state.controller) {
        auto next = next_revision(state.revision);
        if (!next)
            return Error{std::move(next.error())};
        state.controller.reset();
        state.revision = *next;
    }
    auto text = std::make_shared<const SnapshotText>(SnapshotText::of(state));
    // Tokens are read before any is made, so that a database that has all
    // three opens without a write.
    std::array<std::string, 3> tokens;
    for (std::size_t i = 0; i < token_keys.size(); ++i) {
        auto stored_token =
            conn.query_text("SELECT value FROM settings WHERE key=?1", token_keys[i]);
        if (!stored_token)
            return Error{std::move(stored_token.error())};
        if (*stored_token) {
            tokens[i] = std::move(**stored_token);
            continue;
        }
        auto token = ensure_token(conn, token_keys[i]);
        if (!token)
            return Error{std::move(token.error())};
        tokens[i] = std::move(*token);
    }
    bool state_unsaved = false;
    conn.take_storage_fault();
    if (auto written = write_current(conn, text->json); !written) {
        // On a full or failing disk the match can still be read: it is
        // served, and actions answer the storage's error until it is stored.
        if (conn.take_storage_fault() == sqlite::StorageFault::none)
            return Error{std::move(written.error())};
        state_unsaved = true;
    }
    Store store{std::move(state),     std::move(tokens[0]), std::move(tokens[1]),
                std::move(tokens[2]), std::move(conn),      std::move(text)};
    store.state_unsaved = state_unsaved;
    return store;
}

// ---- helpers ----------------------------------------------------------------

Result<void> prepare_data_folder(const std::filesystem::path& folder) {
    if (const std::error_code made = platform::create_folders(folder, private_folder))
        return Error{made.message()};
    return {};
}

Result<std::string> new_uuid_string() {
    auto uuid = platform::random_uuid();
    if (!uuid) {
        return Error{sqlite::database_error(
            fmt::format("the system random source failed: {}", uuid.error().message()))};
    }
    return std::move(*uuid);
}

Result<std::string> ensure_token(sqlite::Connection& conn, std::string_view key) {
    auto fresh = new_uuid_string();
    if (!fresh)
        return Error{std::move(fresh.error())};
    if (auto inserted =
            conn.execute("INSERT OR IGNORE INTO settings(key,value) VALUES(?1,?2)", key, *fresh);
        !inserted) {
        return Error{std::move(inserted.error())};
    }
    auto stored = conn.query_text("SELECT value FROM settings WHERE key=?1", key);
    if (!stored)
        return Error{std::move(stored.error())};
    if (!*stored)
        return Error{sqlite::database_error("query returned no rows")};
    return std::move(**stored);
}

Result<std::vector<std::string>> load_undo_stack(sqlite::Connection& conn) {
    auto stmt = conn.prepare_cached("SELECT game FROM undo ORDER BY id");
    if (!stmt)
        return Error{std::move(stmt.error())};
    std::vector<std::string> games;
    for (;;) {
        auto row = stmt->step();
        if (!row)
            return Error{std::move(row.error())};
        if (!*row)
            break;
        games.emplace_back(stmt->column_text(0));
    }
    return games;
}

Result<void> write_current(sqlite::Connection& conn, const Snapshot& state) {
    return write_current(conn, snapshot_to_json(state));
}

Result<void> write_current(sqlite::Connection& conn, std::string_view state_json) {
    return conn.execute("INSERT OR REPLACE INTO current(id,state) VALUES(1,?1)", state_json);
}

const std::shared_ptr<const SnapshotText>& Store::current_text() {
    // Every change of the program's own moves the revision with the text;
    // a state put in place by hand comes with no text or another revision.
    if (!state_text || state_text->revision != state.revision) {
        state_text = std::make_shared<const SnapshotText>(SnapshotText::of(state));
    }
    return state_text;
}

Result<std::uint64_t> next_revision(std::uint64_t revision) {
    if (revision >= static_cast<std::uint64_t>(INT64_MAX)) {
        return Error{sqlite::database_error(
            fmt::format("the revision {} cannot be raised past {}, the largest database integer",
                        revision, INT64_MAX))};
    }
    return revision + 1;
}

}  // namespace veltrano
