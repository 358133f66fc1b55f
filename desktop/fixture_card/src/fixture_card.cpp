/*
 * Checks a PDF handed over by the page and saves it to a file the user picks.
 * check_fixture_card_request applies the command's window rule and then validate_fixture_pdf, so
 * every refusal happens before any dialog opens. write_fixture_card suggests a name built by
 * default_card_name, turns each non-path dialog choice into a result, requires a .pdf extension on
 * the chosen path, and hands the bytes to platform::replace_file under a fresh temporary name.
 */
#include "fixture_card.hpp"

#include <algorithm>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "expected.hpp"

namespace veltrano::fixture_card {
namespace {

constexpr std::string_view pdf_header = "%PDF-";
constexpr std::string_view pdf_trailer = "%%EOF";

// Bytes of the form 10xxxxxx continue a UTF-8 character; any other byte starts a new one.
bool is_continuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// A control character (U+0000-U+001F, U+007F-U+009F) or one of the nine
// characters file names cannot hold on every system; `c` is one whole
// character's UTF-8 bytes.
bool is_dropped(std::string_view c) {
    if (c.size() == 1) {
        const auto b = static_cast<unsigned char>(c[0]);
        return b < 0x20 || b == 0x7F ||
               std::string_view(R"(<>:"/\|?*)").find(c[0]) != std::string_view::npos;
    }
    // U+0080-U+009F are C2 80 to C2 9F.
    return c.size() == 2 && static_cast<unsigned char>(c[0]) == 0xC2 &&
           static_cast<unsigned char>(c[1]) <= 0x9F;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        return lower(x) == lower(y);
    });
}

// std::ranges::equal also requires equal lengths, so a span of a different size than the text
// never matches.
bool matches(std::span<const std::uint8_t> bytes, std::string_view text) {
    return std::ranges::equal(
        bytes, text, [](std::uint8_t b, char c) { return b == static_cast<unsigned char>(c); });
}

// A random UUID gives each save its own temporary name, for example .veltrano-card-<uuid>.tmp, so
// two saves into one folder are unlikely to pick the same file.
std::string temporary_name() {
    boost::uuids::random_generator generate;
    return ".veltrano-card-" + boost::uuids::to_string(generate()) + ".tmp";
}

}  // namespace

Result<void> validate_fixture_pdf(std::span<const std::uint8_t> pdf) {
    // Size is checked first, so an oversized buffer gets the size message even when its markers
    // are also wrong.
    if (pdf.size() > max_pdf_bytes)
        return Error{pdf_too_large_message};
    // The length check must come first because first() and last() need at least five bytes. Since
    // both markers are five bytes long, it covers both. A buffer ending in "%%EOF\n" fails the
    // trailer test.
    if (pdf.size() < pdf_header.size() || !matches(pdf.first(pdf_header.size()), pdf_header) ||
        !matches(pdf.last(pdf_trailer.size()), pdf_trailer)) {
        return Error{not_a_pdf_message};
    }
    return {};
}

Result<void> check_fixture_card_request(std::string_view window_label,
                                        std::span<const std::uint8_t> pdf) {
    // The command's own window rule, so the card and the dispatcher agree.
    if (auto allowed = check_window_rule(save_pdf_command, {std::string(window_label), {}});
        !allowed) {
        return allowed;
    }
    return validate_fixture_pdf(pdf);
}

std::string default_card_name(std::string_view suggested) {
    std::string name;
    std::size_t kept = 0;
    // The loop stops after max_default_name_length kept characters. Dropped characters don't count
    // toward the limit.
    for (std::size_t i = 0; i < suggested.size() && kept < max_default_name_length;) {
        // One character: its lead byte and the continuation bytes after it.
        std::size_t end = i + 1;
        // A character is a lead byte plus at most three continuation bytes. A stray continuation
        // byte at i is taken as a one-byte chunk of its own.
        while (end < suggested.size() && end - i < 4 &&
               is_continuation(static_cast<unsigned char>(suggested[end]))) {
            ++end;
        }
        const std::string_view c = suggested.substr(i, end - i);
        if (!is_dropped(c)) {
            name += c;
            ++kept;
        }
        i = end;
    }
    // For example, "Round 1/2.pdf" loses its slash and becomes "Round 12.pdf", which is kept.
    // "notes.txt", an empty name, or a long name whose ".pdf" was cut off by the limit gives
    // fallback_card_name.
    if (name.size() >= 4 &&
        equals_ignoring_ascii_case(std::string_view(name).substr(name.size() - 4), ".pdf")) {
        return name;
    }
    return std::string(fallback_card_name);
}

bool has_pdf_extension(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    const std::size_t dot = name.rfind('.');
    // A name with no dot fails here, and so does ".pdf", whose only dot is its first character.
    if (dot == std::string::npos || dot == 0)
        return false;
    return equals_ignoring_ascii_case(std::string_view(name).substr(dot + 1), "pdf");
}

Result<bool> write_fixture_card(const SaveDialog& dialog, std::string_view suggested,
                                std::span<const std::uint8_t> pdf,
                                const platform::ReplaceFault& fault) {
    // The filter and default name only suggest a choice, so the path that comes back is checked
    // again below.
    const SaveChoice choice = dialog(SaveDialogOptions{
        .title = "Export fixture card",
        .filter_name = "PDF document",
        .filter_extension = "pdf",
        .default_name = default_card_name(suggested),
    });
    if (std::holds_alternative<DialogCancelled>(choice))
        return false;
    if (std::holds_alternative<NonLocalChoice>(choice))
        return Error{not_local_pdf_message};
    if (std::holds_alternative<DialogFailed>(choice))
        return Error{save_dialog_failed_message};
    // Every other alternative has already returned, so this get cannot throw.
    const auto& target = std::get<std::filesystem::path>(choice);
    if (!has_pdf_extension(target))
        return Error{no_pdf_extension_message};

    // The system's reason stays here: the user gets one sentence that says what to do.
    if (!platform::replace_file(target, temporary_name(), std::as_bytes(pdf), fault)) {
        return Error{pdf_save_failed_message};
    }
    return true;
}

}  // namespace veltrano::fixture_card
