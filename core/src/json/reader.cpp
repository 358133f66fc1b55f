/*
 * Implements the out-of-line parts of the typed JSON readers: stepping over values, building shape
 * errors placed by token, reading primitive values, formatting record messages, and reading unit
 * enumerations and union tags. Each reader looks at the token under the cursor. On success it
 * consumes that value, a container together with all its contents, and returns. On failure it
 * returns a shape error placed at some token. Containers are crossed in one jump using the end
 * index stored in their opening token, so no reader walks into a value it does not want. Error
 * places are computed from the document, so its source text must still be alive when an error is
 * built.
 */
#include "json/reader.hpp"

#include <charconv>
#include <limits>

#include <fmt/format.h>

namespace veltrano::json {

// The jump lands one past the matching end token. For [1,[2]] the outer array at token 0 ends at
// token 5, so the cursor moves to 6. Scalars and keys take a single step.
void Reader::skip() {
    const Token& t = peek();
    if (t.kind == Tok::object || t.kind == Tok::array) {
        pos_ = t.end() + 1;
    } else {
        ++pos_;
    }
}

// Every reader error is a shape fault; its line and column come from the token's position in the
// source.
JsonError Reader::fail_at(std::size_t token, std::string message) const {
    auto place = doc_->place_of(token);
    return JsonError{JsonError::Kind::shape, std::move(message), place.line, place.column};
}

// Keys and strings are both reported as strings quoting their decoded text. An end token is named
// after its container.
std::string Reader::unexpected() const {
    const Token& t = peek();
    switch (t.kind) {
        case Tok::uint:
            return fmt::format("integer `{}`", t.value());
        case Tok::neg_int:
            return fmt::format("integer `{}`", text(t));
        case Tok::real:
            return fmt::format("floating point `{}`", text(t));
        case Tok::string:
        case Tok::key:
            return fmt::format("string \"{}\"", text(t));
        case Tok::true_:
            return "boolean `true`";
        case Tok::false_:
            return "boolean `false`";
        case Tok::null:
            return "null";
        case Tok::array:
        case Tok::array_end:
            return "sequence";
        case Tok::object:
        case Tok::object_end:
            return "map";
    }
    // Fallback for a kind value that matches no case.
    return "value";
}

JsonError Reader::invalid_type(std::string_view what) const {
    return fail(fmt::format("invalid type: {}, expected {}", unexpected(), what));
}

// Only the literals true and false are accepted. A string "true" or the number 1 is an invalid
// type, and out is left unchanged.
Result<void, JsonError> read(Reader& r, bool& out) {
    switch (r.kind()) {
        case Tok::true_:
            out = true;
            break;
        case Tok::false_:
            out = false;
            break;
        default:
            return Error{r.invalid_type("a boolean")};
    }
    r.advance();
    return {};
}

Result<void, JsonError> read(Reader& r, std::string& out) {
    if (r.kind() != Tok::string)
        return Error{r.invalid_type("a string")};
    // Copies the text out of the arena, because the view is valid only as long as the document is.
    out.assign(r.text(r.peek()));
    r.advance();
    return {};
}

namespace {

// A uint token already holds its value, so the range check is one comparison with T's maximum: 300
// read as u8 is refused, not wrapped. A negative integer is refused as a bad value rather than a
// bad type, quoting its lexeme, e.g. `-1` for u32.
template <class T>
Result<void, JsonError> read_unsigned(Reader& r, T& out, std::string_view type_name) {
    const Token& t = r.peek();
    if (t.kind == Tok::uint) {
        if (t.value() > std::numeric_limits<T>::max()) {
            return Error{r.fail(
                fmt::format("invalid value: integer `{}`, expected {}", t.value(), type_name))};
        }
        out = static_cast<T>(t.value());
        r.advance();
        return {};
    }
    if (t.kind == Tok::neg_int) {
        return Error{
            r.fail(fmt::format("invalid value: integer `{}`, expected {}", r.text(t), type_name))};
    }
    return Error{r.invalid_type(type_name)};
}

}  // namespace

Result<void, JsonError> read(Reader& r, std::uint8_t& out) {
    return read_unsigned(r, out, "u8");
}
Result<void, JsonError> read(Reader& r, std::uint16_t& out) {
    return read_unsigned(r, out, "u16");
}
Result<void, JsonError> read(Reader& r, std::uint32_t& out) {
    return read_unsigned(r, out, "u32");
}
Result<void, JsonError> read(Reader& r, std::uint64_t& out) {
    return read_unsigned(r, out, "u64");
}

// Unsigned integers convert directly, rounding above 2^53. Negative and real lexemes go through
// from_chars, which must consume the whole lexeme; an out-of-range lexeme such as 1e999 is
// refused.
Result<void, JsonError> read(Reader& r, double& out) {
    const Token& t = r.peek();
    if (t.kind == Tok::uint) {
        out = static_cast<double>(t.value());
    } else if (t.kind == Tok::neg_int || t.kind == Tok::real) {
        const std::string_view text = r.text(t);
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
        if (ec != std::errc{} || end != text.data() + text.size()) {
            return Error{r.fail(fmt::format("invalid value: {}, expected f64", r.unexpected()))};
        }
    } else {
        return Error{r.invalid_type("f64")};
    }
    r.advance();
    return {};
}

// The length comes from the opening token's count, so [1,2,3] reports length 3.
JsonError pair_length_error(const Reader& r) {
    return r.fail(
        fmt::format("invalid length {}, expected an array of length 2", r.peek().count()));
}

namespace detail {

JsonError duplicate_field(const Reader& r, std::size_t key_token, std::string_view name) {
    return r.fail_at(key_token, fmt::format("duplicate field `{}`", name));
}

JsonError missing_field(const Reader& r, std::size_t token, std::string_view name) {
    return r.fail_at(token, fmt::format("missing field `{}`", name));
}

// The wording follows the expected count: 1 gives "element", 3 gives "elements".
JsonError too_short(const Reader& r, std::size_t token, std::size_t found,
                    std::string_view description, std::size_t expected) {
    return r.fail_at(token, fmt::format("invalid length {}, expected {} with {} element{}", found,
                                        description, expected, expected == 1 ? "" : "s"));
}

// found is the array's total element count, supplied by the caller.
JsonError too_long(const Reader& r, std::size_t token, std::size_t found) {
    return r.fail_at(token,
                     fmt::format("invalid length {}, expected fewer elements in array", found));
}

}  // namespace detail

// With three or more names the list is joined by commas alone, with no "or".
std::string expected_names(std::span<const std::string_view> names) {
    if (names.empty())
        return "there are no variants";
    if (names.size() == 1)
        return fmt::format("`{}`", names[0]);
    if (names.size() == 2)
        return fmt::format("`{}` or `{}`", names[0], names[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += fmt::format("`{}`", names[i]);
    }
    return out;
}

namespace {

// Exact, case-sensitive match returning the first equal index. The error is placed at the name
// token, and the cursor does not move.
Result<std::size_t, JsonError> find_name(const Reader& r, std::span<const std::string_view> names) {
    const std::string_view name = r.text(r.peek());
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name)
            return i;
    }
    return Error{
        r.fail(fmt::format("unknown variant `{}`, expected {}", name, expected_names(names)))};
}

}  // namespace

