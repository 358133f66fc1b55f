/*
 * Turns a command's JSON arguments into typed values and runs registered commands. ArgumentReader
 * drives boost's incremental basic_parser with a Handler that tracks nesting depth and fills one
 * Slot per listed argument as tokens stream by. Pieces of any size can be fed this way, and only
 * listed values are kept. finish() then checks the slots in the spec's order and builds Arguments.
 * The Dispatcher keeps its entries sorted by name length, then name. invoke_handler reads the
 * arguments, checks the window rule, runs the body and catches its exceptions, either inline or
 * through the spawn function, and hands the answer to the responder.
 */
#include "native_commands.hpp"

#include <algorithm>
#include <array>
#include <exception>

#include <boost/json/basic_parser_impl.hpp>
#include <fmt/format.h>

#include "expected.hpp"
#include "http/user_error.hpp"
#include "json/document.hpp"
#include "json/writer.hpp"

namespace veltrano {

namespace {

// Builds the wrong-type sentence: for example, invalid("stop_live_preview", "id", "a text") gives
// "Command stop_live_preview needs the argument id as a text."
std::string invalid(std::string_view command, std::string_view argument, std::string_view what) {
    return fmt::format("Command {} needs the argument {} as {}.", command, argument, what);
}

}  // namespace

// Meant for names that the command's spec lists as text arguments, which finish() stores as
// std::string; std::get throws std::bad_variant_access when the stored value is a byte array.
const std::string& Arguments::text(std::string_view name) const {
    return std::get<std::string>(values.find(name)->second);
}

// The byte-array counterpart of text(), with the same precondition on the name.
const std::vector<std::uint8_t>& Arguments::bytes(std::string_view name) const {
    return std::get<std::vector<std::uint8_t>>(values.find(name)->second);
}

namespace {

namespace bj = boost::json;

// Completes the wrong-type sentence for byte-array arguments, after the word "as".
constexpr std::string_view byte_array_form = "an array of integers from 0 to 255";

// What one listed argument got so far.
struct Slot {
    // The argument this slot collects, set once by State's constructor.
    const ArgumentSpec* spec = nullptr;
    std::size_t count = 0;  // how many members carry its name
    // Set when a value of the wrong kind appeared, or when a byte array held an item that is no
    // byte; finish() reports it before the length check.
    bool wrong_type = false;
    bool too_long = false;  // a text beyond max_text_argument
    // Only the buffer matching the spec's kind is filled; finish() moves out just that one.
    std::string text;
    std::vector<std::uint8_t> bytes;
};

// Events of boost's incremental parser, kept to what the command takes:
// listed members are stored as they stream by, everything else is only
// checked, so the memory held is bounded by the arguments' own limits.
struct Handler {
    // basic_parser reads these limits from its handler; at the largest size_t they put no cap of
    // their own, so memory stays bounded by the slots' limits and by max_depth.
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);

    // One per listed argument, in spec order; never resized after State's constructor, so the Slot
    // pointers below stay valid while parsing.
    std::vector<Slot> slots;
    // No key longer than this can match an argument, so on_key_part stops collecting such keys.
    std::size_t longest_name = 0;
    // 0 before the top object, 1 among its members, 2 and more inside a member's object or array.
    std::size_t depth = 0;
    bool object = false;    // the text is an object
    bool complete = false;  // and it ended
    // The key being assembled from its parts, never longer than longest_name bytes.
    std::string key;
    bool key_too_long = false;
    Slot* member = nullptr;    // the listed argument whose value comes next
    Slot* in_bytes = nullptr;  // the byte array being read
    // Sign of the number now streaming, taken from its first piece, because the final number
    // callback may only see the last piece.
    bool number_negative = false;
    bool number_started = false;

