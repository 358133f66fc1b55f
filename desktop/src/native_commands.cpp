/*
 * Keeps the thirteen native commands in one constant table and turns each call into exactly one
 * answer. find_native_command looks names up in that table, and register_command attaches bodies
 * only to names found there. invoke_handler builds one closure that reads the JSON arguments
 * against the command's specs, checks the calling window's rule, then runs the body, answering
 * through the responder on every path. The closure runs inline or is handed to spawn_, as the
 * table entry says.
 */
#include "native_commands.hpp"

#include <array>

#include <fmt/format.h>

#include "json/document.hpp"
#include "json/writer.hpp"

namespace veltrano {

namespace {

constexpr std::array<ArgumentSpec, 1> id_argument{{{"id", ArgumentKind::text}}};
constexpr std::array<ArgumentSpec, 2> pdf_arguments{
    {{"filename", ArgumentKind::text}, {"pdf", ArgumentKind::byte_array}}};

// Entries must stay ordered by name length (equal lengths in any order), which the static_assert
// checks at compile time; the last field is true only for live_preview_frame.
constexpr std::array<CommandSpec, 13> command_table{{
    {"bootstrap", {}, WindowRule::none, Runs::task, false},
    {"update_status", {}, WindowRule::desktop_window, Runs::inline_on_loop, false},
    {"install_update", {}, WindowRule::desktop_window, Runs::task, false},
    {"download_update", {}, WindowRule::desktop_window, Runs::task, false},
    {"check_for_update", {}, WindowRule::desktop_window, Runs::task, false},
    {"stop_live_preview", id_argument, WindowRule::none, Runs::task, false},
    {"start_live_preview", {}, WindowRule::none, Runs::task, false},
    {"live_preview_frame", id_argument, WindowRule::none, Runs::task, true},
    {"connect_managed_obs", {}, WindowRule::none, Runs::task, false},
    {"install_live_preview", {}, WindowRule::none, Runs::task, false},
    {"save_fixture_card_pdf", pdf_arguments, WindowRule::main_window, Runs::task, false},
    {"open_recording_directory", {}, WindowRule::none, Runs::task, false},
    {"choose_recording_directory", {}, WindowRule::none, Runs::task, false},
}};

// Fails on any neighbour pair whose first name is longer, e.g. "update_status" (13) before
// "bootstrap" (9).
consteval bool ordered_by_length() {
    for (std::size_t i = 1; i < command_table.size(); ++i) {
        if (command_table[i - 1].name.size() > command_table[i].name.size())
            return false;
    }
    return true;
}
static_assert(ordered_by_length(), "the dispatcher tells commands apart by length first");

std::string invalid(std::string_view command, std::string_view argument, std::string_view what) {
    return fmt::format("Command {} needs the argument {} as {}.", command, argument, what);
}

}  // namespace

std::span<const CommandSpec> native_commands() {
    return command_table;
}

// Comparing sizes first skips the byte comparison for most entries; an empty name matches nothing,
// since every entry has a name.
const CommandSpec* find_native_command(std::string_view name) {
    for (const CommandSpec& command : command_table) {
        if (command.name.size() == name.size() && command.name == name)
            return &command;
    }
    return nullptr;
}

// Only for a name the command lists as text, after read_arguments succeeded; std::get throws
// bad_variant_access when the value holds bytes.
const std::string& Arguments::text(std::string_view name) const {
    return std::get<std::string>(values.find(name)->second);
}

const std::vector<std::uint8_t>& Arguments::bytes(std::string_view name) const {
    return std::get<std::vector<std::uint8_t>>(values.find(name)->second);
}

std::expected<Arguments, std::string> read_arguments(const CommandSpec& command,
                                                     std::string_view json_text) {
    Arguments out;
    // An empty payload reads as an empty object: commands without arguments then succeed, others
    // fail as missing an argument.
    if (json_text.empty())
        json_text = "{}";
    auto document = json::parse(json_text);
    if (!document || document->size() == 0 || document->at(0).kind != json::Tok::object)
        return std::unexpected(
            fmt::format("Command {} needs its arguments as a JSON object.", command.name));
    const json::Document& doc = *document;
    // A container token's `a` is used as the index of its end token, so the root's members lie
    // between index 1 and `end`.
    const std::size_t end = doc.at(0).a;
    // Each spec rescans every top-level member; keys inside nested values are never matched
    // because containers are skipped whole. Zero can mark "not found" since a value's index is
    // always at least 2.
    for (const ArgumentSpec& spec : command.arguments) {
        std::size_t found = 0;
        // Walk the top-level members: key, then the value (containers skip
        // to their end token).
        for (std::size_t i = 1; i < end;) {
            const json::Token& key = doc.at(i);
            const std::size_t value = i + 1;
            const json::Token& v = doc.at(value);
            const std::size_t next =
                (v.kind == json::Tok::object || v.kind == json::Tok::array) ? v.a + 1 : value + 1;
            if (doc.text(key) == spec.name) {
                // {"id":"a","id":"b"} fails here rather than keeping either value.
                if (found != 0)
                    return std::unexpected(fmt::format("Command {} got the argument {} twice.",
                                                       command.name, spec.name));
                found = value;
            }
            i = next;
        }
        if (found == 0)
            return std::unexpected(
                fmt::format("Command {} is missing the argument {}.", command.name, spec.name));
        const json::Token& v = doc.at(found);
        if (spec.kind == ArgumentKind::text) {
            if (v.kind != json::Tok::string)
                return std::unexpected(invalid(command.name, spec.name, "a text"));
            out.values.emplace(std::string(spec.name), std::string(doc.text(v)));
            continue;
        }
        // Byte arrays must be JSON arrays; a string of bytes is refused.
        if (v.kind != json::Tok::array)
            return std::unexpected(
                invalid(command.name, spec.name, "an array of integers from 0 to 255"));
        std::vector<std::uint8_t> bytes;
        bytes.reserve(v.b);
        // Each element must be an unsigned integer up to 255: [0,255] gives two bytes, while [256]
        // or ["1"] fails the whole call.
        for (std::size_t i = found + 1; i < v.a; ++i) {
            const json::Token& item = doc.at(i);
            if (item.kind != json::Tok::uint || item.u > 255)
                return std::unexpected(
                    invalid(command.name, spec.name, "an array of integers from 0 to 255"));
            bytes.push_back(static_cast<std::uint8_t>(item.u));
        }
        out.values.emplace(std::string(spec.name), std::move(bytes));
    }
    return out;
}

std::optional<std::string> window_rule_error(WindowRule rule, const CallingWindow& window) {
    switch (rule) {
        case WindowRule::none:
            return std::nullopt;
        case WindowRule::desktop_window:
            // A "main" window showing "/settings" is refused; both label and path must match.
            if (window.label == "main" && window.url_path == "/")
                return std::nullopt;
            return std::string("Updates are only available in the desktop window.");
        case WindowRule::main_window:
            if (window.label == "main")
                return std::nullopt;
            return std::string("Export the fixture card from the desktop window.");
    }
    // Reached only for a value outside the three named rules, which then imposes no restriction.
    return std::nullopt;
}

NativeAnswer NativeAnswer::error(std::string_view sentence) {
    return error_json(json::to_json(sentence));
}

void Dispatcher::register_command(std::string_view name, Body body) {
    // Names outside the table are ignored; registering a name again replaces its body.
    if (find_native_command(name) != nullptr)
        bodies_[std::string(name)] = std::move(body);
}

bool Dispatcher::invoke_handler(std::string_view name, std::string arguments_json,
                                CallingWindow window, Responder respond) const {
    const CommandSpec* command = find_native_command(name);
    if (command == nullptr)
        return false;
    // A listed command without a body is treated like an unknown name.
    const auto body = bodies_.find(command->name);
    if (body == bodies_.end())
        return false;
    // The body is copied into the closure, so a spawned task keeps its own copy however bodies_
    // changes later.
    auto run = [command, body = body->second, arguments_json = std::move(arguments_json),
                window = std::move(window), respond = std::move(respond)] {
        // The arguments are read before anything else, the window rule is
        // the first step of the body.
        auto arguments = read_arguments(*command, arguments_json);
        if (!arguments) {
            respond(NativeAnswer::error(arguments.error()));
            return;
        }
        if (auto refused = window_rule_error(command->window_rule, window)) {
            respond(NativeAnswer::error(*refused));
            return;
        }
        respond(body(*arguments, window));
    };
    // Only update_status runs inline, answering before invoke_handler returns; task commands get
    // true back before any answer exists.
    if (command->runs == Runs::inline_on_loop)
        run();
    else
        spawn_(std::move(run));
    return true;
}

}  // namespace veltrano
