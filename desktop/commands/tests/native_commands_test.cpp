/*
 * Checks the command library against five specs shaped like the application's. The tests cover the
 * Dispatcher's ordering, exact-name lookup and replacement, and the argument reader on a table of
 * accepted and refused texts. They also check that feeding any piece size matches a whole read,
 * that the text and byte-array limits hold, and that a failing source and the window rules behave
 * as specified. A fixture whose spawn only stores the work shows that task commands answer later
 * and inline commands at once. It also shows that bad arguments never reach a body and that
 * exceptions become the command's error form. A one-thread boost::asio pool confirms that a
 * throwing command leaves the pool able to answer the next call.
 */
#include "native_commands.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "expected.hpp"
#include "json/writer.hpp"

namespace veltrano {
namespace {

namespace net = boost::asio;

// The tests' own commands, shaped as the application's are: no arguments,
// a text, a text and a large byte array; each window rule; both error forms.
constexpr std::array<ArgumentSpec, 1> id_argument{{{"id", ArgumentKind::text}}};
// 33'554'432 bytes is 32 MiB; the reader keeps one item past this.
constexpr std::size_t pdf_limit = 33'554'432;
constexpr std::array<ArgumentSpec, 2> pdf_arguments{
    {{"filename", ArgumentKind::text}, {"pdf", ArgumentKind::byte_array, pdf_limit}}};
constexpr std::string_view desktop_only = "Updates are only available in the desktop window.";
constexpr std::string_view main_only = "Export the fixture card from the desktop window.";

// One spec per case the library tells apart: update_status is the only inline command and has the
// desktop_window rule, and bootstrap is the only one with the user_error form.
// save_fixture_card_pdf has the main_window rule, and the others have none.
constexpr std::array<CommandSpec, 5> test_commands{{
    {.name = "bootstrap",
     .arguments = {},
     .window_rule = WindowRule::none,
     .runs = Runs::task,
     .binary_answer = false,
     .error_form = ErrorForm::user_error},
    {.name = "update_status",
     .arguments = {},
     .window_rule = WindowRule::desktop_window,
     .runs = Runs::inline_on_loop,
     .binary_answer = false,
     .window_refusal = desktop_only},
    {.name = "stop_live_preview",
     .arguments = id_argument,
     .window_rule = WindowRule::none,
     .runs = Runs::task,
     .binary_answer = false},
    {.name = "install_live_preview",
     .arguments = {},
     .window_rule = WindowRule::none,
     .runs = Runs::task,
     .binary_answer = false},
    {.name = "save_fixture_card_pdf",
     .arguments = pdf_arguments,
     .window_rule = WindowRule::main_window,
     .runs = Runs::task,
     .binary_answer = false,
     .window_refusal = main_only},
}};

// Throws for an unknown name, so a mistyped name fails the test instead of using a wrong spec.
const CommandSpec& test_command(std::string_view name) {
    for (const CommandSpec& command : test_commands) {
        if (command.name == name)
            return command;
    }
    throw std::logic_error("no test command " + std::string(name));
}

// A body for tests that only look at registration and lookup.
NativeAnswer answer_null(const Arguments&, const CallingWindow&) {
    return NativeAnswer::json("null");
}

TEST(Dispatcher, FindsRegisteredCommandsByExactNameInLengthOrder) {
    // This spawn runs the work at once, so even task commands answer before invoke_handler
    // returns.
    Dispatcher dispatcher([](const std::function<void()>& work) { work(); });
    EXPECT_TRUE(dispatcher.commands().empty());
    // Registered out of order: the list is by length, then by name.
    for (const char* name : {"save_fixture_card_pdf", "stop_live_preview", "bootstrap",
                             "install_live_preview", "update_status"})
        dispatcher.register_command(test_command(name), answer_null);
    // The lengths 9, 13, 17, 20 and 21 all differ, so length alone fixes this order, whatever the
    // registration order was.
    const std::pair<const char*, std::size_t> expected[] = {
        {"bootstrap", 9},
        {"update_status", 13},
        {"stop_live_preview", 17},
        {"install_live_preview", 20},
        {"save_fixture_card_pdf", 21},
    };
    const auto listed = dispatcher.commands();
    ASSERT_EQ(listed.size(), std::size(expected));
    for (std::size_t i = 0; i < listed.size(); ++i) {
        EXPECT_EQ(listed[i].name, expected[i].first);
        EXPECT_EQ(listed[i].name.size(), expected[i].second);
        const CommandSpec* found = dispatcher.find_command(expected[i].first);
        ASSERT_NE(found, nullptr) << expected[i].first;
        EXPECT_EQ(found->name, expected[i].first);
    }
    // find_command returns the registered spec with its run mode and error form intact.
    EXPECT_EQ(dispatcher.find_command("update_status")->runs, Runs::inline_on_loop);
    EXPECT_EQ(dispatcher.find_command("bootstrap")->error_form, ErrorForm::user_error);
    // Only exact names match: a different case, a trailing or leading space, a prefix and the
    // empty name all miss.
    for (const char* name : {"Bootstrap", "bootstrap ", " bootstrap", "bootstra", "", "plugin:x|y"})
        EXPECT_EQ(dispatcher.find_command(name), nullptr) << '"' << name << '"';

    // A second registration of a name replaces the first.
    dispatcher.register_command(
        test_command("bootstrap"),
        [](const Arguments&, const CallingWindow&) { return NativeAnswer::json("2"); });
    // Replacing keeps five entries instead of adding a sixth.
    EXPECT_EQ(dispatcher.commands().size(), std::size(expected));
    std::string body;
    // With the immediate spawn, the replacing body answers "2" within this call.
    ASSERT_TRUE(dispatcher.invoke_handler("bootstrap", "{}", {"main", "/"},
                                          [&](const NativeAnswer& a) { body = a.body; }));
    EXPECT_EQ(body, "2");
}

struct ArgumentCase {
    const char* command;
    const char* json;
    // The refusal sentence expected for the text; null means the text must be accepted.
    const char* error;  // null: accepted
};

class ReadArguments : public testing::TestWithParam<ArgumentCase> {};

TEST_P(ReadArguments, RefusesWrongTypesBeforeTheBody) {
    const ArgumentCase& c = GetParam();
    // Each case's text is read whole in one feed.
    const auto arguments = read_arguments(test_command(c.command), c.json);
    if (c.error == nullptr) {
        EXPECT_TRUE(arguments.has_value()) << c.json << ": " << arguments.error();
    } else {
        ASSERT_FALSE(arguments.has_value()) << c.json;
        EXPECT_EQ(arguments.error(), c.error) << c.json;
    }
}

constexpr const char* bad_pdf =
    "Command save_fixture_card_pdf needs the argument pdf as an array of integers from 0 to 255.";

// Notable refusals: 256 and -1 lie outside 0 to 255, and -0 arrives as the integer 0, but its
// first piece starts with '-'. 18446744073709551616 is one past the uint64 range and arrives as a
// double. "[]" and "\"{}\"" fail at depth 0, and "{} {}" leaves unread text that is not white
// space. The cut-off {"filename":7,"pdf":[1] reports the object error instead of the wrong type.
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
        ArgumentCase{"bootstrap", "{", "Command bootstrap needs its arguments as a JSON object."},
        ArgumentCase{"bootstrap", " ", "Command bootstrap needs its arguments as a JSON object."},
        ArgumentCase{"bootstrap", "\"{}\"",
                     "Command bootstrap needs its arguments as a JSON object."},
        ArgumentCase{"bootstrap", "{} {}",
                     "Command bootstrap needs its arguments as a JSON object."},
        ArgumentCase{"save_fixture_card_pdf", "{\"filename\":\"a.pdf\",\"pdf\":[1]} \n", nullptr},
        ArgumentCase{"save_fixture_card_pdf", R"({"filename":"a.pdf","pdf":[1]} x)",
                     "Command save_fixture_card_pdf needs its arguments as a JSON object."},
        // A broken text is refused as such, whatever it held before the break.
        ArgumentCase{"save_fixture_card_pdf", R"({"filename":7,"pdf":[1])",
                     "Command save_fixture_card_pdf needs its arguments as a JSON object."},
        ArgumentCase{"save_fixture_card_pdf", R"({"filename":"a.pdf","pdf":[1,-0]})", bad_pdf},
        ArgumentCase{"save_fixture_card_pdf", R"({"filename":"a.pdf","pdf":[1e2]})", bad_pdf},
        ArgumentCase{"save_fixture_card_pdf",
                     R"({"filename":"a.pdf","pdf":[18446744073709551616]})", bad_pdf},
        ArgumentCase{"save_fixture_card_pdf", R"({"filename":"a.pdf","pdf":[1,{"a":1}]})", bad_pdf},
        ArgumentCase{"save_fixture_card_pdf", R"({"filename":"a.pdf","pdf":[1,true]})", bad_pdf},
        ArgumentCase{"save_fixture_card_pdf", R"({"filename":["a.pdf"],"pdf":[1]})",
                     "Command save_fixture_card_pdf needs the argument filename as a text."},
        // Members of other names, and the same names deeper down, are not arguments.
        ArgumentCase{
            "save_fixture_card_pdf",
            R"({"other":{"pdf":"x","filename":1},"filename":"a.pdf","pdfs":[300],"pdf":[1]})",
            nullptr},
        ArgumentCase{"save_fixture_card_pdf", R"({"filename":"a.pdf","pdf":[1],"pdf":[2]})",
                     "Command save_fixture_card_pdf got the argument pdf twice."}));

