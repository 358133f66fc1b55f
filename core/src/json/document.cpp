/*
 * Turns JSON text into a flat token list for the typed readers. Boost.JSON's basic_parser drives
 * Handler, which appends one token per container start or end, key and value, and copies strings,
 * keys and the text of negative or real numbers into a shared arena. Each container's start token
 * is patched with the index of its end token and its element count, so a reader can skip a whole
 * value in one step. Syntax errors are placed by the byte where parsing stopped; later errors use
 * place_of, which scans the source again counting tokens. member looks up a key among an object's
 * tokens.
 */
#include "json/document.hpp"

#include <cctype>
#include <limits>

#include <boost/json/basic_parser_impl.hpp>
#include <fmt/format.h>

namespace veltrano::json {

std::string JsonError::to_string() const {
    if (line == 0)
        return message;
    return fmt::format("{} at line {} column {}", message, line, column);
}

namespace {

namespace bj = boost::json;

// Sizes are kept in 32 bits; texts this large never reach a reader.
constexpr std::size_t max_text_size = std::numeric_limits<std::uint32_t>::max() / 2;

struct Handler {
    // basic_parser requires these limits from its handler. The largest size_t leaves array,
    // object, string and key sizes unbounded here; parse caps the size of the text instead.
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);

    // Both pointers are set by parse before any text is written to the parser.
    std::vector<Token>* tokens;
    std::string* arena;
    std::vector<std::uint32_t> open;  // indexes of the containers not yet closed
    std::string number;               // lexeme of the number being read
    std::uint32_t piece_start = 0;    // arena offset of the string being read

    bool on_document_begin(bj::error_code&) { return true; }
    bool on_document_end(bj::error_code&) { return true; }

    // The start token is pushed before its contents and its index kept on open, so end can patch
    // it when the matching close arrives.
    bool begin(Tok kind) {
        open.push_back(static_cast<std::uint32_t>(tokens->size()));
        tokens->push_back(Token::mark(kind));
        return true;
    }
    // basic_parser closes only containers it has opened, so open is never empty here. The start
    // token receives the index of the end token and n, the parser's count of elements or members.
    bool end(Tok kind, std::size_t n) {
        std::uint32_t start = open.back();
        open.pop_back();
        auto end_index = static_cast<std::uint32_t>(tokens->size());
        (*tokens)[start].close(end_index, static_cast<std::uint32_t>(n));
        tokens->push_back(Token::mark(kind));
        return true;
    }
    bool on_array_begin(bj::error_code&) { return begin(Tok::array); }
    bool on_array_end(std::size_t n, bj::error_code&) { return end(Tok::array_end, n); }
    bool on_object_begin(bj::error_code&) { return begin(Tok::object); }
    bool on_object_end(std::size_t n, bj::error_code&) { return end(Tok::object_end, n); }

    // n is the length of the whole string so far, including this piece. When it equals the piece's
    // size, this is the first piece, so the arena offset is recorded. Example: "abc" arriving as
    // "ab" (n 2) and then "c" (n 3) starts at the first call, and both pieces are appended.
    bool piece(bj::string_view s, std::size_t n) {
        if (n == s.size())
            piece_start = static_cast<std::uint32_t>(arena->size());
        arena->append(s.data(), s.size());
        return true;
    }
    bool finish_text(Tok kind, bj::string_view s, std::size_t n) {
        piece(s, n);
        // The token records the arena offset of the first piece and the total length n, so a split
        // string reads back as one run.
        tokens->push_back(Token::text(kind, piece_start, static_cast<std::uint32_t>(n)));
        return true;
    }
    bool on_string_part(bj::string_view s, std::size_t n, bj::error_code&) { return piece(s, n); }
    bool on_string(bj::string_view s, std::size_t n, bj::error_code&) {
        return finish_text(Tok::string, s, n);
    }
    bool on_key_part(bj::string_view s, std::size_t n, bj::error_code&) { return piece(s, n); }
    bool on_key(bj::string_view s, std::size_t n, bj::error_code&) {
        return finish_text(Tok::key, s, n);
    }

