/*
 * Tests the native command layer. The table holds thirteen names ordered by length, and lookup by
 * name matches only exact names. read_arguments checks argument types and gives fixed error texts.
 * Window rules check the caller's label and path. In the Dispatcher, commands without a registered
 * body are refused, task commands go to a spawner and answer later, inline commands answer at
 * once, and window or argument errors are answered without running the body.
 */
#include "native_commands.hpp"

#include <gtest/gtest.h>

namespace veltrano {
namespace {

TEST(NativeCommands, TableIsTheThirteenByLength) {
    // Names are sorted by length; the two of length 18 keep this order, so the check covers the
    // order between equal lengths too.
    const std::pair<const char*, std::size_t> expected[] = {
        {"bootstrap", 9},
        {"update_status", 13},
        {"install_update", 14},
        {"download_update", 15},
        {"check_for_update", 16},
        {"stop_live_preview", 17},
        {"start_live_preview", 18},
        {"live_preview_frame", 18},
        {"connect_managed_obs", 19},
        {"install_live_preview", 20},
        {"save_fixture_card_pdf", 21},
        {"open_recording_directory", 24},
        {"choose_recording_directory", 26},
    };
    const auto table = native_commands();
    ASSERT_EQ(table.size(), std::size(expected));
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].name, expected[i].first);
        EXPECT_EQ(table[i].name.size(), expected[i].second);
        // Address equality means lookup returns a pointer into the very entries native_commands()
        // exposes, not into a copy.
        EXPECT_EQ(find_native_command(expected[i].first), &table[i]);
    }
    EXPECT_EQ(find_native_command("update_status")->runs, Runs::inline_on_loop);
    EXPECT_TRUE(find_native_command("live_preview_frame")->binary_answer);
    // Lookup is exact: a different case, added spaces, a prefix, the empty name and a plugin-style
    // name all find nothing.
    for (const char* name : {"Bootstrap", "bootstrap ", " bootstrap", "bootstra", "", "plugin:x|y"})
        EXPECT_EQ(find_native_command(name), nullptr) << '"' << name << '"';
}

struct ArgumentCase {
    const char* command;
    const char* json;
    const char* error;  // null: accepted
};

class ReadArguments : public testing::TestWithParam<ArgumentCase> {};

TEST_P(ReadArguments, RefusesWrongTypesBeforeTheBody) {
    const ArgumentCase& c = GetParam();
    // The command must be in the table, since the lookup result is dereferenced.
    const auto arguments = read_arguments(*find_native_command(c.command), c.json);
    if (c.error == nullptr) {
        EXPECT_TRUE(arguments.has_value()) << c.json << ": " << arguments.error();
    } else {
        ASSERT_FALSE(arguments.has_value()) << c.json;
        EXPECT_EQ(arguments.error(), c.error) << c.json;
    }
}

// One text covers every malformed pdf: a string, an element out of 0..255, a negative or
// fractional number, a nested array, a string element, or null.
constexpr const char* bad_pdf =
    "Command save_fixture_card_pdf needs the argument pdf as an array of integers from 0 to 255.";

// Extra keys and an empty pdf array are accepted. A repeated key is refused even when both values
// are texts. A key inside a nested object does not count as present. Empty input counts as no
// arguments, while an array or unparsable JSON is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadArguments,
    testing::Values(
        ArgumentCase{"save_fixture_card_pdf", R"({"filename":"a.pdf","pdf":[37,80,0,255]})",
                     nullptr},
        ArgumentCase{"save_fixture_card_pdf", R"({"filename":"a.pdf","pdf":[],"extra":1})",
                     nullptr},
        ArgumentCase{"save_fixture_card_pdf", R"({"filename":"a.pdf","pdf":"JVBERi0="})", bad_pdf},
        ArgumentCase{"save_fixture_card_pdf", R"({"filename":"a.pdf","pdf":[1,256]})", bad_pdf},
        ArgumentCase{"save_fixture_card_pdf", R"({"filename":"a.pdf","pdf":[-1]})", bad_pdf},
        ArgumentCase{"save_fixture_card_pdf", R"({"filename":"a.pdf","pdf":[1.5]})", bad_pdf},
        ArgumentCase{"save_fixture_card_pdf", R"({"filename":"a.pdf","pdf":[[1]]})", bad_pdf},
        ArgumentCase{"save_fixture_card_pdf", R"({"filename":"a.pdf","pdf":["1"]})", bad_pdf},
        ArgumentCase{"save_fixture_card_pdf", R"({"filename":"a.pdf","pdf":null})", bad_pdf},
        ArgumentCase{"save_fixture_card_pdf", R"({"pdf":[1]})",
                     "Command save_fixture_card_pdf is missing the argument filename."},
        ArgumentCase{"save_fixture_card_pdf", R"({"filename":7,"pdf":[1]})",
                     "Command save_fixture_card_pdf needs the argument filename as a text."},
        ArgumentCase{"save_fixture_card_pdf", R"({"filename":"a","filename":"b","pdf":[1]})",
                     "Command save_fixture_card_pdf got the argument filename twice."},
        ArgumentCase{"stop_live_preview", R"({"id":"p1"})", nullptr},
        ArgumentCase{"stop_live_preview", R"({"id":{"x":1},"other":[1,2]})",
                     "Command stop_live_preview needs the argument id as a text."},
        ArgumentCase{"stop_live_preview", R"({"nested":{"id":"x"}})",
                     "Command stop_live_preview is missing the argument id."},
        ArgumentCase{"bootstrap", "", nullptr}, ArgumentCase{"bootstrap", "{}", nullptr},
        ArgumentCase{"bootstrap", "[]", "Command bootstrap needs its arguments as a JSON object."},
        ArgumentCase{"bootstrap", "{", "Command bootstrap needs its arguments as a JSON object."}));