// A whole text read in pieces of any size answers as the text read at once.
TEST(ReadArguments, PiecesOfAnySizeReadAlike) {
    // Escapes, a surrogate pair, a quote inside a name, trailing text, items out of range or not
    // integers, a cut-off array and a lone surrogate escape; each split anywhere must answer as
    // when read whole.
    const char* texts[] = {
        R"({"filename":"Fixture \u201cA\u201d \ud83c\udfaf.pdf","pdf":[37,80,0,255]})",
        R"({"other":{"pdf":[1,2]},"pdf":[12,255,0],"filename":"a\"b.pdf"} )",
        R"({"filename":"a.pdf","pdf":[1,2]} x)",
        R"({"filename":"a.pdf","pdf":[1,256]})",
        R"({"filename":"a.pdf","pdf":[1.5,-1]})",
        R"({"filename":"a.pdf","pdf":[123)",
        R"({"filename":"\ud800","pdf":[1]})",
    };
    const CommandSpec& command = test_command("save_fixture_card_pdf");
    // Each text is copied into a std::string, so the substr views below refer to storage that
    // lives through the loop.
    for (const std::string text : texts) {
        const auto whole = read_arguments(command, text);
        // Pieces of 1 to 7 bytes split keys, escapes and numbers across feeds; for example, "-1"
        // can come as "-" and "1", which exercises the sign kept from the first number piece.
        for (std::size_t size = 1; size <= 7; ++size) {
            ArgumentReader reader(command);
            // feed's result is ignored on purpose: after a failure further pieces change nothing,
            // and finish() reports the same error.
            for (std::size_t at = 0; at < text.size(); at += size)
                reader.feed(std::string_view(text).substr(at, size));
            const auto pieces = reader.finish();
            ASSERT_EQ(pieces.has_value(), whole.has_value()) << text << " in pieces of " << size;
            if (whole) {
                EXPECT_EQ(pieces->text("filename"), whole->text("filename")) << text;
                EXPECT_EQ(pieces->bytes("pdf"), whole->bytes("pdf")) << text;
            } else {
                EXPECT_EQ(pieces.error(), whole.error()) << text << " in pieces of " << size;
            }
        }
    }
    const auto decoded = read_arguments(command, texts[0]);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->text("filename"), "Fixture “A” 🎯.pdf");
}