    bool on_number_part(bj::string_view s, bj::error_code&) {
        number.append(s.data(), s.size());
        return true;
    }
    // Completes the number's text and copies it into the arena. It is used for the values kept as
    // text: negative integers and reals.
    bool lexeme(Tok kind, bj::string_view s) {
        number.append(s.data(), s.size());
        auto at = static_cast<std::uint32_t>(arena->size());
        arena->append(number);
        tokens->push_back(Token::text(kind, at, static_cast<std::uint32_t>(number.size())));
        number.clear();
        return true;
    }
    bool on_int64(std::int64_t i, bj::string_view s, bj::error_code&) {
        // The sign is the first character of the whole lexeme: the accumulated parts when the
        // number arrived split, otherwise this final piece. Non-negative values become plain
        // number tokens and their text is dropped.
        const char first = number.empty() ? (s.empty() ? '0' : s.front()) : number.front();
        if (first != '-') {
            number.clear();
            tokens->push_back(Token::number(static_cast<std::uint64_t>(i)));
            return true;
        }
        return lexeme(Tok::neg_int, s);
    }
    bool on_uint64(std::uint64_t u, bj::string_view, bj::error_code&) {
        number.clear();
        tokens->push_back(Token::number(u));
        return true;
    }
    bool on_double(double, bj::string_view s, bj::error_code&) { return lexeme(Tok::real, s); }
    bool on_bool(bool b, bj::error_code&) const {
        tokens->push_back(Token::mark(b ? Tok::true_ : Tok::false_));
        return true;
    }
    bool on_null(bj::error_code&) const {
        tokens->push_back(Token::mark(Tok::null));
        return true;
    }
    // basic_parser requires these callbacks even though parse leaves comments at the default,
    // where they are not allowed.
    bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
    bool on_comment(bj::string_view, bj::error_code&) { return true; }
};

struct LineColumn {
    std::uint32_t line = 1;
    std::uint32_t column = 0;
};

// Line and column of the byte at `offset` (the column counts bytes, 1-based).
LineColumn line_column(std::string_view text, std::size_t offset) {
    LineColumn lc;
    std::size_t end = std::min(offset + 1, text.size());
    for (std::size_t i = 0; i < end; ++i) {
        if (text[i] == '\n') {
            ++lc.line;
            lc.column = 0;
        } else {
            ++lc.column;
        }
    }
    return lc;
}

std::string syntax_message(const bj::error_code& ec, bool at_end) {
    using bj::error;
    // Text that ran out is reported as an unfinished value, whatever code the parser gave.
    if (at_end || ec == error::incomplete)
        return "EOF while parsing a value";
    if (ec == error::too_deep)
        return "recursion limit exceeded";
    if (ec == error::illegal_leading_surrogate || ec == error::illegal_trailing_surrogate ||
        ec == error::expected_utf16_escape)
        return "lone leading or trailing surrogate in hex escape";
    if (ec == error::expected_hex_digit || ec == error::invalid_escape)
        return "invalid escape";
    if (ec == error::syntax)
        return "expected value or invalid UTF-8";
    return ec.message();
}

}  // namespace

