// The command step, kind by kind. Every check runs before the working copy
// changes where the order matters to the client; the engine operation runs
// last and its refusal is passed on as it is worded.

#include "effects.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include "sqlite.hpp"
#include "store.hpp"
#include "text.hpp"

namespace veltrano {

namespace {

namespace msg = store_message;

// Caps the saved formats and the saved teams separately; at the cap a save may still replace an
// entry whose id is already saved.
constexpr std::size_t saved_list_limit = 100;
// Both bounds are inclusive: 50 and 125 are accepted, while 49 and 126 are refused.
constexpr std::uint16_t smallest_overlay_size = 50;
constexpr std::uint16_t largest_overlay_size = 125;

// Effects left at their defaults; the steps that return this set no undo kind, undo games or
// scorer token of their own.
CommandEffects no_undo_change() {
    return {};
}

// Sets only the undo kind; the games list and the entry id stay at their defaults.
CommandEffects undo_change(UndoChange::Kind kind) {
    CommandEffects effects;
    effects.undo.kind = kind;
    return effects;
}

// A push carrying exactly one string: the game's JSON as it stood before this step.
CommandEffects push_undo(std::string game_before) {
    CommandEffects effects = undo_change(UndoChange::Kind::push);
    effects.undo.games.push_back(std::move(game_before));
    return effects;
}

// Saved formats and teams: a save replaces the entry with the same id and
// moves it to the end; a new id beyond the limit is refused.
template <class Entry>
Result<CommandEffects, ApplyError> save_entry(std::vector<Entry>& list, Entry entry,
                                              std::string_view too_many) {
    // Validation comes before the limit check, so an invalid entry gets its own validation message
    // even when the list is already full.
    if (auto valid = entry.validate(); !valid)
        return refuse(valid.error());
    const auto same_id = [&entry](const Entry& saved) { return saved.id == entry.id; };
    // With 100 entries saved, re-saving an id already in the list passes and a new id is refused;
    // with 99 saved, a new id makes 100.
    if (list.size() >= saved_list_limit && std::none_of(list.begin(), list.end(), same_id))
        return refuse(too_many);
    // Erasing before appending moves a replaced entry to the end of the list rather than updating
    // it in place.
    std::erase_if(list, same_id);
    list.push_back(std::move(entry));
    return no_undo_change();
}

// Deleting an id that is not in the list removes nothing and still succeeds.
template <class Entry>
Result<CommandEffects, ApplyError> delete_entry(std::vector<Entry>& list, const std::string& id) {
    std::erase_if(list, [&id](const Entry& saved) { return saved.id == id; });
    return no_undo_change();
}

// One row of the undo table: its row id and the game JSON stored in it.
struct NewestUndoEntry {
    std::int64_t id = 0;
    std::string game;
};

// The newest undo entry; none when the table is empty.
Result<std::optional<NewestUndoEntry>> last_undo_entry(sqlite::Connection& conn) {
    // The highest id is taken as the newest; query_first gives none when the table has no rows.
    return conn.query_first(
        "SELECT id,game FROM undo ORDER BY id DESC LIMIT 1", [](const sqlite::Statement& st) {
            return NewestUndoEntry{st.column_int64(0), std::string(st.column_text(1))};
        });
}

// Whether an entry stays once the newest one is taken back.
Result<bool> undo_has_more(sqlite::Connection& conn) {
    // The newest entry is still counted, so with 2 rows this is true and with 1 row it is false:
    // true means an entry remains after the pop.
    auto more = conn.query_int64("SELECT COUNT(*) > 1 FROM undo");
    if (!more)
        return Error{std::move(more.error())};
    // COUNT(*) always yields one row, so getting no row at all is reported as a database error.
    if (!*more)
        return Error{sqlite::database_error("the undo table could not be counted")};
    return **more != 0;
}

// The visitor holding the step's context; one call operator per kind.
class Step {
  public:
    // Holds references to the working copy, the request and the store. It is built and used within
    // a single std::visit call in run_command_step.
    Step(Snapshot& work, const ActionRequest& request, ClientRole role, bool is_controller,
         Store& store)
        : work_(work),
          request_(request),
          role_(role),
          is_controller_(is_controller),
          store_(store) {}

    Result<CommandEffects, ApplyError> operator()(const Command::Claim& claim) {
        // Allowed when nobody controls, when the requester already controls, or when a desktop
        // forces. A phone sending force against another device's control is still refused, with
        // the conflict flag set.
        const bool allowed =
            !work_.controller || is_controller_ || (role_ == ClientRole::desktop && claim.force);
        if (!allowed) {
            return Error{ApplyError{std::string(msg::another_device_scoring), /*conflict=*/true}};
        }
        take_control();
        return no_undo_change();
    }

