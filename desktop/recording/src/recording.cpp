#include "recording.hpp"

#include <chrono>
#include <exception>
#include <filesystem>
#include <future>
#include <mutex>
#include <utility>

#include "expected.hpp"
#include "json/writer.hpp"
#include "text.hpp"

namespace veltrano {

namespace {

// How long the folder picker waits for OBS to name its folder before it
// opens on the user's videos folder instead.
constexpr auto current_folder_deadline = std::chrono::milliseconds(500);

constexpr CommandSpec open_recording_directory_command{.name = "open_recording_directory",
                                                       .arguments = {},
                                                       .window_rule = WindowRule::none,
                                                       .runs = Runs::task,
                                                       .binary_answer = false};
constexpr CommandSpec choose_recording_directory_command{.name = "choose_recording_directory",
                                                         .arguments = {},
                                                         .window_rule = WindowRule::none,
                                                         .runs = Runs::task,
                                                         .binary_answer = false};

// The folder OBS records into, as the broadcast session in `service` reads
// it (the caller holds the Service lock and has a session). The read has its
// own deadline; the session stays in its slot either way.
Result<std::string> read_recording_folder(Runtime& runtime, Service& service) {
    try {
        return net::co_spawn(runtime.io(), service.server->recording_directory(), net::use_future)
            .get();
    } catch (const std::exception&) {
        return Error{recording_folder_not_opened_message};
    }
}

}  // namespace

Result<void> check_existing_recording_folder(std::string_view folder) {
    // Only an absolute path names one folder whatever our working directory
    // is. A NUL would end the path early at the system call, so the folder
    // tested would not be the one reported.
    std::error_code ec;
    if (!folder.starts_with('/') || folder.find('\0') != std::string_view::npos ||
        !std::filesystem::is_directory(std::filesystem::path(folder), ec)) {
        return Error{recording_folder_unavailable_message};
    }
    return {};
}

Result<void> open_recording_directory(Runtime& runtime, Service& service,
                                      const FolderOpener& open) {
    // Held to the end, so a bootstrap or an OBS connect waits for this one.
    std::lock_guard lock(service.mutex);
    if (!service.server)
        return Error{open_broadcast_first_message};

    Result<std::string> folder = read_recording_folder(runtime, service);
    if (!folder)
        return Error{std::move(folder.error())};

    if (auto checked = check_existing_recording_folder(*folder); !checked)
        return checked;
    // The path as reported, links kept: the user sees the folder under the
    // name OBS knows it by.
    if (!open(std::filesystem::path(*folder)))
        return Error{recording_folder_not_opened_message};
    return {};
}

std::optional<std::filesystem::path> current_recording_folder(Runtime& runtime, Service& service) {
    std::unique_lock lock(service.mutex, std::try_to_lock);
    if (!lock.owns_lock() || !service.server)
        return std::nullopt;
    Result<std::string> folder = Error{std::string()};
    try {
        folder = net::co_spawn(runtime.io(),
                               service.server->recording_directory_now(current_folder_deadline),
                               net::use_future)
                     .get();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!folder || !check_existing_recording_folder(*folder))
        return std::nullopt;
    return std::filesystem::path(*folder);
}

Result<std::optional<std::string>> pick_recording_folder(const FolderPicker& pick,
                                                         const std::filesystem::path& start) {
    const FolderChoice choice = pick(std::string(recording_folder_picker_title), start);
    if (std::holds_alternative<FolderPickerCancelled>(choice))
        return std::nullopt;
    if (std::holds_alternative<FolderPickerFailed>(choice))
        return Error{folder_picker_failed_message};
    if (std::holds_alternative<NonLocalFolder>(choice))
        return Error{folder_not_local_message};
    return lossy_path_text(std::get<std::filesystem::path>(choice));
}

std::string lossy_path_text(const std::filesystem::path& path) {
    std::string_view bytes = path.native();
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        if (const auto scalar = text::decode_scalar(bytes)) {
            out.append(bytes.substr(0, scalar->length));
            bytes.remove_prefix(scalar->length);
        } else {
            out.append("\xEF\xBF\xBD");
            bytes.remove_prefix(1);
        }
    }
    return out;
}

void register_recording_commands(Dispatcher& dispatcher, Runtime& runtime, Service& service,
                                 FolderPicker picker, FolderOpener opener) {
    dispatcher.register_command(
        open_recording_directory_command,
        [&runtime, &service, opener = std::move(opener)](const Arguments&, const CallingWindow&) {
            auto opened = open_recording_directory(runtime, service, opener);
            if (!opened)
                return NativeAnswer::error(opened.error());
            return NativeAnswer::json("null");
        });
    dispatcher.register_command(
        choose_recording_directory_command,
        [&runtime, &service, picker = std::move(picker)](const Arguments&, const CallingWindow&) {
            // The picker opens at once: on the folder in use when OBS can
            // name it right away, else on the user's videos folder. No lock
            // is held while the user chooses.
            const auto current = current_recording_folder(runtime, service);
            auto chosen = pick_recording_folder(picker, current.value_or(""));
            if (!chosen)
                return NativeAnswer::error(chosen.error());
            return NativeAnswer::json(json::to_json(*chosen));
        });
}

}  // namespace veltrano
