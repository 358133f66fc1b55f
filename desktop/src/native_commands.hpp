#pragma once

// The application's own native commands: their names, arguments and window
// rules as one table, the argument reader that runs before any body, and the
// dispatcher `invoke_handler` that starts each call.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace veltrano {

enum class ArgumentKind { text, byte_array };

struct ArgumentSpec {
    std::string_view name;
    ArgumentKind kind;
};

enum class WindowRule {
    none,
    desktop_window,  // label "main" showing the path "/"
    main_window,     // label "main"
};

enum class Runs { inline_on_loop, task };

struct CommandSpec {
    std::string_view name;
    std::span<const ArgumentSpec> arguments;
    WindowRule window_rule;
    Runs runs;
    bool binary_answer;  // raw bytes instead of JSON
};

// The thirteen commands in order of name length, as the dispatcher tells them apart.
std::span<const CommandSpec> native_commands();

// The command named exactly `name` (by length, then byte for byte), or null.
const CommandSpec* find_native_command(std::string_view name);

using ArgumentValue = std::variant<std::string, std::vector<std::uint8_t>>;

struct Arguments {
    std::map<std::string, ArgumentValue, std::less<>> values;
    const std::string& text(std::string_view name) const;
    const std::vector<std::uint8_t>& bytes(std::string_view name) const;
};

// Reads the JSON object `json` into the command's arguments: every listed
// argument must be there with its type (byte arrays hold integers 0 to 255);
// other keys are ignored. Fails with a sentence naming the argument and the
// command.
std::expected<Arguments, std::string> read_arguments(const CommandSpec& command,
                                                     std::string_view json);

struct CallingWindow {
    std::string label;     // "main"
    std::string url_path;  // the path of the URL the window's view shows
};

// Null when the window may run the command, else the command's error.
std::optional<std::string> window_rule_error(WindowRule rule, const CallingWindow& window);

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

using Responder = std::function<void(NativeAnswer)>;

class Dispatcher {
  public:
    // A command's body; runs after its arguments were read and its window
    // rule held.
    using Body = std::function<NativeAnswer(const Arguments&, const CallingWindow&)>;
    // Starts `work` detached on the async runtime.
    using Spawn = std::function<void(std::function<void()>)>;

    explicit Dispatcher(Spawn spawn) : spawn_(std::move(spawn)) {}

    // Gives `name`, one of the thirteen, its body. Commands without a body
    // are answered as unknown until their module registers one.
    void register_command(std::string_view name, Body body);

    // Takes one call: false at once for a name it does not take (the shell
    // then answers "Command {} not found"); true otherwise, answering through
    // `respond` inline or later from the command's task.
    bool invoke_handler(std::string_view name, std::string arguments_json, CallingWindow window,
                        Responder respond) const;

  private:
    Spawn spawn_;
    std::map<std::string, Body, std::less<>> bodies_;
};

}  // namespace veltrano
