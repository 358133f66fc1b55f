/*
 * Wires three native commands to the dialog seam. The ShellDialogs are moved into one shared,
 * immutable copy that each handler captures by value, so the callbacks live as long as any handler
 * does; runtime and service are captured by reference. Each handler turns a failed result into an
 * error answer. On success the folder opener answers JSON null, and the other two answer the
 * chosen folder or the save result as JSON.
 */
#include "dialog_commands.hpp"

#include <memory>

#include "fixture_card_command.hpp"
#include "json/writer.hpp"

namespace veltrano {

namespace {

// Both specs take no arguments, apply no window rule, run as tasks and give non-binary answers.
// Unlike the bootstrap command, they set no error form.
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

}  // namespace

void register_dialog_commands(Dispatcher& dispatcher, Runtime& runtime, Service& service,
                              ShellDialogs dialogs) {
    auto shared = std::make_shared<const ShellDialogs>(std::move(dialogs));
    dispatcher.register_command(
        open_recording_directory_command,
        [&runtime, &service, shared](const Arguments&, const CallingWindow&) {
            auto opened = open_recording_directory(runtime, service, shared->open_folder);
            if (!opened)
                return NativeAnswer::error(opened.error());
            return NativeAnswer::json("null");
        });
    dispatcher.register_command(
        choose_recording_directory_command,
        [&runtime, &service, shared](const Arguments&, const CallingWindow&) {
            // The picker opens at once: on the folder in use when OBS can
            // name it right away, else on the user's videos folder. No lock
            // is held while the user chooses.
            const auto current = current_recording_folder(runtime, service);
            // An empty string is passed when no current folder is known; the native picker then
            // opens on the user's videos folder.
            auto chosen = pick_recording_folder(shared->choose_folder, current.value_or(""));
            if (!chosen)
                return NativeAnswer::error(chosen.error());
            return NativeAnswer::json(json::to_json(*chosen));
        });
    dispatcher.register_command(fixture_card::save_pdf_command,
                                [shared](const Arguments& arguments, const CallingWindow& window) {
                                    // The calling window's label, the page's "filename" text and
                                    // its "pdf" bytes go to the save routine together with the
                                    // injected save dialog.
                                    auto saved = save_fixture_card_pdf(
                                        window.label, arguments.text("filename"),
                                        arguments.bytes("pdf"), shared->save_file);
                                    if (!saved)
                                        return NativeAnswer::error(saved.error());
                                    return NativeAnswer::json(json::to_json(*saved));
                                });
}

}  // namespace veltrano
