#pragma once

// Saving the fixture card's PDF, handed over by the page, to a file the user
// picks: the bytes are checked before any dialog opens, and the file is
// replaced as a whole or not at all.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "expected.hpp"
#include "native_commands.hpp"
#include "platform/replace_file.hpp"

namespace veltrano::fixture_card {

// The largest PDF accepted, in bytes (32 MiB, itself accepted): the command
// keeps the page's bytes up to here and one more.
inline constexpr std::size_t max_pdf_bytes = 33'554'432;

// What the page hears when the command comes from a window other than "main".
inline constexpr std::string_view not_main_window_message =
    "Export the fixture card from the desktop window.";

inline constexpr std::array<ArgumentSpec, 2> save_pdf_arguments{
    {{"filename", ArgumentKind::text}, {"pdf", ArgumentKind::byte_array, max_pdf_bytes}}};

// The command that saves the card, as the dispatcher takes it.
inline constexpr CommandSpec save_pdf_command{.name = "save_fixture_card_pdf",
                                              .arguments = save_pdf_arguments,
                                              .window_rule = WindowRule::main_window,
                                              .runs = Runs::task,
                                              .binary_answer = false,
                                              .window_refusal = not_main_window_message};

// The longest suggested name kept, in Unicode scalar values.
inline constexpr std::size_t max_default_name_length = 180;

inline constexpr std::string_view fallback_card_name = "Fixture card.pdf";

inline constexpr std::string_view pdf_too_large_message =
    "The fixture PDF is too large to save. Please try exporting again.";
inline constexpr std::string_view not_a_pdf_message =
    "The fixture PDF could not be generated. Try exporting again.";
inline constexpr std::string_view save_dialog_failed_message =
    "Could not open the PDF save dialog.";
inline constexpr std::string_view not_local_pdf_message = "Choose a local PDF file.";
inline constexpr std::string_view no_pdf_extension_message = "Choose a filename ending in .pdf.";
inline constexpr std::string_view pdf_save_failed_message =
    "Could not save the PDF. Check the folder is writable and try again.";

// Passes when `pdf` is of acceptable size and starts "%PDF-" and ends with
// "%%EOF" (nothing after it), else the message of the first failed rule.
Result<void> validate_fixture_pdf(std::span<const std::uint8_t> pdf);

// The checks made before any dialog opens, in order: the calling window, then
// the bytes. Passes when both pass, else the message to answer.
Result<void> check_fixture_card_request(std::string_view window_label,
                                        std::span<const std::uint8_t> pdf);

// The name the save dialog suggests for the page's `suggested` name (UTF-8):
// control characters and <>:"/\|?* dropped, the first 180 scalar values kept,
// used when it then ends in ".pdf" (any ASCII case), else "Fixture card.pdf".
std::string default_card_name(std::string_view suggested);

// True when the file name's extension (the text after its last dot; a name
// whose only dot is its first character has none) is "pdf" in any ASCII case.
bool has_pdf_extension(const std::filesystem::path& path);

// What the save dialog shows.
struct SaveDialogOptions {
    std::string title;
    std::string filter_name;
    std::string filter_extension;
    std::string default_name;
};

// What the user picked: nothing, a location that is no local file, or a
// path; or the dialog could not be shown at all.
struct DialogCancelled {};
struct NonLocalChoice {};
struct DialogFailed {};
using SaveChoice =
    std::variant<DialogCancelled, NonLocalChoice, DialogFailed, std::filesystem::path>;

// Shows a modal save dialog and waits for the user's choice. The desktop
// passes the native one; tests pass their own.
using SaveDialog = std::function<SaveChoice(const SaveDialogOptions&)>;

// Asks for a target with `dialog` and writes `pdf` there through a new
// temporary file beside it. True when written, false when the user cancelled,
// else the message to answer. `fault` is the replacement's test seam.
Result<bool> write_fixture_card(const SaveDialog& dialog, std::string_view suggested,
                                std::span<const std::uint8_t> pdf,
                                const platform::ReplaceFault& fault = {});

}  // namespace veltrano::fixture_card
