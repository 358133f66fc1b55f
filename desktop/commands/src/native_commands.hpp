#pragma once

// The application's own native commands: how a command is declared (its
// name, arguments, window rule and error form), the argument reader that runs
// before any body, and the dispatcher `invoke_handler` that starts each call.
// Each subsystem registers its own commands; this library names none of them.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "expected.hpp"

namespace veltrano {

enum class ArgumentKind { text, byte_array };

// The longest text argument read, in bytes.
inline constexpr std::size_t max_text_argument = std::size_t{1} << 20;

struct ArgumentSpec {
    std::string_view name;
    ArgumentKind kind;
    // A byte array keeps at most this many items and one more: enough for
    // the command to see that it was too long, without holding all of it.
    std::size_t max_items = 0;
};

enum class WindowRule {
    none,
    desktop_window,  // label "main" showing the path "/"
    main_window,     // label "main"
};

enum class Runs { inline_on_loop, task };

// The form of a command's error value: one sentence, or the three-part
// start-up error (title, message, details).
enum class ErrorForm { sentence, user_error };

struct CommandSpec {
    std::string_view name;
    std::span<const ArgumentSpec> arguments;
    WindowRule window_rule;
    Runs runs;
    bool binary_answer;  // raw bytes instead of JSON
    ErrorForm error_form = ErrorForm::sentence;
    // What the page hears when the window rule refuses the calling window.
    std::string_view window_refusal = {};
};

using ArgumentValue = std::variant<std::string, std::vector<std::uint8_t>>;

struct Arguments {
    std::map<std::string, ArgumentValue, std::less<>> values;
    const std::string& text(std::string_view name) const;
    const std::vector<std::uint8_t>& bytes(std::string_view name) const;
};

// Reads a command's JSON arguments as they arrive, piece by piece, without
// holding the text: every listed argument must be there once with its type
// (byte arrays hold integers 0 to 255); other keys are ignored. Fails with a
// sentence naming the argument and the command. An empty text is taken as
// an object without members.
class ArgumentReader {
  public:
    explicit ArgumentReader(const CommandSpec& command);
    ~ArgumentReader();
    ArgumentReader(const ArgumentReader&) = delete;
    ArgumentReader& operator=(const ArgumentReader&) = delete;

    // The next piece of the text; false once the text can no longer be a
    // JSON object (further pieces change nothing).
    bool feed(std::string_view piece);
    // The arguments, after the last piece.
    Result<Arguments> finish();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Fills `buffer` with the next piece of a call's JSON arguments and answers
// how many bytes it holds (0 at the end), or why the arguments could not be
// read.
using ArgumentSource = std::function<Result<std::size_t>(std::span<char>)>;

// The arguments of `command` from a whole JSON text, or from a source read
// to its end.
Result<Arguments> read_arguments(const CommandSpec& command, std::string_view json);
Result<Arguments> read_arguments(const CommandSpec& command, const ArgumentSource& source);

struct CallingWindow {
    std::string label;     // "main"
    std::string url_path;  // the path of the URL the window's view shows
};

// Passes when the window may run the command, else the command's refusal.
Result<void> check_window_rule(const CommandSpec& command, const CallingWindow& window);

// One answer to the page: JSON (or raw bytes) and whether the call succeeded.
struct NativeAnswer {
    bool ok = true;
    bool binary = false;
    std::string body;

    static NativeAnswer json(std::string json_text) { return {true, false, std::move(json_text)}; }
    static NativeAnswer bytes(std::string raw) { return {true, true, std::move(raw)}; }
    static NativeAnswer error_json(std::string json_text) {
        return {false, false, std::move(json_text)};
    }
    // A failure given as one sentence, answered as a JSON string.
    static NativeAnswer error(std::string_view sentence);
};

// The answer of a command whose body ended by an exception (`what` is its
// text), in the command's error form.
NativeAnswer unexpected_failure(const CommandSpec& command, std::string_view what);

using Responder = std::function<void(NativeAnswer)>;

class Dispatcher {
  public:
    // A command's body; runs after its arguments were read and its window
    // rule held.
    using Body = std::function<NativeAnswer(const Arguments&, const CallingWindow&)>;
    // Starts `work` detached on the async runtime.
    using Spawn = std::function<void(std::function<void()>)>;

    explicit Dispatcher(Spawn spawn) : spawn_(std::move(spawn)) {}

    // Takes `command` with its body; a second registration of the same name
    // replaces the first. The names, argument list and texts the spec views
    // must outlive the dispatcher (constants, as a rule). Names never
    // registered are answered as unknown.
    void register_command(const CommandSpec& command, Body body);

    // The registered command named exactly `name` (by length, then byte for
    // byte), or null.
    const CommandSpec* find_command(std::string_view name) const;
    // The registered commands, by name length, then by name.
    std::vector<CommandSpec> commands() const;

    // Takes one call: false at once for a name it does not take (the shell
    // then answers "Command {} not found"); true otherwise, answering through
    // `respond` inline or later from the command's task, which reads the
    // arguments from `arguments`.
    bool invoke_handler(std::string_view name, ArgumentSource arguments, CallingWindow window,
                        Responder respond) const;
    // The same with the whole JSON text of the arguments at hand.
    bool invoke_handler(std::string_view name, std::string arguments_json, CallingWindow window,
                        Responder respond) const;

  private:
    struct Entry {
        CommandSpec command;
        Body body;
    };

    const Entry* find(std::string_view name) const;

    Spawn spawn_;
    // By name length, then by name.
    std::vector<Entry> entries_;
};

}  // namespace veltrano