TEST(ReadArguments, ATextArgumentIsReadUpToItsLimit) {
    const CommandSpec& command = test_command("stop_live_preview");
    // Exactly max_text_argument bytes pass, and one byte more is refused with the 1 MiB sentence.
    for (const std::size_t size : {max_text_argument, max_text_argument + 1}) {
        const auto read = read_arguments(command, R"({"id":")" + std::string(size, 'x') + R"("})");
        if (size <= max_text_argument) {
            ASSERT_TRUE(read) << read.error();
            EXPECT_EQ(read->text("id").size(), size);
        } else {
            ASSERT_FALSE(read);
            EXPECT_EQ(
                read.error(),
                "Command stop_live_preview needs the argument id as a text of at most 1 MiB.");
        }
    }
}

// A source of the given text in pieces of at most `piece` bytes.
ArgumentSource text_source(std::shared_ptr<const std::string> text, std::size_t piece) {
    // The offset is shared, so copies of the returned std::function read on from one position.
    auto at = std::make_shared<std::size_t>(0);
    return [text = std::move(text), at, piece](std::span<char> buffer) -> Result<std::size_t> {
        // Each read is bounded by the buffer, the piece size and what is left; it gives 0 once the
        // text is used up, which ends the reading.
        const std::size_t n = std::min({buffer.size(), piece, text->size() - *at});
        std::copy_n(text->data() + *at, n, buffer.data());
        *at += n;
        return n;
    };
}

