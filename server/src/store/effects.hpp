#pragma once

// The command step: what each of the 26 command kinds requires and changes.
// It runs after admission, on a working copy of the live Snapshot, and writes
// nothing: it only reads what a command must read from the database (the
// newest undo entry, a saved session to restore) and hands the commit its
// instructions for the undo table and the scorer token.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "apply.hpp"
#include "commands.hpp"
#include "records.hpp"

namespace veltrano {

struct Store;

// What the commit does to the undo table.
struct UndoChange {
    enum class Kind : std::uint8_t {
        none,
        push,    // insert games[0], the live game as it was before the change
        pop,     // delete the newest entry, entry_id
        clear,   // empty the table
        refill,  // empty the table, then insert games, oldest first
    };
    Kind kind = Kind::none;
    std::vector<std::string> games;
    std::int64_t entry_id = 0;
    bool operator==(const UndoChange&) const = default;
};

// The commit's instructions from a successful step.
struct CommandEffects {
    UndoChange undo;
    std::optional<std::string> scorer_token;  // reset_pairing only
};

// The requester as the device in control: the device id as sent, its name
// trimmed of white space.
Controller requester_of(const ActionRequest& request);

// Runs the command of `request` on `work`. `is_controller` tells whether
// `work.controller` is the requesting device. `store` is only read: its
// connection for the undo entries, its saved sessions for a restore. On a
// refusal `work` may be half changed and must be dropped.
Result<CommandEffects, ApplyError> run_command_step(Snapshot& work, const ActionRequest& request,
                                                    ClientRole role, bool is_controller,
                                                    Store& store);

}  // namespace veltrano
