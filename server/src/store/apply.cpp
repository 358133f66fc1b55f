// Store::apply: admission of an action request, the command step on a working
// copy, and the one transaction that makes the outcome durable. The live
// state and the scorer token change only once that transaction has
// committed, so a refused or failed request leaves the store as it was.

#include "apply.hpp"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "effects.hpp"
#include "expected.hpp"
#include "history.hpp"
#include "sqlite.hpp"
#include "store.hpp"
#include "text.hpp"

namespace veltrano {

namespace {

namespace msg = store_message;

constexpr std::size_t longest_client_name = 32;

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// 8-4-4-4-12 hexadecimal digits with hyphens.
bool is_hyphenated_uuid(std::string_view s) {
    if (s.size() != 36)
        return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen_place ? s[i] != '-' : !is_hex_digit(s[i]))
            return false;
    }
    return true;
}

}  // namespace

// A UUID in any of its four text forms: 32 digits, hyphenated, hyphenated in
// braces, or the URN. Version and variant are not checked: device ids come
// from browsers and scripts of every kind.
bool is_uuid_text(std::string_view s) {
    constexpr std::string_view urn_prefix = "urn:uuid:";
    switch (s.size()) {
        case 32:
            for (char c : s) {
                if (!is_hex_digit(c))
                    return false;
            }
            return true;
        case 36:
            return is_hyphenated_uuid(s);
        case 38:
            return s.front() == '{' && s.back() == '}' && is_hyphenated_uuid(s.substr(1, 36));
        case 45:
            return s.starts_with(urn_prefix) && is_hyphenated_uuid(s.substr(urn_prefix.size()));
        default:
            return false;
    }
}

namespace {

bool valid_identifiers(const ActionRequest& request) {
    if (!is_uuid_text(request.id) || !is_uuid_text(request.client_id))
        return false;
    const std::size_t name_length = text::count_scalar_values(text::trim(request.client_name));
    return name_length >= 1 && name_length <= longest_client_name;
}

// The stored request text of an applied request with this id, if any.
Result<std::optional<std::string>> find_event_request(sqlite::Connection& conn,
                                                      std::string_view request_id) {
    return conn.query_text("SELECT request FROM events WHERE request_id=?1", request_id);
}

enum class Replay : std::uint8_t { new_request, exact_repeat };

// Compares with the request logged under the same id: an exact repeat is
// answered with the current state, another request under a used id refused.
Result<Replay, ApplyError> check_replay(sqlite::Connection& conn, const ActionRequest& request,
                                        std::string_view request_text) {
    auto stored = find_event_request(conn, request.id);
    if (!stored)
        return refuse(stored.error());
    if (!*stored)
        return Replay::new_request;
    if (**stored == request_text)
        return Replay::exact_repeat;
    return refuse(msg::request_id_used);
}

// Room left in one database value for a saved row's undo array: the row's
// other columns, two times and the record's own framing take the rest.
std::size_t undo_room(const sqlite::Connection& conn, std::size_t state_size) {
    constexpr std::size_t other_columns = std::size_t{64} * 1024;
    const std::size_t limit = conn.length_limit();
    const std::size_t taken = state_size + other_columns;
    return limit > taken ? limit - taken : 0;
}

// The session being replaced, with its undo entries. A state holding neither
// game nor fixture has nothing to save, and refusing to go on would block
// every new match from then on. A stack too long for one database value is
// saved with its newest entries only, rather than blocking every new match.
Result<void> save_previous_session(sqlite::Connection& conn, const Snapshot& previous,
                                   const SnapshotText& previous_text, std::size_t& dropped) {
    if (!previous.record_id || (!previous.game && !previous.fixture))
        return {};
    const std::string state_text = previous_text.saved_state();
    auto undo = saved_undo_value(conn, undo_room(conn, state_text.size()));
    if (!undo)
        return Error{std::move(undo.error())};
    dropped = undo->dropped;
    return save_session_text(conn, *previous.record_id, previous, state_text, undo->text);
}

// The active session after the change; its undo column keeps what it holds,
// the live stack being the undo table.
Result<void> save_active_session(sqlite::Connection& conn, const Snapshot& work,
                                 const SnapshotText& work_text) {
    if (!work.record_id || (!work.game && !work.fixture))
        return {};
    return save_session_text(conn, *work.record_id, work, work_text.saved_state(), std::nullopt);
}

Result<void> change_undo_table(sqlite::Connection& conn, const UndoChange& change) {
    using K = UndoChange::Kind;
    constexpr std::string_view insert = "INSERT INTO undo(game) VALUES(?1)";
    switch (change.kind) {
        case K::none:
            return {};
        case K::push:
            return conn.execute(insert, change.games.at(0));
        case K::pop:
            return conn.execute("DELETE FROM undo WHERE id=?1", change.entry_id);
        case K::clear:
        case K::refill:
            if (auto cleared = conn.execute("DELETE FROM undo"); !cleared)
                return cleared;
            for (const std::string& game : change.games) {
                if (auto inserted = conn.execute(insert, game); !inserted)
                    return inserted;
            }
            return {};
    }
    return {};
}

// The pairing reset writes exactly one settings row: an upsert, so that a
// database whose row went missing still keeps the token the phones were
// given, rather than making a different one at the next start.
Result<void> store_scorer_token(sqlite::Connection& conn, const std::string& token) {
    return conn.execute(
        "INSERT INTO settings(key,value) VALUES('scorer_token',?1) "
        "ON CONFLICT(key) DO UPDATE SET value=excluded.value",
        token);
}

// The commit of one applied request: the next revision, then one transaction
// that writes the command's effects, the event row and the current row. Only
// once it has committed do the live state and the scorer token change.
Result<std::shared_ptr<const SnapshotText>, ApplyError> commit_step(
    Store& store, const ActionRequest& request, const std::string& request_text,
    const std::shared_ptr<const SnapshotText>& previous_text, Snapshot work,
    CommandEffects& effects) {
    const std::size_t kind = request.command.kind_index();
    auto revision = next_revision(work.revision);
    if (!revision)
        return refuse(revision.error());
    work.revision = *revision;
    // Written once: the event row, the current row, the saved session and
    // whoever the caller hands it on to all carry these bytes.
    // A dart leaves the fixture as it was: its bytes are taken from the
    // previous text rather than written again.
    const bool same_fixture = work.fixture == store.state.fixture;
    auto work_text = std::make_shared<const SnapshotText>(
        SnapshotText::of(work, same_fixture ? previous_text.get() : nullptr));
    const std::string& state_json = work_text->json;
    std::size_t dropped = 0;

    auto transaction = sqlite::Transaction::begin(store.conn);
    if (!transaction)
        return refuse(transaction.error());
    // From here on leaving early rolls the transaction back.
    if (effects.scorer_token) {
        if (auto stored = store_scorer_token(store.conn, *effects.scorer_token); !stored)
            return refuse(stored.error());
    }
    if (command_kinds[kind].replaces_session) {
        if (auto saved = save_previous_session(store.conn, store.state, *previous_text, dropped);
            !saved)
            return refuse(saved.error());
    }
    if (auto changed = change_undo_table(store.conn, effects.undo); !changed)
        return refuse(changed.error());
    if (command_kinds[kind].changes_session) {
        if (auto saved = save_active_session(store.conn, work, *work_text); !saved)
            return refuse(saved.error());
    }
    if (auto logged = store.conn.execute(
            "INSERT INTO events(revision,request_id,request,state) VALUES(?1,?2,?3,?4)",
            work.revision, request.id, request_text, state_json);
        !logged) {
        return refuse(logged.error());
    }
    if (auto written =
            store.conn.execute("INSERT OR REPLACE INTO current(id,state) VALUES(1,?1)", state_json);
        !written) {
        return refuse(written.error());
    }
    if (auto committed = transaction->commit(); !committed)
        return refuse(committed.error());

    if (effects.scorer_token)
        store.scorer_token = std::move(*effects.scorer_token);
    store.undo_entries_dropped += dropped;
    store.state = std::move(work);
    store.state_text = std::move(work_text);
    return store.state_text;
}

}  // namespace