    // Only an object can hold arguments: stop at anything else.
    bool at_top(bj::error_code& ec) const {
        if (depth != 0)
            return true;
        // Setting ec and returning false makes write_some stop with this error, so feed() marks
        // the reader failed; this refuses "[]" or "\"{}\"" at the top.
        ec = bj::error::syntax;
        return false;
    }
    void wrong_value(Slot& slot) {
        slot.wrong_type = true;
        // What it held so far is of no use any more.
        slot.bytes = {};
        // Later items are no longer stored, since number() and text_part() only store through
        // in_bytes.
        if (in_bytes == &slot)
            in_bytes = nullptr;
    }
    // A value that is none of the ones a listed argument takes.
    void other_value() {
        // At depth 1 the value belongs to the member named by the last key. A repeat (count above
        // 1) is left unmarked because finish() reports it as given twice. Clearing member lets the
        // rest of this value pass unseen.
        if (depth == 1 && member != nullptr) {
            if (member->count == 1)
                wrong_value(*member);
            member = nullptr;
        } else if (depth == 2 && in_bytes != nullptr) {
            wrong_value(*in_bytes);
        }
    }
    bool scalar(bj::error_code& ec) {
        if (!at_top(ec))
            return false;
        // A boolean or null never fits either argument kind.
        other_value();
        return true;
    }

    bool on_document_begin(bj::error_code&) { return true; }
    bool on_document_end(bj::error_code&) {
        // finish() requires this; from now on feed() only checks that white space follows.
        complete = true;
        return true;
    }
    bool on_object_begin(bj::error_code&) {
        // The one value allowed at depth 0, so no at_top check here.
        if (depth == 0)
            object = true;
        else
            other_value();
        ++depth;
        return true;
    }
    bool on_object_end(std::size_t, bj::error_code&) {
        --depth;
        return true;
    }
    bool on_array_begin(bj::error_code& ec) {
        if (!at_top(ec))
            return false;
        // Only the first occurrence of a byte_array argument starts collecting. The slot moves
        // from member to in_bytes, so the items at depth 2 are stored into it.
        if (depth == 1 && member != nullptr && member->count == 1 &&
            member->spec->kind == ArgumentKind::byte_array) {
            in_bytes = member;
            member = nullptr;
        } else {
            // A nested array inside a byte array, as in [[1]], also lands here at depth 2 and
            // spoils the array.
            other_value();
        }
        ++depth;
        return true;
    }
    bool on_array_end(std::size_t, bj::error_code&) {
        --depth;
        // Closing the member's own array, back to depth 1, ends collecting; closing deeper arrays
        // does not.
        if (depth == 1)
            in_bytes = nullptr;
        return true;
    }
    bool on_key_part(bj::string_view s, std::size_t, bj::error_code&) {
        // Keys of nested objects are skipped. A key that grows past longest_name is flagged and no
        // longer stored, so no key held exceeds that length.
        if (depth == 1 && !key_too_long) {
            if (key.size() + s.size() > longest_name)
                key_too_long = true;
            else
                key.append(s.data(), s.size());
        }
        return true;
    }
    bool on_key(bj::string_view s, std::size_t n, bj::error_code& ec) {
        // The last part of the key comes with on_key itself, so it is appended like the others
        // before matching.
        on_key_part(s, n, ec);
        if (depth == 1) {
            member = nullptr;
            // Every match counts, so a repeated key raises count to 2 and finish() reports it as
            // given twice. An unlisted or too-long key leaves member null, and its value is
            // ignored.
            for (Slot& slot : slots) {
                if (!key_too_long && slot.spec->name == key) {
                    member = &slot;
                    ++slot.count;
                }
            }
            key.clear();
            // Resets the key for the next member.
            key_too_long = false;
        }
        return true;
    }
    bool text_part(bj::string_view s) {
        if (depth == 1 && member != nullptr) {
            // A string given for a byte-array argument, or for a repeated key, is not stored.
            if (member->count != 1 || member->spec->kind != ArgumentKind::text) {
                other_value();
            } else if (!member->too_long) {
                // For example, with 1 MiB already held, one more byte sets too_long and frees the
                // text, and later parts are skipped; finish() then refuses the argument.
                if (member->text.size() + s.size() > max_text_argument) {
                    member->too_long = true;
                    member->text = {};
                } else {
                    member->text.append(s.data(), s.size());
                }
            }
        } else if (depth == 2 && in_bytes != nullptr) {
            // A string item, as in ["1"], spoils a byte array.
            wrong_value(*in_bytes);
        }
        return true;
    }
    bool on_string_part(bj::string_view s, std::size_t, bj::error_code& ec) {
        return at_top(ec) && text_part(s);
    }
    bool on_string(bj::string_view s, std::size_t, bj::error_code& ec) {
        if (!at_top(ec))
            return false;
        text_part(s);
        // The member's value is complete, so nothing more at depth 1 is taken for it.
        if (depth == 1)
            member = nullptr;
        return true;
    }
    bool on_number_part(bj::string_view s, bj::error_code&) {
        // Only the first non-empty piece carries the sign.
        if (!number_started && !s.empty()) {
            number_started = true;
            number_negative = s.front() == '-';
        }
        return true;
    }
    // A whole number: one byte when it is a plain integer 0 to 255.
    bool number(std::optional<std::uint64_t> value, bj::string_view s, bj::error_code& ec) {
        // Without earlier parts, the sign is read from s itself. Either way "-0", which arrives as
        // the integer 0, counts as negative and is refused; the flag is reset for the next number.
        const bool negative = number_started ? number_negative : (!s.empty() && s.front() == '-');
        number_started = false;
        if (!at_top(ec))
            return false;
        // Only a non-negative integer up to 255 inside the collected array becomes a byte; doubles
        // such as 1.5 or 1e2 and negative integers arrive without a value.
        if (depth == 2 && in_bytes != nullptr && value && !negative && *value <= 255) {
            std::vector<std::uint8_t>& bytes = in_bytes->bytes;
            // For example, with max_items 33'554'432 at most 33'554'433 bytes are kept; later
            // items are parsed but dropped, and the extra one shows the command that the array was
            // too long.
            const std::size_t keep = in_bytes->spec->max_items + 1;
            if (bytes.size() < keep) {
                // Grows as usual, but never past what may be kept.
                if (bytes.size() == bytes.capacity())
                    bytes.reserve(std::min(keep, std::max<std::size_t>(64, 2 * bytes.size())));
                bytes.push_back(static_cast<std::uint8_t>(*value));
            }
            return true;
        }
        // A number given as a listed member's value, or any unfit item in the array, marks the
        // argument wrong.
        other_value();
        return true;
    }
    bool on_int64(std::int64_t i, bj::string_view s, bj::error_code& ec) {
        // Negative integers become nullopt, so number() never stores them.
        return number(i < 0 ? std::nullopt : std::optional<std::uint64_t>(i), s, ec);
    }
    bool on_uint64(std::uint64_t u, bj::string_view s, bj::error_code& ec) {
        return number(u, s, ec);
    }
    bool on_double(double, bj::string_view s, bj::error_code& ec) {
        // A double never becomes a byte, and neither does an integer too large for uint64, which
        // arrives here.
        return number(std::nullopt, s, ec);
    }
    bool on_bool(bool, bj::error_code& ec) { return scalar(ec); }
    bool on_null(bj::error_code& ec) { return scalar(ec); }
    // Kept only because the handler interface requires them; comments carry no arguments.
    bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
    bool on_comment(bj::string_view, bj::error_code&) { return true; }
};

bool is_white_space(std::string_view text) {
    // Also true for an empty view, so a piece the parser consumed fully passes in feed().
    return text.find_first_not_of(" \t\n\r") == std::string_view::npos;
}

}  // namespace

