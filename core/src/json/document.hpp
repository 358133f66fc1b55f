#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/error.hpp"

namespace veltrano::json {

enum class Tok : std::uint8_t {
    object,
    object_end,
    array,
    array_end,
    key,
    string,
    uint,     // a non-negative integer without fraction or exponent that fits 64 bits
    neg_int,  // an integer with a minus sign (kept as its lexeme)
    real,     // anything else numeric: fraction, exponent or beyond 64 bits (lexeme)
    true_,
    false_,
    null,
};

// One event of a validated JSON text. Strings and number lexemes live in the
// document's arena; containers know where they end, so skipping an unknown
// member costs nothing.
struct Token {
    Tok kind = Tok::null;

    // A key, string or number lexeme at `offset` in the arena.
    static Token text(Tok kind, std::uint32_t offset, std::uint32_t length) {
        return Token(kind, offset, length, 0);
    }
    // A non-negative integer.
    static Token number(std::uint64_t value) { return Token(Tok::uint, 0, 0, value); }
    // A container's opening or closing token, or a literal; an opening token
    // learns its end when the container closes.
    static Token mark(Tok kind) { return Token(kind, 0, 0, 0); }

    // key, string, neg_int, real: the text's arena offset and byte length.
    std::uint32_t text_offset() const { return first_; }
    std::uint32_t text_length() const { return second_; }
    // object, array: the index of the matching end token and the number of
    // elements (members, for an object).
    std::uint32_t end() const { return first_; }
    std::uint32_t count() const { return second_; }
    void close(std::uint32_t end, std::uint32_t count) {
        first_ = end;
        second_ = count;
    }
    // uint: the value.
    std::uint64_t value() const { return value_; }

  private:
    Token(Tok k, std::uint32_t first, std::uint32_t second, std::uint64_t value)
        : kind(k), first_(first), second_(second), value_(value) {}

    std::uint32_t first_ = 0;
    std::uint32_t second_ = 0;
    std::uint64_t value_ = 0;
};

// A JSON text checked by the tokenizer and flattened into tokens. The typed
// readers walk the tokens; nothing is built in between. The source text must
// outlive the document (it is only read again to place an error).
class Document {
  public:
    const std::vector<Token>& tokens() const { return tokens_; }
    const Token& at(std::size_t i) const { return tokens_[i]; }
    std::size_t size() const { return tokens_.size(); }

    // The decoded text of a key, string or number token.
    std::string_view text(const Token& t) const {
        return {arena_.data() + t.text_offset(), t.text_length()};
    }

    // 1-based line and column of the last character of token i in the source.
    struct Place {
        std::uint32_t line = 0;
        std::uint32_t column = 0;
    };
    Place place_of(std::size_t token_index) const;

  private:
    friend class Tokenizer;
    friend Result<Document, JsonError> parse(std::string_view);

    std::string_view source_;
    std::vector<Token> tokens_;
    std::string arena_;
};

// The value token of member `key` of the object at token `object` (the last
// one when the key is repeated); none when there is no such member or the
// token is no object.
std::optional<std::size_t> member(const Document& doc, std::size_t object, std::string_view key);

// Nesting deeper than this is refused as a syntax fault.
inline constexpr std::size_t max_depth = 128;

// Tokenizes one JSON value. White space (space, tab, line feed, carriage
// return) may surround it; anything else after it is refused. Invalid UTF-8,
// lone surrogates, a byte-order mark and over-deep nesting are syntax faults.
Result<Document, JsonError> parse(std::string_view text);

}  // namespace veltrano::json
