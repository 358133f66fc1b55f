#pragma once

// Saved sessions and the searchable history. Every match and fixture the
// store has run is one row of `saved_sessions`: its last state, its undo
// stack, a one-line summary for the history list, a title and two UTC times
// whose text order is time order.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader_fwd.hpp"
#include "match.hpp"
#include "records.hpp"
#include "sqlite.hpp"

namespace veltrano {

// The store's history messages.
inline constexpr std::string_view history_search_too_long = "The history search is too long.";
inline constexpr std::string_view saved_record_not_found = "Saved match or fixture was not found.";
inline constexpr std::string_view nothing_to_save = "There is no match to save.";

// Why a history read was refused: the server answers each kind with its own
// status. The message is the sentence shown to the user.
struct HistoryError {
    enum class Kind : std::uint8_t { search_too_long, not_found, database };

    Kind kind = Kind::database;
    std::string message;
};

// Longest search text, in Unicode scalar values before trimming, and the
// highest page number a search may ask for.
inline constexpr std::size_t history_query_limit = 80;
inline constexpr std::uint64_t history_page_limit = 100000;
inline constexpr std::size_t history_page_size = 30;

// The history line of one record.
struct HistorySummary {
    std::string id;
    std::string title;  // "home vs away": players of a match, teams of a fixture
    std::string kind;   // "match" or "fixture" (read back as any text)
    bool complete = false;
    std::array<std::uint16_t, 2> result{};      // sets or legs of a match, points of a fixture
    std::optional<std::uint32_t> games_played;  // fixtures only
    std::optional<std::uint32_t> games_total;   // fixtures only
    bool operator==(const HistorySummary&) const = default;
};

// A history line with its row's two times, as stored.
struct HistoryRecord {
    HistorySummary summary;
    std::string created_at;
    std::string updated_at;
    bool operator==(const HistoryRecord&) const = default;
};

struct HistoryPage {
    std::vector<HistoryRecord> records;  // at most 30
    bool has_more = false;               // at least one more record follows
    bool operator==(const HistoryPage&) const = default;
};

struct HistoryDetail {
    std::string id;
    SavedState state;
    bool can_undo = false;
    std::string created_at;
    std::string updated_at;
    bool operator==(const HistoryDetail&) const = default;
};

// A saved record ready to become the active one again.
struct SavedSession {
    SavedState state;
    std::vector<std::string> undo;  // Match texts, oldest first
};

// The times a saved row is given; an absent one is the current time. Only
// the back-fill gives them.
struct SessionTimes {
    std::optional<std::string> created_at;
    std::optional<std::string> updated_at;
};

// The history line of `snapshot` under `record_id`; refused when the
// snapshot holds neither a game nor a fixture.
Result<HistorySummary> summarize_session(std::string_view record_id, const Snapshot& snapshot);

// Inserts or updates the saved row `record_id` from `snapshot`. Without
// `undo` a new row gets an empty stack and an existing row keeps its own;
// `created_at` of an existing row never changes.
Result<void> save_session(sqlite::Connection& conn, std::string_view record_id,
                          const Snapshot& snapshot,
                          std::optional<std::span<const std::string>> undo = std::nullopt,
                          const SessionTimes& times = {});

// The same save from texts already written: `state_text` is the SavedState
// JSON of `snapshot`, `undo_text` the whole undo array (none keeps the row's).
Result<void> save_session_text(sqlite::Connection& conn, std::string_view record_id,
                               const Snapshot& snapshot, std::string_view state_text,
                               std::optional<std::string_view> undo_text,
                               const SessionTimes& times = {});

// The undo array of the undo table's texts, oldest first, built in one buffer
// of its final size. When the whole array would be longer than `limit`
// bytes, it keeps only as many of the newest entries as fit; `dropped` then
// tells how many of the oldest were left out.
struct UndoValue {
    std::string text;
    std::size_t dropped = 0;
};
Result<UndoValue> saved_undo_value(sqlite::Connection& conn, std::size_t limit);

// The one-time back-fill of saved sessions from an older event log, in one
// transaction that also marks the database as back-filled and rewrites the
// `current` row. `live` is the state just loaded; it receives the record id
// of the session it holds. Called by Store::open only.
Result<void> backfill_history(sqlite::Connection& conn, Snapshot& live);

// ---- JSON ------------------------------------------------------------------

void write(std::string& out, const HistorySummary& summary);
void write(std::string& out, const HistoryRecord& record);
void write(std::string& out, const HistoryPage& page);
void write(std::string& out, const HistoryDetail& detail);

Result<void, json::JsonError> read(json::Reader& r, HistorySummary& summary);

}  // namespace veltrano