struct ArgumentReader::State {
    const CommandSpec* command;
    bj::basic_parser<Handler> parser;
    bool fed = false;     // any byte at all
    bool failed = false;  // no JSON object, whatever follows

    static bj::parse_options options() {
        bj::parse_options o;
        // Nesting deeper than json::max_depth makes the parser fail, which bounds depth.
        o.max_depth = json::max_depth;
        return o;
    }
    explicit State(const CommandSpec& c) : command(&c), parser(options()) {
        Handler& h = parser.handler();
        // Reserved to the exact count, so emplace_back never reallocates; the slot order is the
        // order in which finish() reports errors.
        h.slots.reserve(c.arguments.size());
        for (const ArgumentSpec& spec : c.arguments) {
            h.slots.emplace_back().spec = &spec;
            h.longest_name = std::max(h.longest_name, spec.name.size());
        }
    }
};

ArgumentReader::ArgumentReader(const CommandSpec& command)
    : state_(std::make_unique<State>(command)) {}

ArgumentReader::~ArgumentReader() = default;

bool ArgumentReader::feed(std::string_view piece) {
    State& s = *state_;
    // An empty piece changes nothing; after a failure, every piece is ignored and false is
    // returned again.
    if (piece.empty() || s.failed)
        return !s.failed;
    // Records that some text arrived, so finish() does not read it as empty.
    s.fed = true;
    if (s.parser.handler().complete) {
        // After the object only white space may follow.
        s.failed = !is_white_space(piece);
        return !s.failed;
    }
    bj::error_code ec;
    // With more=true the parser may stop inside a token and resume with the next piece. It returns
    // how many bytes it took, which after the document's end may be fewer than the piece.
    const std::size_t used = s.parser.write_some(true, piece.data(), piece.size(), ec);
    // Whatever the parser left unread must be white space; for example, " x" after the object
    // fails.
    if (ec || !is_white_space(piece.substr(used)))
        s.failed = true;
    return !s.failed;
}

