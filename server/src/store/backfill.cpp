// The one-time back-fill of saved sessions from an event log written before
// the history existed. It follows which request started each match or
// fixture, keeps the state after each event, and rebuilds each session's undo
// list from the kinds of the commands, clearing it wherever a live command
// clears the undo table. It never applies, checks or changes an event.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands.hpp"
#include "history.hpp"
#include "json/document.hpp"
#include "json/reader.hpp"
#include "store.hpp"

namespace veltrano {

namespace {

// What the back-fill needs of one stored request text, read from the parsed
// JSON as generic values: the request's text `id`, the text at
// command.type, and the command's `index`.
struct RequestFacts {
    std::optional<std::string> id;
    std::optional<std::size_t> kind;     // of the tag at command.type; none when unknown
    bool index_given = false;            // present and not null
    std::optional<std::uint64_t> index;  // a non-negative whole number
};

std::optional<std::string> text_at(const json::Document& doc, std::optional<std::size_t> token) {
    if (!token || doc.at(*token).kind != json::Tok::string)
        return std::nullopt;
    return std::string(doc.text(doc.at(*token)));
}

// A request text that is not JSON gives no facts at all: the row is passed
// over like one whose command has no kind.
RequestFacts read_request_facts(std::string_view text) {
    RequestFacts facts;
    auto doc = json::parse(text);
    if (!doc)
        return facts;
    facts.id = text_at(*doc, json::member(*doc, 0, "id"));
    const auto command = json::member(*doc, 0, "command");
    if (!command)
        return facts;
    if (const auto tag = text_at(*doc, json::member(*doc, *command, "type")))
        facts.kind = find_command_kind(*tag);
    if (const auto index = json::member(*doc, *command, "index")) {
        const json::Token& t = doc->at(*index);
        facts.index_given = t.kind != json::Tok::null;
        if (t.kind == json::Tok::uint)
            facts.index = t.value();
    }
    return facts;
}

// The kinds after which the live store has an empty undo table.
constexpr KindSet clears_undo =
    kinds_of({"start_fixture_game", "scorer_start_game", "unstart_fixture_game", "change_rules"});

std::optional<std::string> time_or_now(const std::string& time) {
    if (time.empty())
        return std::nullopt;
    return time;
}

struct Follower {
    std::vector<std::string> undo;      // the followed session's undo texts, oldest first
    std::optional<std::string> record;  // the id of the request that started it
    std::optional<Snapshot> previous;   // the state after the last event read
    std::string session_start;          // the time of the event that started it
    std::string last_time;              // the time of the last event read
};

Result<void> follow_event(sqlite::Connection& conn, Follower& f, std::string_view request,
                          std::string_view state, std::string_view time) {
    const RequestFacts facts = read_request_facts(request);
    const std::optional<std::size_t> kind = facts.kind;

    if (kind == command_kind("new_match") || kind == command_kind("new_fixture")) {
        // A previous state with neither game nor fixture has nothing to save;
        // refusing it would fail every open for good.
        if (f.record && f.previous && (f.previous->game || f.previous->fixture)) {
            if (auto saved = save_session(conn, *f.record, *f.previous, f.undo,
                                          {time_or_now(f.session_start), time_or_now(f.last_time)});
                !saved) {
                return saved;
            }
        }
        f.record = facts.id;
        f.session_start = time;
        f.undo.clear();
    } else if (kind && clears_undo[*kind]) {
        f.undo.clear();
    } else if (f.previous) {
        const Snapshot& before = *f.previous;
        if (kind == command_kind("undo")) {
            if (!f.undo.empty())
                f.undo.pop_back();
        } else if (kind == command_kind("score")) {
            if (before.game)
                f.undo.push_back(match_to_json(*before.game));
        } else if (kind == command_kind("correct_result")) {
            if (!before.fixture) {
                if (before.game && !facts.index_given)
                    f.undo.push_back(match_to_json(*before.game));
            } else if (before.game && facts.index &&
                       *facts.index == before.fixture->completed.size()) {
                f.undo.push_back(match_to_json(*before.game));
            }
        }
    }

    // A state that does not read leaves no previous state; it is no failure.
    auto read = snapshot_from_json(state);
    if (read) {
        f.previous = std::move(*read);
    } else {
        f.previous.reset();
    }
    f.last_time = time;
    return {};
}

}  // namespace

Result<void> backfill_history(sqlite::Connection& conn, Snapshot& live) {
    auto transaction = sqlite::Transaction::begin(conn);
    if (!transaction)
        return Error{std::move(transaction.error())};

    Follower f;
    {
        auto events = conn.prepare(
            "SELECT request,state,strftime('%Y-%m-%dT%H:%M:%fZ',created_at) FROM events "
            "ORDER BY revision");
        if (!events)
            return Error{std::move(events.error())};
        for (;;) {
            auto row = events->step();
            if (!row)
                return Error{std::move(row.error())};
            if (!*row)
                break;
            if (auto followed = follow_event(conn, f, events->column_text(0),
                                             events->column_text(1), events->column_text(2));
                !followed) {
                return followed;
            }
        }
    }

    // The session the log leaves open is the live one, saved from the live
    // state with the live undo table; it is saved only when there is one.
    Snapshot filled = live;
    if (filled.game || filled.fixture) {
        std::string id;
        if (f.record) {
            id = *f.record;
        } else {
            auto made = new_uuid_string();
            if (!made)
                return Error{std::move(made.error())};
            id = std::move(*made);
        }
        filled.record_id = id;
        auto undo = load_undo_stack(conn);
        if (!undo)
            return Error{std::move(undo.error())};
        SessionTimes times;
        if (!f.session_start.empty())
            times = {f.session_start, time_or_now(f.last_time)};
        if (auto saved = save_session(conn, id, filled, *undo, times); !saved)
            return saved;
    }

    if (auto marked =
            conn.execute("INSERT INTO settings(key,value) VALUES('history_initialized','1')");
        !marked) {
        return marked;
    }
    if (auto written = write_current(conn, filled); !written)
        return written;
    if (auto committed = transaction->commit(); !committed)
        return committed;
    live = std::move(filled);
    return {};
}

}  // namespace veltrano