    Result<CommandEffects, ApplyError> operator()(const Command::Release&) {
        // A desktop may release any device's control, a phone only its own; releasing with no
        // controller set still succeeds.
        if (role_ != ClientRole::desktop && !is_controller_)
            return refuse(msg::release_refused);
        work_.controller.reset();
        return no_undo_change();
    }

    Result<CommandEffects, ApplyError> operator()(const Command::ResetPairing&) {
        // The token is made before control is taken, so a failed UUID leaves the working copy
        // untouched.
        auto token = new_uuid_string();
        if (!token)
            return refuse(token.error());
        take_control();
        CommandEffects effects;
        effects.scorer_token = std::move(*token);
        return effects;
    }

    Result<CommandEffects, ApplyError> operator()(const Command::NewMatch& command) {
        // Phones get past admission with new_match, so the role is checked here.
        if (role_ == ClientRole::scorer)
            return refuse(msg::new_match_on_desktop);
        // The match is created before any field of the working copy changes, so a bad config
        // leaves the copy unchanged.
        auto match = Match::create(command.config);
        if (!match)
            return refuse(match.error());
        // Both the record id and the game id take the request id.
        work_.record_id = request_.id;
        work_.game = std::move(*match);
        work_.game_id = request_.id;
        work_.fixture.reset();
        work_.overlay_hold.reset();
        take_control();
        work_.can_undo = false;
        return undo_change(UndoChange::Kind::clear);
    }

    Result<CommandEffects, ApplyError> operator()(const Command::RestoreHistory& command) {
        // Restoring the record that is already active is refused before anything is loaded.
        if (work_.record_id && *work_.record_id == command.id)
            return refuse(msg::already_active);
        auto saved = store_.load_saved_session(command.id);
        if (!saved)
            return refuse(saved.error());
        work_.game = std::move(saved->state.game);
        work_.fixture = std::move(saved->state.fixture);
        work_.record_id = command.id;
        // A restored game is told apart from whatever was played before.
        work_.game_id = work_.game ? std::optional<std::string>(request_.id) : std::nullopt;
        work_.overlay_hold.reset();
        take_control();
        // can_undo follows whether the saved session brought undo entries; the refill effect
        // carries those entries.
        work_.can_undo = !saved->undo.empty();
        CommandEffects effects = undo_change(UndoChange::Kind::refill);
        effects.undo.games = std::move(saved->undo);
        return effects;
    }

    Result<CommandEffects, ApplyError> operator()(const Command::Score& command) {
        // Control is checked first, then the game; each has its own message.
        if (!is_controller_)
            return refuse(msg::control_to_score);
        if (!work_.game)
            return refuse(msg::no_match_to_score);
        // Taken from the committed text before apply, because the step started from that state and
        // apply changes work_.game in place.
        std::string before = committed_game();
        if (auto applied = work_.game->apply(command.input); !applied)
            return refuse(applied.error());
        work_.can_undo = true;
        return push_undo(std::move(before));
    }

    Result<CommandEffects, ApplyError> operator()(const Command::Undo&) {
        if (!is_controller_)
            return refuse(msg::control_to_undo);
        // The entry is only read here; the pop effect names it by entry_id.
        auto entry = last_undo_entry(store_.conn);
        if (!entry)
            return refuse(entry.error());
        if (!*entry)
            return refuse(msg::nothing_to_undo);
        // A stored game that cannot be parsed is reported as a database error, not as a client
        // refusal.
        auto game = match_from_json((*entry)->game);
        if (!game)
            return refuse(sqlite::database_error(game.error()));
        // Asked while the entry is still in the table: true when another remains.
        auto more = undo_has_more(store_.conn);
        if (!more)
            return refuse(more.error());
        work_.game = std::move(*game);
        work_.can_undo = *more;
        CommandEffects effects = undo_change(UndoChange::Kind::pop);
        effects.undo.entry_id = (*entry)->id;
        return effects;
    }

    // With a fixture that has 3 completed games, index 0 to 2 corrects a finished game, 3 corrects
    // the current game and 4 is refused. Without a fixture, any index is refused.
    Result<CommandEffects, ApplyError> operator()(const Command::CorrectResult& command) {
        // The game to correct: the current game, or a finished game of the
        // fixture's completed list; the current game's place in a fixture is
        // the index just past that list.
        Match* finished = nullptr;
        if (!work_.fixture) {
            if (command.index)
                return refuse(msg::no_game_at_index);
        } else {
            if (!command.index)
                return refuse(msg::no_game_at_index);
            auto& completed = work_.fixture->completed;
            if (*command.index > completed.size())
                return refuse(msg::no_game_at_index);
            if (*command.index < completed.size())
                finished = &completed[*command.index];
        }
        // Correcting a finished fixture game adds no undo entry and leaves can_undo as it is.
        if (finished != nullptr) {
            if (auto corrected = finished->correct_result(command.legs, command.sets); !corrected)
                return refuse(corrected.error());
            return no_undo_change();
        }
        if (!work_.game)
            return refuse(msg::no_match_to_correct);
        std::string before = committed_game();
        if (auto corrected = work_.game->correct_result(command.legs, command.sets); !corrected)
            return refuse(corrected.error());
        work_.can_undo = true;
        return push_undo(std::move(before));
    }

