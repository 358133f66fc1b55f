#pragma once

// Typed readers over a tokenized JSON document.
//
// Records are read leniently in order and strictly in content: members in any
// order, unknown members skipped whatever they hold, a known member given twice
// refused (even after null), the first missing required member in declaration
// order named, and every record also accepted as an array of its values in
// declaration order. Integers are plain digits that fit the field's width.
//
// A record type opts in by declaring, in its own namespace,
//     Result<void, json::JsonError> read(json::Reader&, Record&);
// usually a one-line call to `read_struct`.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/document.hpp"
#include "json/error.hpp"

namespace veltrano::json {

class Reader {
  public:
    explicit Reader(const Document& doc, std::size_t pos = 0) : doc_(&doc), pos_(pos) {}

    const Document& doc() const { return *doc_; }
    std::size_t pos() const { return pos_; }
    void seek(std::size_t pos) { pos_ = pos; }
    const Token& peek() const { return doc_->at(pos_); }
    Tok kind() const { return peek().kind; }
    void advance() { ++pos_; }
    // Steps over the value at the cursor, however deep it is.
    void skip();
    std::string_view text(const Token& t) const { return doc_->text(t); }

    // True while reading the payload of a client's command, where an enumeration
    // written as {"name":{}} is accepted as well as {"name":null}.
    bool in_command() const { return in_command_; }
    void set_in_command(bool on) { in_command_ = on; }

    // A shape error placed at the token at the cursor (or at `token`).
    JsonError fail(std::string message) const { return fail_at(pos_, std::move(message)); }
    JsonError fail_at(std::size_t token, std::string message) const;

    // The value at the cursor in the reader's words: "integer `5`", "map", ...
    std::string unexpected() const;
    // "invalid type: {unexpected}, expected {what}" for the value at the cursor.
    JsonError invalid_type(std::string_view what) const;