Result<Arguments> ArgumentReader::finish() {
    State& s = *state_;
    // An empty text is read as "{}", so a command without arguments accepts it. A text of only
    // white space was fed, so it fails below.
    if (!s.fed)
        feed("{}");
    Handler& h = s.parser.handler();
    if (!s.failed && !h.complete) {
        bj::error_code ec;
        // With more=false the parser learns the text ended, so a cut-off text such as "{" yields
        // an error here.
        s.parser.write_some(false, nullptr, 0, ec);
        s.failed = static_cast<bool>(ec);
    }
    const std::string_view name = s.command->name;
    // A parse failure takes precedence over every slot, so a broken text never reports a single
    // argument's error.
    if (s.failed || !h.object || !h.complete)
        return Error{fmt::format("Command {} needs its arguments as a JSON object.", name)};
    Arguments out;
    // Slots are checked in spec order, and within each slot: twice, then missing, then type, then
    // length; the first problem found is returned.
    for (Slot& slot : h.slots) {
        const std::string_view argument = slot.spec->name;
        if (slot.count > 1)
            return Error{fmt::format("Command {} got the argument {} twice.", name, argument)};
        if (slot.count == 0)
            return Error{fmt::format("Command {} is missing the argument {}.", name, argument)};
        const bool text = slot.spec->kind == ArgumentKind::text;
        if (slot.wrong_type)
            return Error{invalid(name, argument, text ? "a text" : byte_array_form)};
        // The 1 MiB in the sentence is max_text_argument.
        if (slot.too_long)
            return Error{invalid(name, argument, "a text of at most 1 MiB")};
        // The slot's buffer is moved into the result, not copied.
        if (text)
            out.values.emplace(std::string(argument), std::move(slot.text));
        else
            out.values.emplace(std::string(argument), std::move(slot.bytes));
    }
    return out;
}

Result<Arguments> read_arguments(const CommandSpec& command, std::string_view json_text) {
    ArgumentReader reader(command);
    // No check is needed here: a failed feed leaves the failed flag, which finish() reports.
    reader.feed(json_text);
    return reader.finish();
}

Result<Arguments> read_arguments(const CommandSpec& command, const ArgumentSource& source) {
    ArgumentReader reader(command);
    // The source is given pieces of at most 64 KiB; the reader keeps slot contents only, never the
    // text.
    std::array<char, std::size_t{64} * 1024> buffer{};
    for (;;) {
        auto read = source(buffer);
        // A source error ends the call with that reason, and the arguments read so far are
        // dropped.
        if (!read)
            return Error{fmt::format("Could not read the arguments of command {}: {}", command.name,
                                     read.error())};
        if (*read == 0)
            break;
        // A text that is no object any more is refused without reading on.
        if (!reader.feed(std::string_view(buffer.data(), *read)))
            break;
    }
    return reader.finish();
}

Result<void> check_window_rule(const CommandSpec& command, const CallingWindow& window) {
    bool allowed = true;
    // desktop_window needs both the label "main" and the path "/"; main_window needs the label
    // alone.
    switch (command.window_rule) {
        case WindowRule::none:
            break;
        case WindowRule::desktop_window:
            allowed = window.label == "main" && window.url_path == "/";
            break;
        case WindowRule::main_window:
            allowed = window.label == "main";
            break;
    }
    if (allowed)
        return {};
    // The refusal sentence comes from the command's spec.
    return Error{command.window_refusal};
}

NativeAnswer NativeAnswer::error(std::string_view sentence) {
    // The sentence is encoded as a JSON string and marked as failed.
    return error_json(json::to_json(sentence));
}