Result<Snapshot, ApplyError> Store::apply(const ActionRequest& request, ClientRole role) {
    auto applied = apply_action(request, role);
    if (!applied)
        return Error{std::move(applied.error())};
    return state;
}

Result<std::shared_ptr<const SnapshotText>, ApplyError> Store::apply_action(
    const ActionRequest& request, ClientRole role) {
    conn.take_storage_fault();  // an older failure says nothing of this one
    auto applied = apply_admitted(request, role);
    if (!applied)
        applied.error().storage = conn.take_storage_fault();
    return applied;
}

Result<std::shared_ptr<const SnapshotText>, ApplyError> Store::apply_admitted(
    const ActionRequest& request, ClientRole role) {
    if (state_unsaved) {
        // The open could not store the state it serves: it is stored before
        // anything else, or nothing is.
        if (auto written = write_current(conn, current_text()->json); !written)
            return refuse(written.error());
        state_unsaved = false;
    }
    const std::size_t kind = request.command.kind_index();

    if (role == ClientRole::overlay)
        return refuse(msg::overlay_read_only);
    if (role == ClientRole::scorer && command_kinds[kind].desktop_only)
        return refuse(msg::desktop_only);

    if (command_kinds[kind].control_at_admission &&
        !(state.controller && state.controller->id == request.client_id)) {
        // A retry of a request that was applied while the device held control
        // still gets its answer: control may have been lost since (every
        // restart releases it) and the retry changes nothing. Anything else
        // is refused for control before its identifiers are looked at.
        if (valid_identifiers(request)) {
            auto replay = check_replay(conn, request, request_to_json(request));
            if (replay && *replay == Replay::exact_repeat)
                return current_text();
            if (!replay && replay.error().message != msg::request_id_used)
                return Error{std::move(replay.error())};
        }
        return refuse(msg::control_to_change_game);
    }

    if (!valid_identifiers(request))
        return refuse(msg::invalid_identifier);

    const std::string request_text = request_to_json(request);
    auto replay = check_replay(conn, request, request_text);
    if (!replay)
        return Error{std::move(replay.error())};
    if (*replay == Replay::exact_repeat)
        return current_text();

    if (request.revision != state.revision)
        return refuse(msg::stale_revision, /*conflict=*/true);

    // Written before the step: the step takes the game's undo entry from it.
    const std::shared_ptr<const SnapshotText> previous_text = current_text();
    Snapshot work = state;
    const bool is_controller = work.controller && work.controller->id == request.client_id;
    auto effects = run_command_step(work, request, role, is_controller, *this);
    if (!effects)
        return Error{std::move(effects.error())};

    return commit_step(*this, request, request_text, previous_text, std::move(work), *effects);
}

}  // namespace veltrano