    Result<CommandEffects, ApplyError> operator()(const Command::SaveFormat& command) {
        return save_entry(work_.formats, command.format, msg::too_many_formats);
    }

    Result<CommandEffects, ApplyError> operator()(const Command::DeleteFormat& command) {
        return delete_entry(work_.formats, command.id);
    }

    Result<CommandEffects, ApplyError> operator()(const Command::SaveTeam& command) {
        return save_entry(work_.teams, command.team, msg::too_many_teams);
    }

    Result<CommandEffects, ApplyError> operator()(const Command::DeleteTeam& command) {
        return delete_entry(work_.teams, command.id);
    }

    Result<CommandEffects, ApplyError> operator()(const Command::NewFixture& command) {
        // The fixture is built first; only on success is the previous game dropped along with its
        // game id.
        auto fixture = Fixture::create(command.format, command.teams, command.date);
        if (!fixture)
            return refuse(fixture.error());
        work_.record_id = request_.id;
        work_.fixture = std::move(*fixture);
        work_.game.reset();
        work_.game_id.reset();
        work_.overlay_hold.reset();
        take_control();
        work_.can_undo = false;
        return undo_change(UndoChange::Kind::clear);
    }

    Result<CommandEffects, ApplyError> operator()(const Command::FixtureRosters& command) {
        if (!work_.fixture)
            return refuse(msg::no_fixture);
        if (auto set = work_.fixture->set_rosters(command.players[0], command.players[1]); !set)
            return refuse(set.error());
        return no_undo_change();
    }

    Result<CommandEffects, ApplyError> operator()(const Command::FixtureLineup& command) {
        if (!work_.fixture)
            return refuse(msg::no_fixture);
        return set_lineup(command.index, command.lineup);
    }

    Result<CommandEffects, ApplyError> operator()(const Command::MoveFixtureGame& command) {
        if (!work_.fixture)
            return refuse(msg::no_fixture);
        // The current game is passed along, so the fixture can take the game in play into account.
        if (auto moved = work_.fixture->move_game(command.from, command.to, work_.game); !moved)
            return refuse(moved.error());
        return no_undo_change();
    }

    Result<CommandEffects, ApplyError> operator()(const Command::StartFixtureGame&) {
        return start_next_game();
    }

    Result<CommandEffects, ApplyError> operator()(const Command::UnstartFixtureGame&) {
        // Control is checked here with its own message, before the fixture is looked at.
        if (!is_controller_)
            return refuse(msg::control_to_unstart);
        if (!work_.fixture)
            return refuse(msg::no_fixture);
        if (auto unstarted = work_.fixture->unstart_game(work_.game); !unstarted)
            return refuse(unstarted.error());
        // The game id is dropped and the undo entries are cleared.
        work_.game_id.reset();
        work_.can_undo = false;
        return undo_change(UndoChange::Kind::clear);
    }

    Result<CommandEffects, ApplyError> operator()(const Command::FixtureStartingSide& command) {
        if (!is_controller_)
            return refuse(msg::control_to_first_throw);
        return set_first_throw(command.side);
    }

    Result<CommandEffects, ApplyError> operator()(const Command::ScorerLineup& command) {
        // Control was already checked at admission for this kind, so only the fixture and the
        // position are checked here.
        if (!work_.fixture)
            return refuse(msg::no_fixture);
        // A phone may fill in only the game that comes next, and only once the
        // game in play is over.
        const bool next_game =
            command.index == work_.fixture->first_open_index(work_.game.has_value());
        // Even with the right index, this is refused while the game in play has no winner.
        if (!next_game || (work_.game && !work_.game->winner))
            return refuse(msg::scorer_next_lineup_only);
        return set_lineup(command.index, command.lineup);
    }

    Result<CommandEffects, ApplyError> operator()(const Command::ScorerStartGame&) {
        return start_next_game();
    }

    Result<CommandEffects, ApplyError> operator()(const Command::ScorerStartingSide& command) {
        return set_first_throw(command.side);
    }

