// The application's native commands as the shell wires them: every
// subsystem registers its own into one dispatcher, and together they are the
// list the page calls, each with its argument, window and answer rules.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "bootstrap.hpp"
#include "fixture_card_command.hpp"
#include "managed_obs.hpp"
#include "managed_states.hpp"
#include "native_commands.hpp"
#include "preview.hpp"
#include "recording.hpp"
#include "update_commands.hpp"

namespace veltrano {
namespace {

// Registers every subsystem's commands into one dispatcher, then checks the table's order, names,
// lengths, lookups, window rules and argument specs.
TEST(CommandWiring, TheSubsystemsRegisterTheWholeListByLength) {
    Runtime runtime;
    Service service;
    ManagedObsLock launcher;
    Closing closing;
    // The runner calls each piece of work at once on the calling thread.
    Dispatcher dispatcher([](const std::function<void()>& work) { work(); });
    // Registering runs no body: the stand-ins are never called.
    dispatcher.register_command(bootstrap_command, [](const Arguments&, const CallingWindow&) {
        return NativeAnswer::json("null");
    });
    // Empty braces give each register function default-constructed options; only what gets
    // registered matters here.
    register_recording_commands(dispatcher, runtime, service, {}, {});
    register_fixture_card_commands(dispatcher, {});
    register_managed_obs_commands(dispatcher, {launcher, closing, service, runtime}, {});
    register_preview_commands(dispatcher, std::make_shared<PreviewState>(PreviewRuntime{}),
                              std::make_shared<const PreviewServices>());
    register_update_commands(dispatcher, std::make_shared<Updates>("1.0.0"), closing, {});

    // Entries are ordered by name length, and the two 18-character names are in alphabetical order
    // (live_preview_frame before start_live_preview); the number is that length.
    const std::vector<std::pair<std::string_view, std::size_t>> expected = {
        {"bootstrap", 9},
        {"update_status", 13},
        {"install_update", 14},
        {"download_update", 15},
        {"check_for_update", 16},
        {"stop_live_preview", 17},
        {"live_preview_frame", 18},
        {"start_live_preview", 18},
        {"connect_managed_obs", 19},
        {"install_live_preview", 20},
        {"save_fixture_card_pdf", 21},
        {"open_recording_directory", 24},
        {"choose_recording_directory", 26},
    };
    const auto table = dispatcher.commands();
    // The sizes are checked first, so the indexed loop cannot read past either vector.
    ASSERT_EQ(table.size(), expected.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].name, expected[i].first);
        EXPECT_EQ(table[i].name.size(), expected[i].second);
        EXPECT_EQ(dispatcher.find_command(expected[i].first)->name, expected[i].first);
    }
    // update_status must run inline on the loop, and live_preview_frame answers with binary data.
    EXPECT_EQ(dispatcher.find_command("update_status")->runs, Runs::inline_on_loop);
    EXPECT_TRUE(dispatcher.find_command("live_preview_frame")->binary_answer);
    // Lookup is exact and case-sensitive: another case, a surrounding space, a prefix, an empty
    // name or a plugin key all find nothing.
    for (const char* name : {"Bootstrap", "bootstrap ", " bootstrap", "bootstra", "", "plugin:x|y"})
        EXPECT_EQ(dispatcher.find_command(name), nullptr) << '"' << name << '"';

    // Each command's own rules, as the page meets them.
    EXPECT_EQ(dispatcher.find_command("bootstrap")->error_form, ErrorForm::user_error);
    for (const CommandSpec& command : table) {
        // Any name containing "update" matches, here the four update commands, and each must be
        // limited to the desktop window.
        const bool update = command.name.find("update") != std::string_view::npos;
        if (update) {
            EXPECT_EQ(command.window_rule, WindowRule::desktop_window) << command.name;
            // A call from window main at path /phone is still refused, so the rule depends on more
            // than the label.
            EXPECT_EQ(check_window_rule(command, {"main", "/phone"}),
                      Result<void>(Error{"Updates are only available in the desktop window."}))
                << command.name;
        } else if (command.name == "save_fixture_card_pdf") {
            // The fixture card refuses the preview window but accepts main at /fixtures.
            EXPECT_EQ(check_window_rule(command, {"preview", "/"}),
                      Result<void>(Error{"Export the fixture card from the desktop window."}));
            EXPECT_TRUE(check_window_rule(command, {"main", "/fixtures"}));
        } else {
            EXPECT_EQ(command.window_rule, WindowRule::none) << command.name;
        }
    }
    // Collects a command's argument names and kinds in declared order; it dereferences
    // find_command, so the name must be registered.
    const auto arguments_of = [&](std::string_view name) {
        std::vector<std::pair<std::string_view, ArgumentKind>> out;
        for (const ArgumentSpec& argument : dispatcher.find_command(name)->arguments)
            out.emplace_back(argument.name, argument.kind);
        return out;
    };
    using Kinds = std::vector<std::pair<std::string_view, ArgumentKind>>;
    EXPECT_EQ(arguments_of("stop_live_preview"), (Kinds{{"id", ArgumentKind::text}}));
    EXPECT_EQ(arguments_of("live_preview_frame"), (Kinds{{"id", ArgumentKind::text}}));
    EXPECT_EQ(arguments_of("save_fixture_card_pdf"),
              (Kinds{{"filename", ArgumentKind::text}, {"pdf", ArgumentKind::byte_array}}));
    // The pdf byte array is capped at 33,554,432 items, which is 32 MiB.
    EXPECT_EQ(dispatcher.find_command("save_fixture_card_pdf")->arguments[1].max_items,
              33'554'432u);
    EXPECT_TRUE(arguments_of("connect_managed_obs").empty());
}

}  // namespace
}  // namespace veltrano