// A fixture card's bytes arrive as a JSON number array of 32 MiB items and
// more: everything up to the limit is kept, and past it only one item more,
// so the command can tell, while the memory held stays bounded.
TEST(ReadArguments, AByteArrayIsKeptUpToOnePastItsLimit) {
    constexpr std::size_t limit = pdf_limit;
    const CommandSpec& command = test_command("save_fixture_card_pdf");
    // At the limit, one item past it, and 100'000 items past it.
    for (const std::size_t items : {limit, limit + 1, limit + 100'000}) {
        auto text = std::make_shared<std::string>(R"({"filename":"card.pdf","pdf":[)");
        // The text reaches about four bytes per item, roughly 134 MB at the limit, so it is
        // reserved once instead of regrowing.
        text->reserve(text->size() + items * 4 + 2);
        for (std::size_t i = 0; i < items; ++i) {
            // "255," is the longest form an item takes.
            text->append(i + 1 < items ? "255," : "37");
        }
        text->append("]}");
        // Read through a source in 65'536-byte pieces, as from a stream, so the reader never sees
        // the whole text.
        const auto read = read_arguments(command, text_source(text, 65'536));
        ASSERT_TRUE(read) << read.error();
        const auto& bytes = read->bytes("pdf");
        // For example, limit+100'000 items keep limit+1 bytes, and limit items keep all of them.
        EXPECT_EQ(bytes.size(), std::min(items, limit + 1)) << items;
        // The cap on reserve in the byte-collecting code keeps the buffer from growing past the
        // one extra item.
        EXPECT_LE(bytes.capacity(), limit + 1) << items;
        EXPECT_EQ(bytes.front(), 255);
        // The final 37 is kept only when it lies within the first limit+1 items.
        if (items <= limit + 1) {
            EXPECT_EQ(bytes.back(), 37);
        }
    }
}

TEST(ReadArguments, AFailingSourceIsTheCallsError) {
    // Fails on the first read, before any text arrives.
    const ArgumentSource broken = [](std::span<char>) -> Result<std::size_t> {
        return Error{"Connection reset."};
    };
    EXPECT_EQ(read_arguments(test_command("stop_live_preview"), broken).error(),
              "Could not read the arguments of command stop_live_preview: Connection reset.");
}

TEST(ReadArguments, KeepsTheValues) {
    const auto arguments = read_arguments(test_command("save_fixture_card_pdf"),
                                          R"({"pdf":[0,128,255],"filename":"Fixture “A”.pdf"})");
    ASSERT_TRUE(arguments.has_value());
    EXPECT_EQ(arguments->text("filename"), "Fixture “A”.pdf");
    EXPECT_EQ(arguments->bytes("pdf"), (std::vector<std::uint8_t>{0, 128, 255}));
}

TEST(WindowRules, CheckLabelAndPath) {
    const CommandSpec& none = test_command("stop_live_preview");
    const CommandSpec& desktop_window = test_command("update_status");
    const CommandSpec& main_window = test_command("save_fixture_card_pdf");
    const struct {
        const CommandSpec& command;
        CallingWindow window;
        const char* error;
    } cases[] = {
        {none, {"other", "/x"}, nullptr},
        {desktop_window, {"main", "/"}, nullptr},
        {desktop_window, {"main", "/phone"}, "Updates are only available in the desktop window."},
        {desktop_window, {"other", "/"}, "Updates are only available in the desktop window."},
        {main_window, {"main", "/phone"}, nullptr},
        {main_window, {"", "/"}, "Export the fixture card from the desktop window."},
    };
    for (const auto& c : cases) {
        const auto allowed = check_window_rule(c.command, c.window);
        // A refusal must occur exactly when an error text is expected, and then carry that text.
        EXPECT_EQ(!allowed, c.error != nullptr) << c.window.label << c.window.url_path;
        if (!allowed && c.error) {
            EXPECT_EQ(allowed.error(), c.error);
        }
    }
}

// Tasks run when the test says so, to show that the dispatcher does not wait.
struct DispatchFixture : testing::Test {
    // Spawned work is stored instead of run, so a test can show the dispatcher returned before a
    // task's body ran.
    std::vector<std::function<void()>> spawned;
    Dispatcher dispatcher{
        [this](std::function<void()> work) { spawned.push_back(std::move(work)); }};
    std::vector<NativeAnswer> answers;
    Responder respond() {
        return [this](NativeAnswer a) { answers.push_back(std::move(a)); };
    }
};

TEST_F(DispatchFixture, UnknownAndUnregisteredNamesAreNotTaken) {
    dispatcher.register_command(
        test_command("bootstrap"),
        [](const Arguments&, const CallingWindow&) { return NativeAnswer::json("1"); });
    // A different case, a trailing space and a name never registered are all refused, with nothing
    // spawned or answered.
    EXPECT_FALSE(dispatcher.invoke_handler("Bootstrap", "{}", {"main", "/"}, respond()));
    EXPECT_FALSE(dispatcher.invoke_handler("bootstrap ", "{}", {"main", "/"}, respond()));
    EXPECT_FALSE(dispatcher.invoke_handler("update_status", "{}", {"main", "/"}, respond()));
    EXPECT_TRUE(spawned.empty());
    EXPECT_TRUE(answers.empty());
}

TEST_F(DispatchFixture, TasksAnswerLaterAndInlineCommandsAtOnce) {
    int body_runs = 0;
    dispatcher.register_command(test_command("bootstrap"),
                                [&](const Arguments&, const CallingWindow&) {
                                    ++body_runs;
                                    return NativeAnswer::json("\"started\"");
                                });
    dispatcher.register_command(
        test_command("update_status"),
        [&](const Arguments&, const CallingWindow&) { return NativeAnswer::json("{}"); });
    // bootstrap runs as a task: the call returns true with the body not yet run and the work
    // stored.
    EXPECT_TRUE(dispatcher.invoke_handler("bootstrap", "{}", {"main", "/"}, respond()));
    EXPECT_EQ(body_runs, 0);
    ASSERT_EQ(spawned.size(), 1u);
    // Running the stored task reads "{}", runs the body and answers through the responder.
    spawned.front()();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].body, "\"started\"");

    // update_status runs inline. The window at "/phone" breaks the desktop_window rule, so the
    // refusal arrives before the call returns, with ok false and the sentence as a JSON string.
    EXPECT_TRUE(dispatcher.invoke_handler("update_status", "{}", {"main", "/phone"}, respond()));
    ASSERT_EQ(answers.size(), 2u);  // inline: no task
    EXPECT_EQ(spawned.size(), 1u);
    EXPECT_FALSE(answers[1].ok);
    EXPECT_EQ(answers[1].body, "\"Updates are only available in the desktop window.\"");
}

TEST_F(DispatchFixture, MalformedArgumentsNeverReachTheBody) {
    bool ran = false;
    dispatcher.register_command(test_command("save_fixture_card_pdf"),
                                [&](const Arguments&, const CallingWindow&) {
                                    ran = true;
                                    return NativeAnswer::json("true");
                                });
    // 300 is beyond 255, so the argument check refuses the call before the body.
    ASSERT_TRUE(dispatcher.invoke_handler(
        "save_fixture_card_pdf", R"({"filename":"a.pdf","pdf":[300]})", {"main", "/"}, respond()));
    spawned.at(0)();
    EXPECT_FALSE(ran);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0].ok);
    EXPECT_EQ(answers[0].body, std::string("\"") + bad_pdf + "\"");
}