NativeAnswer unexpected_failure(const CommandSpec& command, std::string_view what) {
    // A user_error command answers a title/message/details object, with what as its details; any
    // other command answers a sentence naming the command.
    if (command.error_form == ErrorForm::user_error) {
        return NativeAnswer::error_json(json::to_json(UserError::create(
            "Cannot start the scoring service", "Retry the connection.", std::string(what))));
    }
    return NativeAnswer::error(
        fmt::format("The command {} failed unexpectedly. Try again. ({})", command.name, what));
}

namespace {

// The dispatcher's order: by length first, as names are told apart.
bool comes_before(std::string_view a, std::string_view b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

}  // namespace

void Dispatcher::register_command(const CommandSpec& command, Body body) {
    // entries_ stays sorted by comes_before. at is the first entry not before the name, so
    // inserting there keeps the order, and an equal name can only sit exactly there, to be
    // replaced.
    const auto at = std::ranges::find_if(entries_, [&](const Entry& entry) {
        return !comes_before(entry.command.name, command.name);
    });
    if (at != entries_.end() && at->command.name == command.name)
        *at = Entry{command, std::move(body)};
    else
        entries_.insert(at, Entry{command, std::move(body)});
}

const Dispatcher::Entry* Dispatcher::find(std::string_view name) const {
    for (const Entry& entry : entries_) {
        // A linear scan that compares lengths before contents.
        if (entry.command.name.size() == name.size() && entry.command.name == name)
            return &entry;
    }
    return nullptr;
}

const CommandSpec* Dispatcher::find_command(std::string_view name) const {
    const Entry* entry = find(name);
    return entry != nullptr ? &entry->command : nullptr;
}

std::vector<CommandSpec> Dispatcher::commands() const {
    // Copies of the specs, which still view the registered names and argument lists.
    std::vector<CommandSpec> out;
    out.reserve(entries_.size());
    for (const Entry& entry : entries_)
        out.push_back(entry.command);
    return out;
}

bool Dispatcher::invoke_handler(std::string_view name, std::string arguments_json,
                                CallingWindow window, Responder respond) const {
    // The text and read offset sit in shared_ptrs, so the lambda stays copyable for std::function
    // and all its copies share one position.
    auto text = std::make_shared<std::string>(std::move(arguments_json));
    auto at = std::make_shared<std::size_t>(0);
    ArgumentSource source = [text, at](std::span<char> buffer) -> Result<std::size_t> {
        // Each call copies up to the buffer's size from the offset; at the end n is 0, which ends
        // the reading in read_arguments.
        const std::size_t n = std::min(buffer.size(), text->size() - *at);
        std::copy_n(text->data() + *at, n, buffer.data());
        *at += n;
        return n;
    };
    return invoke_handler(name, std::move(source), std::move(window), std::move(respond));
}

bool Dispatcher::invoke_handler(std::string_view name, ArgumentSource arguments,
                                CallingWindow window, Responder respond) const {
    const Entry* entry = find(name);
    // An unknown name returns false before anything runs or is spawned, and respond is not called.
    if (entry == nullptr)
        return false;
    // The spec and body are copied into the task, so a running call does not read entries_.
    auto run = [command = entry->command, body = entry->body, arguments = std::move(arguments),
                window = std::move(window), respond = std::move(respond)] {
        // The arguments are read before anything else, the window rule is
        // the first step of the body.
        auto answer = [&]() -> NativeAnswer {
            auto read = read_arguments(command, arguments);
            if (!read)
                return NativeAnswer::error(read.error());
            if (auto allowed = check_window_rule(command, window); !allowed)
                return NativeAnswer::error(allowed.error());
            return body(*read, window);
        };
        // An exception ends this call with the command's error; left to
        // escape, it would end the thread that runs the commands, and with it
        // the whole application.
        NativeAnswer result;
        try {
            result = answer();
        } catch (const std::exception& failure) {
            result = unexpected_failure(command, failure.what());
        } catch (...) {
            result = unexpected_failure(command, "unknown error");
        }
        try {
            // respond gets exactly one answer, whichever way it was made.
            respond(std::move(result));
        } catch (...) {  // NOLINT(bugprone-empty-catch): the shell answers
            // Left to the shell, which fails every call that got no answer.
        }
    };
    // An inline command runs and answers before invoke_handler returns; any other command is
    // handed to spawn_ and answers later.
    if (entry->command.runs == Runs::inline_on_loop)
        run();
    else
        spawn_(std::move(run));
    // true means the call was taken, not that it was answered.
    return true;
}

}  // namespace veltrano
