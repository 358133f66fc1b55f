#pragma once

// The reader of tagged records: a variant written as an object whose tag
// member (anywhere among the members) names its kind, or as an array of the
// tag followed by the kind's values by position.
//
// The caller gives the names and one field list per kind; a kind with members
// whose list is missing fails to compile, so a new kind cannot be forgotten.

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "json/reader.hpp"

namespace veltrano::json {

// How one tagged record is spelt, N being the number of its kinds.
template <std::size_t N>
struct TaggedForm {
    // The record's name in messages: "internally tagged enum {record}",
    // "struct variant {record}::{kind name}".
    std::string_view record;
    // The tag member of the object form ("type").
    std::string_view tag;
    // The tags and the kinds' names, by kind index.
    std::array<std::string_view, N> tags;
    std::array<std::string_view, N> kind_names;
    // A kind's position number is accepted as its tag as well as its name.
    bool index_tags = false;
    // A kind with members refuses any member that is neither the tag nor its own.
    bool strict_members = false;
};

namespace detail {

// Reads the tag, the member `tag` anywhere in an object or the first element
// of an array, and leaves the cursor where the kind's reader expects it.
Result<std::size_t, JsonError> read_tag(Reader& r, std::string_view record, std::string_view tag,
                                        std::span<const std::string_view> tags, bool index_tags);

// At an object, refuses the first member that is neither `tag` nor one of `names`.
Result<void, JsonError> refuse_unknown_members(const Reader& r, std::size_t container,
                                               std::string_view tag,
                                               std::span<const std::string_view> names);

// Reads kind I from the record at `container`: the object's members, or the
// array's elements after the tag (the cursor already past it).
template <std::size_t I, class Variant, std::size_t N, class FieldsOf>
Result<void, JsonError> read_kind(Reader& r, std::size_t container, Variant& out,
                                  const TaggedForm<N>& form, const FieldsOf& fields_of) {
    using P = std::variant_alternative_t<I, Variant>;
    P payload{};
    auto fields = fields_of(payload);
    constexpr std::size_t field_count = std::tuple_size_v<decltype(fields)>;
    static_assert(field_count > 0 || std::is_empty_v<P>, "a kind with members must list them");
    const bool object = r.doc().at(container).kind == Tok::object;
    if constexpr (field_count == 0) {
        if (object) {
            // A kind without members ignores whatever else its object holds.
            r.seek(container);
            r.skip();
        } else {
            VT_JSON_TRY(read_variant(r, container, ""));
        }
    } else {
        // The description only appears in the array form's length messages.
        std::string what;
        if (!object) {
            what.append("struct variant ")
                .append(form.record)
                .append("::")
                .append(form.kind_names[I]);
        }
        VT_JSON_TRY(std::apply(
            [&](const auto&... field) -> Result<void, JsonError> {
                if (form.strict_members) {
                    const std::array<std::string_view, field_count> names{field.name...};
                    VT_JSON_TRY(refuse_unknown_members(r, container, form.tag, names));
                }
                return read_variant(r, container, what, field...);
            },
            fields));
    }
    out = std::move(payload);
    return {};
}

template <class Variant, std::size_t N, class FieldsOf, std::size_t... I>
Result<void, JsonError> read_kind_at(std::size_t kind, Reader& r, std::size_t container,
                                     Variant& out, const TaggedForm<N>& form,
                                     const FieldsOf& fields_of, std::index_sequence<I...>) {
    using KindReader = Result<void, JsonError> (*)(Reader&, std::size_t, Variant&,
                                                   const TaggedForm<N>&, const FieldsOf&);
    static constexpr std::array<KindReader, N> readers{&read_kind<I, Variant, N, FieldsOf>...};
    return readers[kind](r, container, out, form, fields_of);
}

}  // namespace detail

// Reads a tagged record into `out`. `fields_of(payload)` gives the tuple of
// json::Field of each kind's payload in declaration order (an empty tuple for
// a kind without members).
template <class Variant, std::size_t N, class FieldsOf>
Result<void, JsonError> read_tagged(Reader& r, Variant& out, const TaggedForm<N>& form,
                                    const FieldsOf& fields_of) {
    static_assert(N == std::variant_size_v<Variant>, "every kind needs its tag and its name");
    const std::size_t container = r.pos();
    auto kind = detail::read_tag(r, form.record, form.tag, form.tags, form.index_tags);
    if (!kind)
        return Error{std::move(kind.error())};
    return detail::read_kind_at(*kind, r, container, out, form, fields_of,
                                std::make_index_sequence<N>{});
}

}  // namespace veltrano::json
