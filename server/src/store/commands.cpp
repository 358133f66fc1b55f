// JSON form of action requests and commands.

#include "commands.hpp"

#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "json/reader.hpp"
#include "json/tagged.hpp"
#include "json/writer.hpp"

namespace veltrano {

namespace {

// Builds one field entry: the JSON member's name, a pointer to the target and its need. When `p`
// is const, V deduces as const, so the same call yields fields for the writer without copying.
template <class V>
json::Field<V> member(std::string_view name, V& target, json::Need need = json::Need::required) {
    return {name, &target, need};
}

// The payload members of each kind in declaration order. The one list serves
// the reader (P non-const) and the writer (P const), so the two cannot drift
// apart. Unit kinds have none.
template <class P>
auto payload_fields(P& p) {
    using T = std::remove_const_t<P>;
    using C = Command;
    using json::Need;
    // Kinds whose members are alike have alike entries, each its own.
    // NOLINTBEGIN(bugprone-branch-clone)
    if constexpr (std::is_same_v<T, C::Claim>) {
        // The only defaulted member in the list. Every other member is required, except
        // CorrectResult's `index`.
        return std::tuple{member("force", p.force, Need::defaulted)};
    } else if constexpr (std::is_same_v<T, C::NewMatch>) {
        return std::tuple{member("config", p.config)};
    } else if constexpr (std::is_same_v<T, C::RestoreHistory>) {
        return std::tuple{member("id", p.id)};
    } else if constexpr (std::is_same_v<T, C::Score>) {
        return std::tuple{member("input", p.input)};
    } else if constexpr (std::is_same_v<T, C::CorrectResult>) {
        // `index` may be absent. The back-fill tells an absent or null index apart from a whole
        // number equal to the fixture's completed count, and only the latter pushes an undo entry
        // there.
        return std::tuple{member("index", p.index, Need::optional), member("legs", p.legs),
                          member("sets", p.sets)};
    } else if constexpr (std::is_same_v<T, C::SaveFormat>) {
        return std::tuple{member("format", p.format)};
    } else if constexpr (std::is_same_v<T, C::DeleteFormat>) {
        return std::tuple{member("id", p.id)};
    } else if constexpr (std::is_same_v<T, C::SaveTeam>) {
        return std::tuple{member("team", p.team)};
    } else if constexpr (std::is_same_v<T, C::DeleteTeam>) {
        return std::tuple{member("id", p.id)};
    } else if constexpr (std::is_same_v<T, C::NewFixture>) {
        return std::tuple{member("format", p.format), member("teams", p.teams),
                          member("date", p.date)};
    } else if constexpr (std::is_same_v<T, C::FixtureRosters>) {
        return std::tuple{member("players", p.players)};
    } else if constexpr (std::is_same_v<T, C::FixtureLineup>) {
        return std::tuple{member("index", p.index), member("lineup", p.lineup)};
    } else if constexpr (std::is_same_v<T, C::MoveFixtureGame>) {
        return std::tuple{member("from", p.from), member("to", p.to)};
    } else if constexpr (std::is_same_v<T, C::FixtureStartingSide>) {
        return std::tuple{member("side", p.side)};
    } else if constexpr (std::is_same_v<T, C::ScorerLineup>) {
        return std::tuple{member("index", p.index), member("lineup", p.lineup)};
    } else if constexpr (std::is_same_v<T, C::ScorerStartingSide>) {
        return std::tuple{member("side", p.side)};
    } else if constexpr (std::is_same_v<T, C::ChangeRules>) {
        return std::tuple{member("rules", p.rules)};
    } else if constexpr (std::is_same_v<T, C::HoldFixtureOverlay>) {
        return std::tuple{member("hold", p.hold)};
    } else if constexpr (std::is_same_v<T, C::SetOverlayMode>) {
        return std::tuple{member("mode", p.mode)};
    } else if constexpr (std::is_same_v<T, C::SetOverlaySize>) {
        return std::tuple{member("size_percent", p.size_percent)};
    } else {
        // A kind with members that is not listed fails to compile in the reader.
        return std::tuple{};
    }
    // NOLINTEND(bugprone-branch-clone)
}

// Folds over every alternative of the command variant. Each kind must be empty (a unit kind) or
// have at least one listed field. A kind with data members that falls to the final empty branch
// gets a tuple size of 0 and fails the assertion below.
template <class... Kind>
constexpr bool every_kind_lists_its_members(std::type_identity<std::variant<Kind...>>) {
    return ((std::is_empty_v<Kind> ||
             std::tuple_size_v<decltype(payload_fields(std::declval<Kind&>()))> > 0) &&
            ...);
}
static_assert(every_kind_lists_its_members(std::type_identity<Command::Kind>{}),
              "a kind with members must list them in payload_fields");

// Shared by read() and write(). The tag member is "type", matching the member write() emits first.
constexpr json::TaggedForm<command_kind_count> command_form{
    .record = "Command",
    .tag = "type",
    .tags = command_tags,
    .kind_names = command_variant_names,
    // Only the tag's text names a kind; its position number does not.
    .index_tags = false,
};

}  // namespace

std::string_view Command::tag() const {
    // The variant's alternative index selects the tag text, so command_tags must list tags in the
    // same order as the variant's alternatives.
    return command_tags[kind.index()];
}

// ---- writing ---------------------------------------------------------------

void write(std::string& out, const Command& command) {
    json::ObjectWriter w(out);
    w.field("type", command.tag());
    // For each payload, expands its field list into one `field` call per member, in payload_fields
    // order. A unit kind expands to nothing, giving {"type":"..."}.
    std::visit(
        [&](const auto& payload) {
            std::apply([&](const auto&... fields) { (w.field(fields.name, *fields.target), ...); },
                       payload_fields(payload));
        },
        command.kind);
    w.end();
}

void write(std::string& out, const ActionRequest& request) {
    // This member order and formatting are stored as the event's request text. check_replay
    // compares a new request's text with it byte for byte, so any change here would make an exact
    // retry look like a reused id and be refused.
    json::ObjectWriter(out)
        .field("id", request.id)
        .field("revision", request.revision)
        .field("client_id", request.client_id)
        .field("client_name", request.client_name)
        .field("command", request.command)
        .end();
}

std::string request_to_json(const ActionRequest& request) {
    std::string out;
    // An initial capacity only; longer requests grow the string as usual.
    out.reserve(128);
    write(out, request);
    return out;
}

// ---- reading ---------------------------------------------------------------

Result<void, json::JsonError> read(json::Reader& r, Command& command) {
    // Enumerations inside a command also accept {"name":{}}.
    const bool outer = r.in_command();
    // The flag stays set while the whole command is read, including nested enumerations.
    r.set_in_command(true);
    auto status =
        json::read_tagged(r, command.kind, command_form, [](auto& p) { return payload_fields(p); });
    // Put back whatever the caller had, also when reading failed, because the status is kept and
    // returned afterwards.
    r.set_in_command(outer);
    return status;
}

Result<void, json::JsonError> read(json::Reader& r, ActionRequest& request) {
    // All five members are required.
    return json::read_struct(r, "struct ActionRequest", json::required("id", request.id),
                             json::required("revision", request.revision),
                             json::required("client_id", request.client_id),
                             json::required("client_name", request.client_name),
                             json::required("command", request.command));
}

Result<ActionRequest, json::JsonError> read_action_request(std::string_view body) {
    // Reads the whole body as one ActionRequest; any JSON failure comes back as the JsonError.
    return json::from_json<ActionRequest>(body);
}

}  // namespace veltrano
