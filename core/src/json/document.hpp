#pragma once

#include <cstdint>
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
    std::uint32_t a = 0;  // key/string/lexeme: arena offset; container: index of its end token
    std::uint32_t b = 0;  // key/string/lexeme: byte length; container: number of elements
    std::uint64_t u = 0;  // uint: the value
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
    std::string_view text(const Token& t) const { return {arena_.data() + t.a, t.b}; }

    // 1-based line and column of the last character of token i in the source.
    struct Place {
        std::uint32_t line = 0;
        std::uint32_t column = 0;
    };
    Place place_of(std::size_t token_index) const;

private:
    friend class Tokenizer;
    friend Result<Document> parse(std::string_view);

    std::string_view source_;
    std::vector<Token> tokens_;
    std::string arena_;
};

// Nesting deeper than this is refused as a syntax fault.
inline constexpr std::size_t max_depth = 128;

// Tokenizes one JSON value. White space (space, tab, line feed, carriage
// return) may surround it; anything else after it is refused. Invalid UTF-8,
// lone surrogates, a byte-order mark and over-deep nesting are syntax faults.
Result<Document> parse(std::string_view text);

}  // namespace veltrano::json