  private:
    const Document* doc_;
    std::size_t pos_;
    bool in_command_ = false;
};

// ---- primitive values -------------------------------------------------------

Result<void, JsonError> read(Reader& r, bool& out);
Result<void, JsonError> read(Reader& r, std::string& out);
Result<void, JsonError> read(Reader& r, std::uint8_t& out);
Result<void, JsonError> read(Reader& r, std::uint16_t& out);
Result<void, JsonError> read(Reader& r, std::uint32_t& out);
Result<void, JsonError> read(Reader& r, std::uint64_t& out);
// Any JSON number, integers included, as the nearest 64-bit float.
Result<void, JsonError> read(Reader& r, double& out);

template <class T>
Result<void, JsonError> read(Reader& r, std::optional<T>& out);
template <class T>
Result<void, JsonError> read(Reader& r, std::vector<T>& out);
template <class T>
Result<void, JsonError> read(Reader& r, std::array<T, 2>& out);

// Propagates an error from an expression returning Result<void, JsonError>.
#define VT_JSON_TRY(expr)                          \
    do {                                           \
        if (auto vt_status_ = (expr); !vt_status_) \
            return vt_status_;                     \
    } while (false)

template <class T>
Result<void, JsonError> read(Reader& r, std::optional<T>& out) {
    if (r.kind() == Tok::null) {
        r.advance();
        out.reset();
        return {};
    }
    T value{};
    VT_JSON_TRY(read(r, value));
    out = std::move(value);
    return {};
}

template <class T>
Result<void, JsonError> read(Reader& r, std::vector<T>& out) {
    if (r.kind() != Tok::array)
        return Error{r.invalid_type("a sequence")};
    const Token& open = r.peek();
    out.clear();
    out.reserve(open.count());
    r.advance();
    while (r.kind() != Tok::array_end) {
        out.emplace_back();
        VT_JSON_TRY(read(r, out.back()));
    }
    r.advance();
    return {};
}

JsonError pair_length_error(const Reader& r);

template <class T>
Result<void, JsonError> read(Reader& r, std::array<T, 2>& out) {
    if (r.kind() != Tok::array)
        return Error{r.invalid_type("an array of length 2")};
    if (r.peek().count() != 2)
        return Error{pair_length_error(r)};
    r.advance();
    VT_JSON_TRY(read(r, out[0]));
    VT_JSON_TRY(read(r, out[1]));
    r.advance();
    return {};
}

// ---- records ----------------------------------------------------------------

enum class Need : std::uint8_t {
    required,   // must be present
    optional,   // std::optional: missing or null in an object is absent; an array must hold it
    defaulted,  // missing keeps the value the target already holds, in objects and arrays
};

template <class T>
struct Field {
    std::string_view name;
    T* target;
    Need need;
};

template <class T>
Field<T> required(std::string_view name, T& target) {
    return {name, &target, Need::required};
}
template <class T>
Field<std::optional<T>> optional(std::string_view name, std::optional<T>& target) {
    return {name, &target, Need::optional};
}
template <class T>
Field<T> defaulted(std::string_view name, T& target) {
    return {name, &target, Need::defaulted};
}

namespace detail {

JsonError duplicate_field(const Reader& r, std::size_t key_token, std::string_view name);
JsonError missing_field(const Reader& r, std::size_t token, std::string_view name);
JsonError too_short(const Reader& r, std::size_t token, std::size_t found,
                    std::string_view description, std::size_t expected);
JsonError too_long(const Reader& r, std::size_t token, std::size_t found);

// Reads the fields of an object at the cursor; members that are not fields are skipped.
template <class... T>
Result<void, JsonError> read_members(Reader& r, const Field<T>&... fields) {
    constexpr std::size_t n = sizeof...(T);
    const std::array<std::string_view, n> names{fields.name...};
    const std::array<Need, n> needs{fields.need...};
    std::array<bool, n> seen{};

    r.advance();  // past '{'
    while (r.kind() != Tok::object_end) {
        const std::size_t key_token = r.pos();
        const std::string_view key = r.text(r.peek());
        r.advance();
        std::size_t index = n;
        for (std::size_t i = 0; i < n; ++i) {
            if (names[i] == key) {
                index = i;
                break;
            }
        }
        if (index == n) {
            r.skip();
            continue;
        }
        if (seen[index])
            return Error{duplicate_field(r, key_token, key)};
        seen[index] = true;
        Result<void, JsonError> status;
        std::size_t k = 0;
        ((k++ == index ? (void)(status = read(r, *fields.target)) : (void)0), ...);
        if (!status)
            return status;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (!seen[i] && needs[i] == Need::required)
            return Error{missing_field(r, r.pos(), names[i])};
    }
    r.advance();  // past '}'
    return {};
}

// Reads the fields by position from the elements of the array whose end token
// is `end`, the cursor at the first element to read (a union's tag, if any,
// already consumed).
template <class... T>
Result<void, JsonError> read_elements(Reader& r, std::size_t end, std::string_view description,
                                      const Field<T>&... fields) {
    constexpr std::size_t n = sizeof...(T);
    std::size_t read_count = 0;
    Result<void, JsonError> status;
    auto one = [&](const auto& field) {
        if (!status)
            return;
        if (r.pos() == end) {
            if (field.need != Need::defaulted)
                status = Error{too_short(r, end, read_count, description, n)};
            return;
        }
        status = read(r, *field.target);
        ++read_count;
    };
    (one(fields), ...);
    (void)one;  // a union variant may have no fields at all
    if (!status)
        return status;
    if (r.pos() != end) {
        std::size_t total = read_count;
        for (Reader probe = r; probe.pos() != end; probe.skip())
            ++total;
        return Error{too_long(r, r.pos(), total)};
    }
    r.advance();  // past ']'
    return {};
}

}  // namespace detail

// Reads a record given as an object or as an array of its values in
// declaration order. `what` describes it in messages: "struct Dart".
template <class... T>
Result<void, JsonError> read_struct(Reader& r, std::string_view what, const Field<T>&... fields) {
    if (r.kind() == Tok::object)
        return detail::read_members(r, fields...);
    if (r.kind() == Tok::array) {
        const std::size_t end = r.peek().end();
        r.advance();
        return detail::read_elements(r, end, what, fields...);
    }
    return Error{r.invalid_type(what)};
}

// ---- enumerations and tagged unions -----------------------------------------

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_names(std::span<const std::string_view> names);

// Reads a unit enumeration: its name as a string, or an object holding that
// one name with null (or {} inside a command). Gives the index into `names`.
Result<std::size_t, JsonError> read_enum(Reader& r, std::span<const std::string_view> names,
                                         std::string_view what);

// At an object: finds the member `tag` and returns the token index of its value,
// refusing a missing or repeated tag. The cursor does not move.
Result<std::size_t, JsonError> find_tag(const Reader& r, std::string_view tag);

// Reads a union's tag value at the cursor: a string naming a variant, or (when
// `allow_index`) the variant's position.
Result<std::size_t, JsonError> read_variant_tag(Reader& r, std::span<const std::string_view> names,
                                                bool allow_index);

// Reads the members of a union's variant. At an object (`tag_value` the token of
// its tag), reads the object's members, the tag member being skipped like any
// unknown one. At an array whose first element (the tag) has been consumed,
// reads the rest by position. `what` names the variant: "struct variant X::Y".
template <class... T>
Result<void, JsonError> read_variant(Reader& r, std::size_t container, std::string_view what,
                                     const Field<T>&... fields) {
    const Document& doc = r.doc();
    if (doc.at(container).kind == Tok::object) {
        r.seek(container);
        return detail::read_members(r, fields...);
    }
    return detail::read_elements(r, doc.at(container).end(), what, fields...);
}

// Parses `text` and reads one T from it; the text must hold one value and
// nothing but white space around it. Errors carry their line and column.
template <class T>
Result<T, JsonError> from_json(std::string_view text) {
    auto doc = parse(text);
    if (!doc)
        return Error{std::move(doc.error())};
    Reader r(*doc);
    T value{};
    if (auto status = read(r, value); !status)
        return Error{std::move(status.error())};
    return value;
}

}  // namespace veltrano::json
