/*
 * Implements the self-update commands over one shared Updates object. check_for_update,
 * download_update and install_update each first take the exclusive operation lock, which guards
 * PendingUpdate for the whole call. They move UpdateStatus through its phases with short locked
 * edits that other threads can read meanwhile. The order is check, which stores an offered Update,
 * then download, which stores the installer bytes, then install; each step refuses when the result
 * it needs is missing. register_update_commands binds them to the dispatcher as
 * desktop-window-only commands that answer the status as JSON.
 */
#include "update_commands.hpp"

#include <array>
#include <exception>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <fmt/format.h>

#include "expected.hpp"
#include "json/writer.hpp"

namespace veltrano {

namespace {

constexpr std::chrono::seconds check_timeout{20};

// Indexed by UpdatePhase's underlying value, so the names must stay in the enum's order and count.
constexpr std::array<std::string_view, 7> phase_names{
    "idle", "checking", "current", "available", "downloading", "ready", "installing"};

// After a failed check: an earlier pending update stays available.
void fail_check(UpdateStatus& status, const PendingUpdate& pending, std::string error) {
    status.error = std::move(error);
    // A failed recheck after an earlier offer therefore shows phase available with the error,
    // while a failed first check shows idle.
    status.phase = pending.update ? UpdatePhase::available : UpdatePhase::idle;
}

NativeAnswer to_answer(const Result<UpdateStatus>& result) {
    if (!result)
        return NativeAnswer::error(result.error());
    return NativeAnswer::json(serialize_update_status(*result));
}

}  // namespace

std::string_view update_phase_name(UpdatePhase phase) {
    return phase_names[static_cast<std::size_t>(phase)];
}

std::string serialize_update_status(const UpdateStatus& status) {
    std::string out;
    json::ObjectWriter(out)
        .field("enabled", status.enabled)
        .field("current_version", status.current_version)
        .field("channel", status.channel)
        .field("phase", update_phase_name(status.phase))
        .field("version", status.version)
        .field("notes", status.notes)
        .field("downloaded", status.downloaded)
        .field("total", status.total)
        .field("error", status.error)
        .end();
    return out;
}

Updates::Updates(std::string current_version) {
    status_.current_version = std::move(current_version);
}

UpdateStatus Updates::status() const {
    std::lock_guard lock(status_mutex_);
    return status_;
}

// edit runs while status_mutex_ is held, so it must not call status() or change() itself; that
// would lock the same non-recursive mutex again.
UpdateStatus Updates::change(const std::function<void(UpdateStatus&)>& edit) {
    std::lock_guard lock(status_mutex_);
    edit(status_);
    return status_;
}

UpdateStatus Updates::set_update_phase() {
    return change([](UpdateStatus& status) {
        status.phase = UpdatePhase::installing;
        status.error.reset();
    });
}

Result<Updates::Operation> Updates::try_begin_operation() {
    // try_to_lock makes a second command fail at once instead of waiting. The lock then moves into
    // Operation, so pending_mutex_ stays held until that Operation is destroyed when the command
    // returns.
    std::unique_lock lock(pending_mutex_, std::try_to_lock);
    if (!lock.owns_lock())
        return Error{"An update operation is already running."};
    return Operation(*this, std::move(lock));
}

bool download_address_allowed(std::string_view url, std::string_view host,
                              std::string_view version) {
    const auto parsed = boost::urls::parse_absolute_uri(url);
    if (!parsed)
        return false;
    // Scheme and host compare in lower case, as a browser's parser gives them.
    boost::urls::url u(*parsed);
    u.normalize_scheme();
    u.normalize_authority();
    if (u.scheme() != "https")
        return false;
    if (u.host_type() != boost::urls::host_type::name || u.encoded_host() != host)
        return false;
    // An empty port is the default one, as is 443 written out.
    if (u.has_port() && !u.port().empty() && u.port_number() != 443)
        return false;
    if (!u.encoded_user().empty() || !u.encoded_password().empty())
        return false;
    if (u.has_query() || u.has_fragment())
        return false;
    // For version "1.2.3" the only accepted path is
    // "/releases/1.2.3/Veltrano_1.2.3_x64-setup.exe". The encoded path is compared as written, so
    // a percent-encoded spelling of it does not match.
    return u.encoded_path() == fmt::format("/releases/{0}/Veltrano_{0}_x64-setup.exe", version);
}

Result<UpdateStatus> check_for_update(Updates& updates, const UpdateEnvironment& environment) {
    auto operation = updates.try_begin_operation();
    if (!operation)
        return Error{operation.error()};
    PendingUpdate& pending = operation->pending();
    // Once installer bytes are held, a check changes nothing and answers the current status, so
    // the bytes never go out of step with pending.update.
    if (pending.bytes)
        return updates.status();

    const UpdateStatus before = updates.change([](UpdateStatus& status) {
        status.phase = UpdatePhase::checking;
        status.error.reset();
    });

    // A fresh Updater is built from the settings on every command, using the current version read
    // under the status lock.
    auto updater = update::Updater::create(environment.updater_settings, before.current_version,
                                           environment.updater);
    if (!updater) {
        return updates.change(
            [&](UpdateStatus& status) { fail_check(status, pending, updater.error()); });
    }
    // The check runs with pending_mutex_ still held, so a download or install started meanwhile is
    // refused. The stop flag lets an exiting application cut it short.
    auto found = updater->check(check_timeout, updates.transfers_stopped());
    if (!found) {
        return updates.change([&](UpdateStatus& status) {
            fail_check(status, pending,
                       fmt::format("Could not check for updates. Check your internet connection "
                                   "and try again. ({})",
                                   found.error()));
        });
    }
    // found holds no update when the feed offers none; any earlier offer is then forgotten and the
    // download fields are cleared.
    if (!*found) {
        pending.update.reset();
        return updates.change([](UpdateStatus& status) {
            status.phase = UpdatePhase::current;
            status.version.reset();
            status.notes.reset();
            status.downloaded = 0;
            status.total.reset();
        });
    }
    update::Update& offered = **found;
    // The feed's address is checked against the release host before it is stored, so download only
    // ever receives an address matching that pattern.
    if (!download_address_allowed(offered.download_url, environment.release_host,
                                  offered.version)) {
        return updates.change([&](UpdateStatus& status) {
            fail_check(status, pending, "The update feed contains an unexpected download address.");
        });
    }
    offered.download_timeout = update::default_download_timeout;
    pending.update = std::move(offered);
    return updates.change([&](UpdateStatus& status) {
        status.phase = UpdatePhase::available;
        status.version = pending.update->version;
        status.notes = pending.update->notes;
        status.downloaded = 0;
        status.total.reset();
    });
}

Result<UpdateStatus> download_update(Updates& updates, const UpdateEnvironment& environment) {
    auto operation = updates.try_begin_operation();
    if (!operation)
        return Error{operation.error()};
    PendingUpdate& pending = operation->pending();
    if (pending.bytes)
        return updates.status();
    if (!pending.update)
        return Error{"Check for an update first."};

    const UpdateStatus before = updates.change([](UpdateStatus& status) {
        status.phase = UpdatePhase::downloading;
        status.error.reset();
        status.downloaded = 0;
        status.total.reset();
    });

    // Every download failure returns the phase to available and keeps the offer, so the user can
    // try again.
    auto fail = [&](const std::string& why) {
        return updates.change([&](UpdateStatus& status) {
            status.phase = UpdatePhase::available;
            status.error = fmt::format(
                "The update could not be downloaded or verified. Nothing was installed. Try "
                "downloading again. ({})",
                why);
        });
    };
    auto updater = update::Updater::create(environment.updater_settings, before.current_version,
                                           environment.updater);
    if (!updater)
        return fail(updater.error());
    auto bytes = updater->download(
        *pending.update,
        [&](std::size_t length, std::optional<std::uint64_t> total) {
            // Each chunk adds its length under the status lock, while update_status can read the
            // progress concurrently. total is the size the server announced, or none.
            updates.change([&](UpdateStatus& status) {
                status.downloaded += length;
                status.total = total;
            });
        },
        updates.transfers_stopped());
    if (!bytes)
        return fail(bytes.error());
    // bytes is set only after the updater returned them, so phase ready is reached here only with
    // bytes held in pending.
    pending.bytes = std::move(*bytes);
    return updates.change([](UpdateStatus& status) { status.phase = UpdatePhase::ready; });
}

Result<UpdateStatus> install_update(Updates& updates, Closing& closing,
                                    const UpdateEnvironment& environment) {
    auto operation = updates.try_begin_operation();
    if (!operation)
        return Error{operation.error()};
    PendingUpdate& pending = operation->pending();
    if (!pending.bytes)
        return Error{"Download and verify the update first."};
    if (!pending.update)
        return Error{"Check for an update first."};
    // A failure of closing.try_begin is answered with its own message before any status change.
    auto closing_guard = closing.try_begin();
    if (!closing_guard)
        return Error{closing_guard.error()};

    // From here on, every failing path puts the status back to ready with an error, since the
    // downloaded bytes are still held for another try.
    const UpdateStatus before = updates.set_update_phase();
    auto back_to_ready = [&](std::optional<std::string> error) {
        return updates.change([&](UpdateStatus& status) {
            status.phase = UpdatePhase::ready;
            status.error = std::move(error);
        });
    };

    const auto stopped =
        environment.stop_managed_obs ? environment.stop_managed_obs() : Result<bool>(true);
    if (!stopped) {
        return back_to_ready(fmt::format(
            "The update is ready, but OBS could not close safely. Check its window, then "
            "try again. ({})",
            stopped.error()));
    }
    if (!*stopped)
        return back_to_ready(std::nullopt);

    auto cannot_start = [&](const std::string& why) {
        return back_to_ready(fmt::format("Could not start the installer. Try again. ({})", why));
    };
    Result<update::InstallOutcome> outcome;
    // Exceptions from building the updater or running the install become the same "Could not start
    // the installer" answer instead of escaping the command.
    try {
        auto updater = update::Updater::create(environment.updater_settings, before.current_version,
                                               environment.updater);
        if (!updater)
            return cannot_start(updater.error());
        outcome = updater->install(*pending.update, *pending.bytes);
    } catch (const std::exception& failure) {
        return cannot_start(failure.what());
    }
    if (!outcome)
        return cannot_start(outcome.error());
    // On returned, the phase goes back to ready with a request to restart Veltrano.
    if (*outcome == update::InstallOutcome::returned)
        return back_to_ready("Close and reopen Veltrano to finish updating.");
    // The process is ending; whatever reaches the page now is the last word.
    return updates.status();
}

namespace {

constexpr std::string_view not_desktop_window_message =
    "Updates are only available in the desktop window.";

// Every update command answers the desktop window only.
constexpr CommandSpec update_command(std::string_view name, Runs runs = Runs::task) {
    // Binds each update command to WindowRule::desktop_window with no arguments and a non-binary
    // answer; a call from any other window gets not_desktop_window_message.
    return {.name = name,
            .arguments = {},
            .window_rule = WindowRule::desktop_window,
            .runs = runs,
            .binary_answer = false,
            .window_refusal = not_desktop_window_message};
}

}  // namespace

void register_update_commands(Dispatcher& dispatcher, const std::shared_ptr<Updates>& updates,
                              Closing& closing, UpdateEnvironment environment) {
    // The environment is moved into one shared const copy that the three working commands capture,
    // so it lives as long as any of them.
    auto shared = std::make_shared<const UpdateEnvironment>(std::move(environment));
    // The window rule of each runs in the dispatcher before these bodies.
    dispatcher.register_command(
        update_command("update_status", Runs::inline_on_loop),
        [updates](const Arguments&, const CallingWindow&) {
            // update_status uses Runs::inline_on_loop because it only copies the status under its
            // short lock and never waits for the operation lock.
            return NativeAnswer::json(serialize_update_status(updates->status()));
        });
    dispatcher.register_command(update_command("check_for_update"),
                                [updates, shared](const Arguments&, const CallingWindow&) {
                                    return to_answer(check_for_update(*updates, *shared));
                                });
    dispatcher.register_command(update_command("download_update"),
                                [updates, shared](const Arguments&, const CallingWindow&) {
                                    return to_answer(download_update(*updates, *shared));
                                });
    dispatcher.register_command(
        update_command("install_update"),
        [updates, shared, &closing](const Arguments&, const CallingWindow&) {
            return to_answer(install_update(*updates, closing, *shared));
        });
}

}  // namespace veltrano
