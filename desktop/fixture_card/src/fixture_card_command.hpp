#pragma once

// The desktop window's command that saves the fixture card's PDF: the checks
// run before any dialog opens, then the save dialog and the safe write. It
// registers itself with the dispatcher like every other subsystem's command.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "expected.hpp"
#include "fixture_card.hpp"
#include "native_commands.hpp"

namespace veltrano {

// True when saved, false when the user cancelled, else the message for the
// page. A dialog that cannot be shown, or a save that ends abnormally,
// answers "Could not open the PDF save dialog.".
Result<bool> save_fixture_card_pdf(std::string_view window_label, std::string_view filename,
                                   std::span<const std::uint8_t> pdf,
                                   const fixture_card::SaveDialog& dialog);

// Registers save_fixture_card_pdf, which asks for the target with `dialog`.
void register_fixture_card_commands(Dispatcher& dispatcher, fixture_card::SaveDialog dialog);

}  // namespace veltrano
