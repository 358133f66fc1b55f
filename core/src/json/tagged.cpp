/*
 * Finds which kind a tagged record is and, when asked, refuses object members that no kind lists.
 * For an object, read_tag finds the tag member through a copy of the reader, so the caller's
 * cursor stays on the object. For an array, it moves the caller's cursor past the bracket and
 * reads the tag as the first element.
 */
#include "json/tagged.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace veltrano::json::detail {

Result<std::size_t, JsonError> read_tag(Reader& r, std::string_view record, std::string_view tag,
                                        std::span<const std::string_view> tags, bool index_tags) {
    if (r.kind() == Tok::object) {
        auto found = find_tag(r, tag);
        if (!found)
            return Error{std::move(found.error())};
        Reader at_tag = r;
        at_tag.seek(*found);
        return read_variant_tag(at_tag, tags, index_tags);
    }
    if (r.kind() == Tok::array) {
        r.advance();
        // An empty array, [], has no tag to read.
        if (r.kind() == Tok::array_end)
            return Error{r.fail(fmt::format("missing field `{}`", tag))};
        return read_variant_tag(r, tags, index_tags);
    }
    return Error{r.invalid_type(fmt::format("internally tagged enum {}", record))};
}

Result<void, JsonError> refuse_unknown_members(const Reader& r, std::size_t container,
                                               std::string_view tag,
                                               std::span<const std::string_view> names) {
    const Document& doc = r.doc();
    // The array form has no member names, so there is nothing to refuse.
    if (doc.at(container).kind != Tok::object)
        return {};
    Reader walk(doc, container);
    const std::size_t end = doc.at(container).end();
    walk.advance();
    while (walk.pos() != end) {
        const std::size_t key_token = walk.pos();
        const std::string_view key = walk.text(doc.at(key_token));
        walk.advance();
        const bool known = key == tag || std::ranges::find(names, key) != names.end();
        if (!known) {
            return Error{walk.fail_at(key_token, fmt::format("unknown field `{}`, expected {}", key,
                                                             expected_names(names)))};
        }
        // Skips the member's value, however deeply nested, to reach the next key.
        walk.skip();
    }
    return {};
}

}  // namespace veltrano::json::detail
