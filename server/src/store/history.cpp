/*
 * Stores each match and fixture as a row of saved_sessions, builds its one-line history summary,
 * pages through title searches, and builds the undo array written into a row. summarize_session
 * chooses the fixture or match summary, and save_session writes the state JSON and optional undo
 * array before save_session_text adds the summary and upserts the row. saved_undo_value reads the
 * undo table twice: newest first to find how many entries fit, then oldest first to write them.
 * load_saved_session and history_detail treat the active record apart, taking its undo stack from
 * the undo table instead of its stored column. The JSON writers and reader of the history types
 * close the file.
 */
#include "history.hpp"

#include <limits>
#include <utility>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "store.hpp"
#include "text.hpp"

namespace veltrano {

namespace {

// A game counts for the winner of its corrected result, else for its own
// winner, else for nobody.
std::optional<Side> counted_winner(const Match& game) {
    // A corrected result decides the count even when the game has a winner of its own.
    if (game.corrected_result)
        return game.corrected_result->winner;
    return game.winner;
}

bool has_outcome(const Match& game) {
    // A game is finished once it has a corrected result or a winner; a corrected result alone is
    // enough.
    return game.corrected_result || game.winner;
}

// Saturates instead of wrapping: 65530 plus 10 is 65540, above 65535, so the total stays 65535
// rather than becoming 4.
std::uint16_t add_points(std::uint16_t total, std::uint8_t points) {
    const unsigned sum = unsigned{total} + points;
    return sum > std::numeric_limits<std::uint16_t>::max()
               ? std::numeric_limits<std::uint16_t>::max()
               : static_cast<std::uint16_t>(sum);
}

// played counts completed games plus the running one if it is finished. With a 5-game sheet, 2
// completed games and a running game with a winner, played is 3 and complete is false.
HistorySummary summarize_fixture(std::string_view record_id, const Fixture& fixture,
                                 const std::optional<Match>& running) {
    HistorySummary summary;
    summary.id = record_id;
    summary.title = fixture.teams[0].name + " vs " + fixture.teams[1].name;
    summary.kind = "fixture";
    const auto total = fixture.format.games.size();
    auto played = fixture.completed.size();
    if (running && has_outcome(*running))
        ++played;

    // number is the game's position on the sheet, and the points come from that sheet entry.
    auto count = [&](std::size_t number, const Match& game) {
        const auto winner = counted_winner(game);
        // A stored game beyond the sheet or a side out of range scores nothing
        // rather than reaching past the end of a list.
        if (!winner || *winner > 1 || number >= total)
            return;
        summary.result[*winner] =
            add_points(summary.result[*winner], fixture.format.games[number].points);
    };
    // Completed games take positions 0, 1, … in order, and the running game takes the next one,
    // whether or not it is finished.
    std::size_t number = 0;
    for (const Match& game : fixture.completed)
        count(number++, game);
    if (running)
        count(number, *running);

    summary.games_played = static_cast<std::uint32_t>(played);
    summary.games_total = static_cast<std::uint32_t>(total);
    // Only an exact match counts as complete, so more stored games than the sheet has leave the
    // fixture incomplete.
    summary.complete = played == total;
    return summary;
}

HistorySummary summarize_match(std::string_view record_id, const Match& game) {
    HistorySummary summary;
    summary.id = record_id;
    summary.title = game.config.players[0] + " vs " + game.config.players[1];
    summary.kind = "match";
    // Sets are shown when the match is played in sets, else legs, and a corrected result's counts
    // replace the live ones.
    const bool in_sets = game.config.sets_to_win.has_value();
    const auto& pair = game.corrected_result
                           ? (in_sets ? game.corrected_result->sets : game.corrected_result->legs)
                           : (in_sets ? game.sets : game.legs);
    summary.result = {pair[0], pair[1]};
    summary.complete = has_outcome(game);
    return summary;
}

// The LIKE pattern that finds `query` anywhere in a title, with "=" as the
// escape character. The escape character itself is doubled first, so that the
// escapes added for "%" and "_" are not escaped again.
std::string like_pattern(std::string_view query) {
    // For the query 50%_a=b the pattern is %50=%=_a==b%, so every %, _ and = matches itself, and
    // the outer % allow any text around it.
    std::string pattern = "%";
    for (char c : query) {
        if (c == '=' || c == '%' || c == '_')
            pattern += '=';
        pattern += c;
    }
    pattern += '%';
    return pattern;
}

// Every entry must parse as a Match, and one bad entry fails the whole read as a database error.
// The texts are returned as they stand, not the parsed matches.
Result<std::vector<std::string>> read_undo_array(std::string_view text) {
    auto texts = json::from_json<std::vector<std::string>>(text);
    if (!texts)
        return Error{sqlite::database_error(texts.error().to_string())};
    for (const std::string& entry : *texts) {
        if (auto game = match_from_json(entry); !game) {
            return Error{sqlite::database_error(game.error())};
        }
    }
    return std::move(*texts);
}

bool is_active(const Store& store, std::string_view id) {
    // Without a live record id no record is active.
    return store.state.record_id && *store.state.record_id == id;
}

}  // namespace

Result<HistorySummary> summarize_session(std::string_view record_id, const Snapshot& snapshot) {
    // A snapshot holding a fixture is summarised as a fixture, its running game counted as one of
    // the fixture's games.
    if (snapshot.fixture)
        return summarize_fixture(record_id, *snapshot.fixture, snapshot.game);
    if (snapshot.game)
        return summarize_match(record_id, *snapshot.game);
    return Error{nothing_to_save};
}

Result<void> save_session(sqlite::Connection& conn, std::string_view record_id,
                          const Snapshot& snapshot,
                          std::optional<std::span<const std::string>> undo,
                          const SessionTimes& times) {
    std::string state;
    state.reserve(256);
    // The state column has the same two fields as the SavedState JSON, so saved_state_from_json
    // reads it back.
    json::ObjectWriter(state).field("game", snapshot.game).field("fixture", snapshot.fixture).end();

    std::optional<std::string> undo_text;
    // Without undo, undo_text stays empty and binds as NULL, which the insert turns into '[]' and
    // the update leaves unchanged.
    if (undo) {
        undo_text.emplace();
        json::write_array(*undo_text, *undo);
    }
    return save_session_text(conn, record_id, snapshot, state,
                             undo_text ? std::optional<std::string_view>(*undo_text) : std::nullopt,
                             times);
}

Result<void> save_session_text(sqlite::Connection& conn, std::string_view record_id,
                               const Snapshot& snapshot, std::string_view state_text,
                               std::optional<std::string_view> undo_text,
                               const SessionTimes& times) {
    auto summary = summarize_session(record_id, snapshot);
    if (!summary)
        return Error{std::move(summary.error())};
    // NULL times fall back to the current UTC time, and the update never touches created_at, so an
    // existing row keeps its first time while updated_at takes ?7 or now.
    return conn.execute(
        "INSERT INTO saved_sessions(id,state,undo,summary,title,created_at,updated_at)\n"
        "VALUES(?1,?2,coalesce(?3,'[]'),?4,?5,coalesce(?6,strftime('%Y-%m-%dT%H:%M:%fZ','now')),"
        "coalesce(?7,strftime('%Y-%m-%dT%H:%M:%fZ','now')))\n"
        "ON CONFLICT(id) DO UPDATE SET "
        "state=excluded.state,undo=coalesce(?3,saved_sessions.undo),\n"
        "summary=excluded.summary,title=excluded.title,updated_at=excluded.updated_at",
        record_id, state_text, undo_text, json::to_json(*summary), summary->title, times.created_at,
        times.updated_at);
}

// The size starts at 2 for the brackets, and each entry adds its written string size plus a comma
// if it is not the first. With limit 100 and three entries of 40 bytes: 42, then 83, then 124 is
// over, so two entries are kept and the array is 83 bytes.
Result<UndoValue> saved_undo_value(sqlite::Connection& conn, std::size_t limit) {
    // First pass, newest first: the written size of each entry, until the
    // next one would not fit. The texts are only scanned here, not kept.
    std::size_t size = 2;  // the brackets
    std::size_t count = 0;
    // If even the newest entry does not fit, oldest_kept stays INT64_MAX: dropped counts every row
    // below it and the second pass selects only rows at or above it.
    std::int64_t oldest_kept = INT64_MAX;
    bool full = false;
    {
        auto newest_first = conn.prepare_cached("SELECT id,game FROM undo ORDER BY id DESC");
        if (!newest_first)
            return Error{std::move(newest_first.error())};
        for (;;) {
            auto row = newest_first->step();
            if (!row)
                return Error{std::move(row.error())};
            if (!*row)
                break;
            const std::size_t entry =
                json::string_size(newest_first->column_text(1)) + (count > 0 ? 1 : 0);
            if (size + entry > limit) {
                full = true;
                break;
            }
            size += entry;
            ++count;
            oldest_kept = newest_first->column_int64(0);
        }
    }

    UndoValue value;
    if (full) {
        // dropped is the count of entries older than the oldest kept one, read in a separate query
        // because the first pass stopped early.
        auto older = conn.query_int64("SELECT count(*) FROM undo WHERE id<?1", oldest_kept);
        if (!older)
            return Error{std::move(older.error())};
        value.dropped = static_cast<std::size_t>(older->value_or(0));
    }

    // Second pass, oldest first, straight into a buffer of the final size.
    value.text.reserve(size);
    value.text += '[';
    auto oldest_first = conn.prepare_cached("SELECT game FROM undo WHERE id>=?1 ORDER BY id");
    if (!oldest_first)
        return Error{std::move(oldest_first.error())};
    if (auto bound = oldest_first->bind_all(oldest_kept); !bound)
        return Error{std::move(bound.error())};
    // first is true only in the first iteration, so a comma goes before each later entry.
    for (bool first = true;; first = false) {
        auto row = oldest_first->step();
        if (!row)
            return Error{std::move(row.error())};
        if (!*row)
            break;
        if (!first)
            value.text += ',';
        // Each entry is written as a JSON string holding the Match text, matching what
        // read_undo_array expects.
        json::write_string(value.text, oldest_first->column_text(0));
    }
    value.text += ']';
    return value;
}

// A missing row is refused as not found, while a state or undo text that will not parse is refused
// as a database error.
Result<SavedSession> Store::load_saved_session(std::string_view id) {
    struct Row {
        std::string state;
        std::string undo;
    };
    auto row = conn.query_first(
        "SELECT state,undo FROM saved_sessions WHERE id=?1",
        [](const sqlite::Statement& st) {
            return Row{std::string(st.column_text(0)), std::string(st.column_text(1))};
        },
        id);
    if (!row)
        return Error{std::move(row.error())};
    if (!*row)
        return Error{saved_record_not_found};

    auto state = saved_state_from_json((*row)->state);
    if (!state)
        return Error{sqlite::database_error(state.error())};

    // The active record's stored stack is stale: its live stack is the undo table.
    auto undo = is_active(*this, id) ? load_undo_stack(conn) : read_undo_array((*row)->undo);
    if (!undo)
        return Error{std::move(undo.error())};
    return SavedSession{std::move(*state), std::move(*undo)};
}

namespace {

HistoryError database_fault(std::string message) {
    return HistoryError{HistoryError::Kind::database, std::move(message)};
}

}  // namespace

Result<HistoryPage, HistoryError> Store::search_history(std::uint64_t page,
                                                        std::string_view query) {
    const auto too_long = [] {
        return Error{HistoryError{HistoryError::Kind::search_too_long,
                                  std::string(history_search_too_long)}};
    };
    // Pages beyond the limit get the same refusal as a long query. The limit keeps the offset at
    // most 3,000,000 rows.
    if (page > history_page_limit)
        return too_long();
    if (text::count_scalar_values(query) > history_query_limit)
        return too_long();
    // The length check above counts the untrimmed query, and only the trimmed text is searched.
    const std::string pattern = like_pattern(text::trim(query));
    const auto offset = static_cast<std::int64_t>(page * history_page_size);

    // The id after updated_at gives rows with equal times a fixed order, so pages do not overlap
    // or skip.
    auto stmt = conn.prepare_cached(
        "SELECT summary,created_at,updated_at FROM saved_sessions WHERE title LIKE ?1 ESCAPE '=' "
        "ORDER BY updated_at DESC,id LIMIT 31 OFFSET ?2");
    if (!stmt)
        return Error{database_fault(std::move(stmt.error()))};
    if (auto bound = stmt->bind_all(pattern, offset); !bound)
        return Error{database_fault(std::move(bound.error()))};

    HistoryPage result;
    for (;;) {
        auto row = stmt->step();
        if (!row)
            return Error{database_fault(std::move(row.error()))};
        if (!*row)
            break;
        if (result.records.size() == history_page_size) {
            // The 31st row only tells that another page follows.
            result.has_more = true;
            break;
        }
        // A stored summary that will not parse fails the whole page as a database fault.
        auto summary = json::from_json<HistorySummary>(stmt->column_text(0));
        if (!summary) {
            return Error{database_fault(sqlite::database_error(summary.error().to_string()))};
        }
        result.records.push_back(HistoryRecord{std::move(*summary),
                                               std::string(stmt->column_text(1)),
                                               std::string(stmt->column_text(2))});
    }
    return result;
}

Result<HistoryDetail, HistoryError> Store::history_detail(std::string_view id) {
    // The active record's stored undo column is stale and not read at all, so
    // a damaged one cannot fail the detail of the record being played.
    const bool active = is_active(*this, id);
    // For the active record the second column is a constant 0, replaced below by a look at the
    // undo table. For others it is true when the stored array has any entry.
    auto row = conn.query_first(
        active ? "SELECT state,0,created_at,updated_at FROM saved_sessions WHERE id=?1"
               : "SELECT state,json_array_length(undo)>0,created_at,updated_at FROM saved_sessions "
                 "WHERE id=?1",
        [&id](const sqlite::Statement& st) {
            return std::pair{
                std::string(st.column_text(0)),
                HistoryDetail{std::string(id), SavedState{}, st.column_int64(1) != 0,
                              std::string(st.column_text(2)), std::string(st.column_text(3))}};
        },
        id);
    if (!row)
        return Error{database_fault(std::move(row.error()))};
    if (!*row) {
        return Error{
            HistoryError{HistoryError::Kind::not_found, std::string(saved_record_not_found)}};
    }
    // Both names refer into the optional row, so the detail is filled in place and moved out at
    // the end.
    auto& [state_text, detail] = **row;

    auto state = saved_state_from_json(state_text);
    if (!state)
        return Error{database_fault(sqlite::database_error(state.error()))};
    detail.state = std::move(*state);
    if (active) {
        auto any = conn.query_int64("SELECT EXISTS(SELECT 1 FROM undo)");
        if (!any)
            return Error{database_fault(std::move(any.error()))};
        // Any entry in the undo table means the active record can be undone.
        detail.can_undo = any->value_or(0) != 0;
    }
    return std::move(detail);
}

// ---- JSON ------------------------------------------------------------------

namespace {

// One field list serves both the summary and the record, so a record's JSON is the summary's
// fields with the two times beside them, not nested.
void write_summary_fields(json::ObjectWriter& w, const HistorySummary& s) {
    w.field("id", s.id)
        .field("title", s.title)
        .field("kind", s.kind)
        .field("complete", s.complete)
        .field("result", s.result)
        .field("games_played", s.games_played)
        .field("games_total", s.games_total);
}

}  // namespace

void write(std::string& out, const HistorySummary& summary) {
    json::ObjectWriter w(out);
    write_summary_fields(w, summary);
    w.end();
}

void write(std::string& out, const HistoryRecord& record) {
    json::ObjectWriter w(out);
    write_summary_fields(w, record.summary);
    w.field("created_at", record.created_at).field("updated_at", record.updated_at).end();
}

void write(std::string& out, const HistoryPage& page) {
    json::ObjectWriter(out).field("records", page.records).field("has_more", page.has_more).end();
}

void write(std::string& out, const HistoryDetail& detail) {
    json::ObjectWriter(out)
        .field("id", detail.id)
        .field("game", detail.state.game)
        .field("fixture", detail.state.fixture)
        .field("can_undo", detail.can_undo)
        .field("created_at", detail.created_at)
        .field("updated_at", detail.updated_at)
        .end();
}

// The two fixture counts are optional so that match summaries, which never set them, read back,
// and every other field must be present.
Result<void, json::JsonError> read(json::Reader& r, HistorySummary& s) {
    return json::read_struct(
        r, "struct HistorySummary", json::required("id", s.id), json::required("title", s.title),
        json::required("kind", s.kind), json::required("complete", s.complete),
        json::required("result", s.result), json::optional("games_played", s.games_played),
        json::optional("games_total", s.games_total));
}

}  // namespace veltrano