TEST(ReadArguments, KeepsTheValues) {
    // The text keeps its non-ASCII quotes, and the array becomes bytes with 255 kept as 255.
    const auto arguments = read_arguments(*find_native_command("save_fixture_card_pdf"),
                                          R"({"pdf":[0,128,255],"filename":"Fixture “A”.pdf"})");
    ASSERT_TRUE(arguments.has_value());
    EXPECT_EQ(arguments->text("filename"), "Fixture “A”.pdf");
    EXPECT_EQ(arguments->bytes("pdf"), (std::vector<std::uint8_t>{0, 128, 255}));
}

TEST(WindowRules, CheckLabelAndPath) {
    // desktop_window needs both label "main" and path "/"; main_window checks only the label, so
    // "/phone" passes; none accepts any caller. The two rules give different messages.
    const struct {
        WindowRule rule;
        CallingWindow window;
        const char* error;
    } cases[] = {
        {WindowRule::none, {"other", "/x"}, nullptr},
        {WindowRule::desktop_window, {"main", "/"}, nullptr},
        {WindowRule::desktop_window,
         {"main", "/phone"},
         "Updates are only available in the desktop window."},
        {WindowRule::desktop_window,
         {"other", "/"},
         "Updates are only available in the desktop window."},
        {WindowRule::main_window, {"main", "/phone"}, nullptr},
        {WindowRule::main_window, {"", "/"}, "Export the fixture card from the desktop window."},
    };
    for (const auto& c : cases) {
        const auto error = window_rule_error(c.rule, c.window);
        EXPECT_EQ(error.has_value(), c.error != nullptr) << c.window.label << c.window.url_path;
        // Texts are compared only when both sides have one; a mismatch in presence is already
        // reported above.
        if (error && c.error) {
            EXPECT_EQ(*error, c.error);
        }
    }
}

// Tasks run when the test says so, to show that the dispatcher does not wait.
struct DispatchFixture : testing::Test {
    // Spawned work is only stored, so each test decides when a task runs and can check what
    // happened before it ran.
    std::vector<std::function<void()>> spawned;
    Dispatcher dispatcher{
        [this](std::function<void()> work) { spawned.push_back(std::move(work)); }};
    std::vector<NativeAnswer> answers;
    // Each responder appends its answer here, so answers keeps the order in which they arrived.
    Responder respond() {
        return [this](NativeAnswer a) { answers.push_back(std::move(a)); };
    }
};

TEST_F(DispatchFixture, UnknownAndUnregisteredNamesAreNotTaken) {
    dispatcher.register_command("bootstrap", [](const Arguments&, const CallingWindow&) {
        return NativeAnswer::json("1");
    });
    // A wrong case and a trailing space are unknown names; update_status is known but has no body
    // here, and it is refused the same way. None of them spawns a task or answers.
    EXPECT_FALSE(dispatcher.invoke_handler("Bootstrap", "{}", {"main", "/"}, respond()));
    EXPECT_FALSE(dispatcher.invoke_handler("bootstrap ", "{}", {"main", "/"}, respond()));
    EXPECT_FALSE(dispatcher.invoke_handler("update_status", "{}", {"main", "/"}, respond()));
    EXPECT_TRUE(spawned.empty());
    EXPECT_TRUE(answers.empty());
}

TEST_F(DispatchFixture, TasksAnswerLaterAndInlineCommandsAtOnce) {
    int body_runs = 0;
    dispatcher.register_command("bootstrap", [&](const Arguments&, const CallingWindow&) {
        ++body_runs;
        return NativeAnswer::json("\"started\"");
    });
    dispatcher.register_command("update_status", [&](const Arguments&, const CallingWindow&) {
        return NativeAnswer::json("{}");
    });
    // True means the dispatcher took the call; the body waits until the stored task runs.
    EXPECT_TRUE(dispatcher.invoke_handler("bootstrap", "{}", {"main", "/"}, respond()));
    EXPECT_EQ(body_runs, 0);
    ASSERT_EQ(spawned.size(), 1u);
    spawned.front()();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].body, "\"started\"");

    // This body would answer "{}", but the window rule refuses the "/phone" path first; the answer
    // comes at once, with no task.
    EXPECT_TRUE(dispatcher.invoke_handler("update_status", "{}", {"main", "/phone"}, respond()));
    ASSERT_EQ(answers.size(), 2u);  // inline: no task
    EXPECT_EQ(spawned.size(), 1u);
    EXPECT_FALSE(answers[1].ok);
    // The refusal is sent as not ok, with the message as a JSON string.
    EXPECT_EQ(answers[1].body, "\"Updates are only available in the desktop window.\"");
}

TEST_F(DispatchFixture, MalformedArgumentsNeverReachTheBody) {
    bool ran = false;
    dispatcher.register_command("save_fixture_card_pdf",
                                [&](const Arguments&, const CallingWindow&) {
                                    ran = true;
                                    return NativeAnswer::json("true");
                                });
    // The call is taken even though 300 is out of range: the arguments are checked inside the
    // task, not before it is spawned.
    ASSERT_TRUE(dispatcher.invoke_handler(
        "save_fixture_card_pdf", R"({"filename":"a.pdf","pdf":[300]})", {"main", "/"}, respond()));
    // at(0) throws if nothing was spawned, rather than reading past the end.
    spawned.at(0)();
    EXPECT_FALSE(ran);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0].ok);
    // The body never ran; the answer is the pdf message, quoted as a JSON string.
    EXPECT_EQ(answers[0].body, std::string("\"") + bad_pdf + "\"");
}

}  // namespace
}  // namespace veltrano