Result<Document, JsonError> parse(std::string_view text) {
    Document doc;
    doc.source_ = text;
    // Checked before any token is made, so offsets and lengths fit the 32-bit token fields.
    if (text.size() > max_text_size) {
        return Error{JsonError{JsonError::Kind::syntax, "JSON text is too large"}};
    }
    // The capacities are estimates from the text size: one token per 6 bytes and an arena half the
    // size of the text. Both grow if the estimate is short.
    doc.tokens_.reserve(text.size() / 6 + 4);
    doc.arena_.reserve(text.size() / 2 + 16);

    bj::parse_options options;
    options.max_depth = max_depth;
    // max_depth bounds nesting; a deeper text ends with too_deep.
    bj::basic_parser<Handler> parser(options);
    parser.handler().tokens = &doc.tokens_;
    parser.handler().arena = &doc.arena_;

    bj::error_code ec;
    // The whole text is passed with more set to false, so the document must be complete. The
    // return value is the number of bytes consumed, which can stop short of trailing content.
    std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
    if (ec) {
        // The parser reports how far it got; place the fault on the byte it stopped at.
        std::size_t at = std::min(used, text.empty() ? 0 : text.size() - 1);
        LineColumn lc = line_column(text, at);
        // Consuming every byte and still failing means the text ended in the middle of a value.
        // The depth limit is the exception and keeps its own message.
        bool at_end = used >= text.size() && ec != bj::error::too_deep;
        if (text.empty())
            lc = {1, 0};
        return Error{
            JsonError{JsonError::Kind::syntax, syntax_message(ec, at_end), lc.line, lc.column}};
    }
    // Parsing stops after one complete value. Anything after it other than JSON whitespace is
    // refused at the position of its first byte.
    for (std::size_t i = used; i < text.size(); ++i) {
        char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
            continue;
        LineColumn lc = line_column(text, i);
        return Error{JsonError{JsonError::Kind::syntax, "trailing characters", lc.line, lc.column}};
    }
    return doc;
}

Document::Place Document::place_of(std::size_t token_index) const {
    // Walk the (already validated) source again, counting tokens, to find where
    // token `token_index` ends. Only errors take this path.
    std::string_view s = source_;
    std::size_t i = 0;
    std::size_t count = 0;
    // Commas and colons are skipped with the whitespace because they have no tokens of their own.
    auto skip_ws = [&] {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' ||
                                s[i] == ',' || s[i] == ':'))
            ++i;
    };
    while (true) {
        skip_ws();
        if (i >= s.size())
            break;
        std::size_t start = i;
        char c = s[i];
        if (c == '{' || c == '}' || c == '[' || c == ']') {
            ++i;
        } else if (c == '"') {
            ++i;
            // A backslash skips the escaped character too, so an escaped quote does not end the
            // string.
            while (i < s.size() && s[i] != '"')
                i += (s[i] == '\\') ? 2 : 1;
            ++i;
        } else if (c == 't' || c == 'n') {
            i += 4;
        } else if (c == 'f') {
            i += 5;
        } else {
            // Anything else is a number, whose characters run up to the next delimiter.
            while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '-' ||
                                    s[i] == '+' || s[i] == '.' || s[i] == 'e' || s[i] == 'E'))
                ++i;
        }
        if (count == token_index) {
            std::size_t last = i > start ? i - 1 : start;
            LineColumn lc = line_column(s, std::min(last, s.size() - 1));
            return {lc.line, lc.column};
        }
        ++count;
    }
    // An index past the last token lands on the text's final byte.
    LineColumn lc = line_column(s, s.empty() ? 0 : s.size() - 1);
    return {lc.line, lc.column};
}

std::optional<std::size_t> member(const Document& doc, std::size_t object, std::string_view key) {
    if (object >= doc.size() || doc.at(object).kind != Tok::object)
        return std::nullopt;
    // The token just past the value at token `v`.
    const auto after_value = [&doc](std::size_t v) -> std::size_t {
        const Token& t = doc.at(v);
        if (t.kind == Tok::object || t.kind == Tok::array)
            return t.end() + 1;
        return v + 1;
    };
    std::optional<std::size_t> found;
    std::size_t pos = object + 1;
    // Walks the key and value pairs from the token after the object's start to its end token. A
    // container value is jumped over through its stored end index, so nested keys are never taken
    // for members.
    while (doc.at(pos).kind != Tok::object_end) {
        const std::size_t value = pos + 1;
        // Scanning goes on after a match, so when a key repeats, the value of its last occurrence
        // is returned.
        if (doc.text(doc.at(pos)) == key)
            found = value;
        pos = after_value(value);
    }
    return found;
}

}  // namespace veltrano::json
