#pragma once

// The match store: the live Snapshot, the three access tokens and the one
// SQLite connection to matches.sqlite, with the opening of the database and
// the helpers used around it. The store has no thread, timer or lock of its
// own: every call runs while the server holds the store's mutex.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "apply.hpp"
#include "expected.hpp"
#include "history.hpp"
#include "match.hpp"
#include "records.hpp"
#include "sqlite.hpp"

namespace veltrano {

struct Store {
    Snapshot state;             // equal to the `current` row whenever a call has returned
    std::string admin_token;    // the desktop's bearer token
    std::string scorer_token;   // paired phones' bearer token
    std::string overlay_token;  // the broadcast overlay's bearer token
    sqlite::Connection conn;    // the only connection to the database
    // The JSON of `state`, written once per change and shared with whoever
    // carries it on (the server's answers and events).
    std::shared_ptr<const SnapshotText> state_text;

    // Opens or creates the database file at `path` (mode 0600, whatever the
    // umask: it holds the access tokens), brings the schema into being, loads
    // the live state, runs the one-time history back-fill, releases scoring
    // control left from the last run and makes sure the tokens exist. Every
    // failure is "Local database error: {}", except that a full or failing
    // disk that keeps only the state from being written opens the store
    // with `state_unsaved`.
    static Result<Store> open(const std::filesystem::path& path);

    // The steps of `open` after the connection is made. Tests hand in a
    // connection with a fault armed.
    static Result<Store> open_connection(sqlite::Connection conn);

    // Applies one action request from a client of `role`: admission, the
    // command and its commit in one transaction. The only change of `state`.
    Result<Snapshot, ApplyError> apply(const ActionRequest& request, ClientRole role);

    // `apply` answering with the new state's JSON rather than a copy of it.
    // A failure of the storage beneath the database says so in `storage`.
    Result<std::shared_ptr<const SnapshotText>, ApplyError> apply_action(
        const ActionRequest& request, ClientRole role);

    // Set when the open could not store `state` (with scoring control
    // released), the disk being full or failing: `state` is then ahead of the
    // `current` row, and the next action stores it first.
    bool state_unsaved = false;

    // `apply_action` once the storage fault is forgotten.
    Result<std::shared_ptr<const SnapshotText>, ApplyError> apply_admitted(
        const ActionRequest& request, ClientRole role);

    // `state_text`, written again first when `state` has been replaced
    // without it (code that puts a state in place by hand resets `state_text`).
    const std::shared_ptr<const SnapshotText>& current_text();

    // Undo entries left out of saved sessions because their whole stack
    // would not fit in one database value; 0 in any ordinary use.
    std::size_t undo_entries_dropped = 0;

    // A saved record's state and undo texts (oldest first), to make it the
    // active one again. The active record's undo texts come from the undo table.
    Result<SavedSession> load_saved_session(std::string_view id);

    // One page (30 records, from page 0) of the history, newest first, whose
    // titles contain `query` (trimmed; ASCII letters ignoring case).
    Result<HistoryPage, HistoryError> search_history(std::uint64_t page, std::string_view query);

    // One saved record with its details.
    Result<HistoryDetail, HistoryError> history_detail(std::string_view id);
};

// Creates the server's data folder, with any missing parents, and makes it
// readable by its owner only (0700): the database inside holds the access
// tokens. The error is the operating system's description of the failure.
Result<void> prepare_data_folder(const std::filesystem::path& folder);

// A new random version-4 UUID text, 36 lower-case characters with hyphens,
// from the kernel's random source. Fails only when that source fails, and then
// no text is made up: the texts serve as access tokens.
Result<std::string> new_uuid_string();

// The token stored under `key` in `settings`, made and stored first when the
// key is missing. A stored token is never replaced here.
Result<std::string> ensure_token(sqlite::Connection& conn, std::string_view key);

// The `game` texts of the undo table, oldest first (the top of the stack
// last). The texts are not read here.
Result<std::vector<std::string>> load_undo_stack(sqlite::Connection& conn);

// Writes `state` as the `current` row.
Result<void> write_current(sqlite::Connection& conn, const Snapshot& state);
Result<void> write_current(sqlite::Connection& conn, std::string_view state_json);

// The revision after `revision`. Revisions are kept as signed 64-bit database
// integers, so going past 2^63 - 1 is a database error rather than a wrap.
Result<std::uint64_t> next_revision(std::uint64_t revision);

}  // namespace veltrano