TEST_F(DispatchFixture, AnExceptionInABodyAnswersTheCommandsError) {
    dispatcher.register_command(test_command("save_fixture_card_pdf"),
                                [](const Arguments&, const CallingWindow&) -> NativeAnswer {
                                    throw std::runtime_error("disk on fire");
                                });
    dispatcher.register_command(test_command("bootstrap"),
                                [](const Arguments&, const CallingWindow&) -> NativeAnswer {
                                    throw std::runtime_error("no store");
                                });
    dispatcher.register_command(
        test_command("update_status"),
        [](const Arguments&, const CallingWindow&) -> NativeAnswer { throw 42; });
    ASSERT_TRUE(dispatcher.invoke_handler(
        "save_fixture_card_pdf", R"({"filename":"a.pdf","pdf":[1]})", {"main", "/"}, respond()));
    ASSERT_TRUE(dispatcher.invoke_handler("bootstrap", "{}", {"main", "/"}, respond()));
    // Both stored tasks throw inside their bodies; the dispatcher catches this, so running them
    // throws nothing.
    for (auto& task : spawned)
        EXPECT_NO_THROW(task());
    // Run inline, on the window's loop.
    EXPECT_NO_THROW(dispatcher.invoke_handler("update_status", "{}", {"main", "/"}, respond()));

    // Answers come in running order: the two tasks, then the inline call. bootstrap's user_error
    // form gives the three-part object with the exception text as details. throw 42 is no
    // std::exception, hence "unknown error".
    const std::pair<const char*, const char*> expected[] = {
        {R"x("The command save_fixture_card_pdf failed unexpectedly. Try again. (disk on fire)")x",
         "sentence"},
        {R"({"title":"Cannot start the scoring service","message":"Retry the connection.",)"
         R"("details":"no store"})",
         "start-up error"},
        {R"x("The command update_status failed unexpectedly. Try again. (unknown error)")x",
         "sentence"},
    };
    ASSERT_EQ(answers.size(), std::size(expected));
    for (std::size_t i = 0; i < answers.size(); ++i) {
        EXPECT_FALSE(answers[i].ok) << expected[i].second;
        EXPECT_EQ(answers[i].body, expected[i].first);
    }
}