// A string name is looked up and consumed on success. An object must hold exactly one member: its
// key names the variant, and its value must be a unit. On success the cursor jumps past the whole
// object, so {"a":null} at token 0, ending at token 3, leaves the cursor at 4.
Result<std::size_t, JsonError> read_enum(Reader& r, std::span<const std::string_view> names,
                                         std::string_view what) {
    if (r.kind() == Tok::string) {
        auto index = find_name(r, names);
        if (index)
            r.advance();
        return index;
    }
    if (r.kind() != Tok::object)
        return Error{r.invalid_type(what)};
    if (r.peek().count() != 1) {
        return Error{r.fail(fmt::format("invalid value: map, expected map with a single key"))};
    }
    const std::size_t end = r.peek().end();
    r.advance();  // the one key
    auto index = find_name(r, names);
    if (!index)
        return index;
    r.advance();  // its value: a unit
    const Token& value = r.peek();
    const bool empty_object = value.kind == Tok::object && value.count() == 0;
    // {"a":{}} is accepted only inside a command; elsewhere it reads as "invalid type: map,
    // expected unit".
    if (value.kind != Tok::null && !(empty_object && r.in_command())) {
        return Error{r.invalid_type("unit")};
    }
    r.seek(end + 1);
    return index;
}

// Walks a copy of the reader over the key/value pairs, so the caller's cursor stays put. found
// stays 0 until the tag is seen, and 0 never names a value token. A repeated tag is reported at
// its second key; a missing one is reported at the object's end token.
Result<std::size_t, JsonError> find_tag(const Reader& r, std::string_view tag) {
    const Document& doc = r.doc();
    const std::size_t end = r.peek().end();
    std::size_t found = 0;
    Reader walk = r;
    walk.advance();
    while (walk.pos() != end) {
        const std::size_t key_token = walk.pos();
        const bool is_tag = walk.text(doc.at(key_token)) == tag;
        walk.advance();
        if (is_tag) {
            if (found != 0)
                return Error{detail::duplicate_field(r, key_token, tag)};
            found = walk.pos();
        }
        // Steps over the value, which may be nested, to reach the next key.
        walk.skip();
    }
    if (found == 0)
        return Error{detail::missing_field(r, end, tag)};
    return found;
}

// With allow_index, an unsigned integer selects the variant by position: with three names, 2 is
// accepted and 3 is refused. Any other kind, including a negative integer, is an invalid type.
Result<std::size_t, JsonError> read_variant_tag(Reader& r, std::span<const std::string_view> names,
                                                bool allow_index) {
    const Token& t = r.peek();
    if (t.kind == Tok::string) {
        auto index = find_name(r, names);
        if (index)
            r.advance();
        return index;
    }
    if (allow_index && t.kind == Tok::uint) {
        if (t.value() >= names.size()) {
            return Error{r.fail(
                fmt::format("invalid value: integer `{}`, expected variant index 0 <= i < {}",
                            t.value(), names.size()))};
        }
        r.advance();
        return static_cast<std::size_t>(t.value());
    }
    return Error{r.invalid_type("variant identifier")};
}

}  // namespace veltrano::json
