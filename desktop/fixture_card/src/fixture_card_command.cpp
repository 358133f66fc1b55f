/*
 * Wires the fixture-card save into the dispatcher. The registered handler reads the filename and
 * pdf arguments and runs the request checks, then the dialog and the write. It answers the page
 * with JSON true or false, or with an error message.
 */
#include "fixture_card_command.hpp"

#include <exception>
#include <utility>

#include "expected.hpp"
#include "json/writer.hpp"

namespace veltrano {

Result<bool> save_fixture_card_pdf(std::string_view window_label, std::string_view filename,
                                   std::span<const std::uint8_t> pdf,
                                   const fixture_card::SaveDialog& dialog) {
    // Refusals return here, before the dialog is touched.
    if (auto checked = fixture_card::check_fixture_card_request(window_label, pdf); !checked)
        return Error{std::move(checked.error())};
    try {
        // An exception thrown by the dialog or the write is caught below and reported as the
        // dialog-failure message.
        return fixture_card::write_fixture_card(dialog, filename, pdf);
    } catch (const std::exception&) {
        // Whatever broke, the target was replaced whole or not at all.
        return Error{fixture_card::save_dialog_failed_message};
    }
}

void register_fixture_card_commands(Dispatcher& dispatcher, fixture_card::SaveDialog dialog) {
    dispatcher.register_command(
        fixture_card::save_pdf_command,
        [dialog = std::move(dialog)](const Arguments& arguments, const CallingWindow& window) {
            auto saved = save_fixture_card_pdf(window.label, arguments.text("filename"),
                                               arguments.bytes("pdf"), dialog);
            if (!saved)
                return NativeAnswer::error(saved.error());
            // A cancelled save answers JSON false, and a written one answers true.
            return NativeAnswer::json(json::to_json(*saved));
        });
}

}  // namespace veltrano