    Result<CommandEffects, ApplyError> operator()(const Command::ChangeRules& command) {
        const MatchRules& rules = command.rules;
        // Without a fixture, only 301 or 501 with double out is allowed. This is checked before
        // the game exists, so its message comes first.
        if (!work_.fixture) {
            const bool standalone_rules =
                (rules.starting_score == 301 || rules.starting_score == 501) &&
                rules.finish_rule == FinishRule::double_out;
            if (!standalone_rules)
                return refuse(msg::standalone_rules);
        }
        if (!work_.game)
            return refuse(msg::no_match_for_rules);
        // The current game's entry of the sheet follows it; a stored fixture
        // without that entry is damaged and must not be indexed past its end.
        GameFormat* entry = nullptr;
        if (work_.fixture) {
            auto& games = work_.fixture->format.games;
            // The current game's sheet entry sits at the index equal to the number of completed
            // games.
            const std::size_t current = work_.fixture->completed.size();
            if (current >= games.size()) {
                return refuse(sqlite::database_error(
                    "the stored fixture has no sheet entry for its current game"));
            }
            entry = &games[current];
        }
        // The game's rules change first, so a refused change leaves the sheet entry as it was.
        if (auto changed = work_.game->change_rules(rules); !changed)
            return refuse(changed.error());
        // Four rule fields of the sheet entry are copied from the new rules.
        if (entry != nullptr) {
            entry->starting_score = rules.starting_score;
            entry->finish_rule = rules.finish_rule;
            entry->legs_to_win = rules.legs_to_win;
            entry->sets_to_win = rules.sets_to_win;
        }
        // Earlier undo entries are cleared after a rules change.
        work_.can_undo = false;
        return undo_change(UndoChange::Kind::clear);
    }

    Result<CommandEffects, ApplyError> operator()(const Command::HoldFixtureOverlay& command) {
        if (!work_.fixture)
            return refuse(msg::no_fixture);
        if (command.hold) {
            // A frame already held stays as it was frozen.
            if (!work_.overlay_hold)
                work_.overlay_hold = FixtureFrame{*work_.fixture, work_.game};
        } else {
            // Releasing a hold also puts the overlay mode back to automatic.
            work_.overlay_hold.reset();
            work_.overlay_settings.mode = OverlayMode::automatic;
        }
        return no_undo_change();
    }

    Result<CommandEffects, ApplyError> operator()(const Command::SetOverlayMode& command) {
        // Choosing any mode, including the current one, drops a held frame.
        work_.overlay_settings.mode = command.mode;
        work_.overlay_hold.reset();
        return no_undo_change();
    }

    Result<CommandEffects, ApplyError> operator()(const Command::SetOverlaySize& command) {
        if (command.size_percent < smallest_overlay_size ||
            command.size_percent > largest_overlay_size)
            return refuse(msg::overlay_size_range);
        work_.overlay_settings.size_percent = command.size_percent;
        return no_undo_change();
    }

  private:
    // The live game before this step changes it, as the committed state's
    // JSON already holds it (the step starts from that state).
    std::string committed_game() { return std::string(store_.current_text()->game()); }

    // The controller is the requesting device, with its name trimmed.
    void take_control() { work_.controller = requester_of(request_); }

    // Callers check first that a fixture exists; this dereferences it.
    Result<CommandEffects, ApplyError> set_lineup(std::uint64_t index, const Lineup& lineup) {
        if (auto set = work_.fixture->set_lineup(index, lineup, work_.game); !set)
            return refuse(set.error());
        return no_undo_change();
    }

    // Shared by the desktop's and the phone's start commands. The new game takes the request id as
    // its game id and the undo entries are cleared.
    Result<CommandEffects, ApplyError> start_next_game() {
        if (!work_.fixture)
            return refuse(msg::no_fixture);
        auto next = work_.fixture->start_next_game(work_.game);
        if (!next)
            return refuse(next.error());
        work_.game = std::move(*next);
        work_.game_id = request_.id;
        work_.can_undo = false;
        return undo_change(UndoChange::Kind::clear);
    }

    // The fixture is checked before the game, so a session with neither gets the no-fixture
    // message.
    Result<CommandEffects, ApplyError> set_first_throw(Side side) {
        if (!work_.fixture)
            return refuse(msg::no_fixture);
        if (!work_.game)
            return refuse(msg::no_fixture_game);
        if (auto set = work_.fixture->set_first_throw(*work_.game, side); !set)
            return refuse(set.error());
        return no_undo_change();
    }

    Snapshot& work_;
    const ActionRequest& request_;
    ClientRole role_;
    bool is_controller_;
    Store& store_;
};

}  // namespace

Controller requester_of(const ActionRequest& request) {
    // The client id is kept exactly as sent; only the name is trimmed.
    return Controller{request.client_id, std::string(text::trim(request.client_name))};
}

Result<CommandEffects, ApplyError> run_command_step(Snapshot& work, const ActionRequest& request,
                                                    ClientRole role, bool is_controller,
                                                    Store& store) {
    // std::visit needs a call operator on Step for every alternative of Command::Kind, so adding a
    // kind without its operator does not compile.
    return std::visit(Step(work, request, role, is_controller, store), request.command.kind);
}

}  // namespace veltrano
