// JSON form of the fixture records.

#include <array>

#include "fixture.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace veltrano {

namespace {

// Indexed by the GameKind value (singles 0, doubles 1). Writing indexes it directly and reading
// casts read_enum's index back, so this order must follow the enum.
constexpr std::array<std::string_view, 2> game_kind_names{"singles", "doubles"};

}  // namespace

// ---- writing ---------------------------------------------------------------

void write(std::string& out, GameKind kind) {
    // Expects kind to be 0 or 1, the only two indexes of the name table.
    json::write_string(out, game_kind_names[static_cast<std::size_t>(kind)]);
}

void write(std::string& out, const GameFormat& g) {
    // Keys follow GameFormat's declaration order, legs before sets. sets_to_win is the one field
    // read back with json::optional.
    json::ObjectWriter(out)
        .field("kind", g.kind)
        .field("starting_score", g.starting_score)
        .field("finish_rule", g.finish_rule)
        .field("legs_to_win", g.legs_to_win)
        .field("sets_to_win", g.sets_to_win)
        .field("points", g.points)
        .end();
}

void write(std::string& out, const FixtureFormat& f) {
    json::ObjectWriter(out)
        .field("id", f.id)
        .field("name", f.name)
        .field("games", f.games)
        .field("singles_limit", f.singles_limit)
        .field("doubles_limit", f.doubles_limit)
        .end();
}

void write(std::string& out, const Team& t) {
    json::ObjectWriter(out)
        .field("id", t.id)
        .field("name", t.name)
        .field("players", t.players)
        .end();
}

void write(std::string& out, const Lineup& l) {
    json::ObjectWriter(out)
        .field("players", l.players)
        .field("starting_side", l.starting_side)
        .end();
}

// Completed games are written as whole matches, so a fixture's text grows with every game played.
void write(std::string& out, const Fixture& f) {
    json::ObjectWriter(out)
        .field("format", f.format)
        .field("teams", f.teams)
        .field("date", f.date)
        .field("lineups", f.lineups)
        .field("completed", f.completed)
        .end();
}

// ---- reading ---------------------------------------------------------------
//
// No fixture field has a default: everything is required except a game's
// sets_to_win, which reads as absent when missing or null.

Result<void, json::JsonError> read(json::Reader& r, GameKind& kind) {
    // read_enum returns the position of the matching name in game_kind_names, and that position is
    // cast straight to GameKind.
    auto index = json::read_enum(r, game_kind_names, "enum GameKind");
    if (!index)
        return Error{std::move(index.error())};
    kind = static_cast<GameKind>(*index);
    return {};
}

Result<void, json::JsonError> read(json::Reader& r, GameFormat& g) {
    // sets_to_win is the only field that may be absent. A missing key of any other field refuses
    // the whole struct.
    return json::read_struct(
        r, "struct GameFormat", json::required("kind", g.kind),
        json::required("starting_score", g.starting_score),
        json::required("finish_rule", g.finish_rule), json::required("legs_to_win", g.legs_to_win),
        json::optional("sets_to_win", g.sets_to_win), json::required("points", g.points));
}

Result<void, json::JsonError> read(json::Reader& r, FixtureFormat& f) {
    return json::read_struct(r, "struct FixtureFormat", json::required("id", f.id),
                             json::required("name", f.name), json::required("games", f.games),
                             json::required("singles_limit", f.singles_limit),
                             json::required("doubles_limit", f.doubles_limit));
}

Result<void, json::JsonError> read(json::Reader& r, Team& t) {
    return json::read_struct(r, "struct Team", json::required("id", t.id),
                             json::required("name", t.name), json::required("players", t.players));
}

Result<void, json::JsonError> read(json::Reader& r, Lineup& l) {
    return json::read_struct(r, "struct Lineup", json::required("players", l.players),
                             json::required("starting_side", l.starting_side));
}

Result<void, json::JsonError> read(json::Reader& r, Fixture& f) {
    // The reader position is taken before the struct is read, so an invariant failure is reported
    // at the start of the fixture's text rather than where reading stopped.
    const std::size_t start = r.pos();
    VT_JSON_TRY(json::read_struct(r, "struct Fixture", json::required("format", f.format),
                                  json::required("teams", f.teams), json::required("date", f.date),
                                  json::required("lineups", f.lineups),
                                  json::required("completed", f.completed)));
    // A fixture only ever comes from stored text; lists that do not fit
    // together would send the rules' indexes out of range.
    if (auto ok = f.check_invariants(); !ok)
        return Error{r.fail_at(start, ok.error())};
    return {};
}

}  // namespace veltrano