// On the application's own kind of pool: a command that throws takes no
// thread with it, and the next commands are answered.
TEST(Dispatcher, TheCommandsPoolOutlivesAThrowingCommand) {
    // A single thread, so stop_live_preview can only be answered if that thread survived
    // install_live_preview's throw.
    net::thread_pool pool(1);
    Dispatcher dispatcher(
        [&pool](std::function<void()> work) { net::post(pool, std::move(work)); });
    dispatcher.register_command(test_command("install_live_preview"),
                                [](const Arguments&, const CallingWindow&) -> NativeAnswer {
                                    throw std::logic_error("registrar broke");
                                });
    dispatcher.register_command(test_command("stop_live_preview"),
                                [](const Arguments& arguments, const CallingWindow&) {
                                    return NativeAnswer::json(json::to_json(arguments.text("id")));
                                });
    std::promise<NativeAnswer> thrown;
    std::promise<NativeAnswer> next;
    ASSERT_TRUE(dispatcher.invoke_handler(
        "install_live_preview", "{}", {"main", "/"},
        [&](NativeAnswer answer) { thrown.set_value(std::move(answer)); }));
    ASSERT_TRUE(
        dispatcher.invoke_handler("stop_live_preview", R"({"id":"p1"})", {"main", "/"},
                                  [&](NativeAnswer answer) { next.set_value(std::move(answer)); }));
    auto first = thrown.get_future();
    auto second = next.get_future();
    // The ten-second wait makes a lost thread fail the test instead of hanging it.
    ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ASSERT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(
        first.get().body,
        R"x("The command install_live_preview failed unexpectedly. Try again. (registrar broke)")x");
    EXPECT_EQ(second.get().body, "\"p1\"");
    // Waits for the pool's work to end before the promises and the dispatcher go out of scope.
    pool.join();
}

}  // namespace
}  // namespace veltrano
