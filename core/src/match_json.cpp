// JSON form of the match records.

#include <array>
#include <tuple>
#include <type_traits>
#include <variant>

#include "json/reader.hpp"
#include "json/tagged.hpp"
#include "json/writer.hpp"
#include "match.hpp"

namespace veltrano {

namespace {

// Indexed by FinishRule's value, double_out 0 and straight 1; the writer and read_enum both go by
// this position.
constexpr std::array<std::string_view, 2> finish_rule_names{"double", "straight"};
// Tags and kind names follow the variant's order: visit 0, dart 1, next_leg 2. With index_tags, a
// tag of 1 reads as dart. strict_members is off, so extra members in an object are not refused.
constexpr json::TaggedForm<3> score_action_form{
    .record = "ScoreAction",
    .tag = "type",
    .tags = {"visit", "dart", "next_leg"},
    .kind_names = {"Visit", "Dart", "NextLeg"},
    .index_tags = true,
};

// The members of each kind of scoring input in declaration order; the one
// list serves the reader (P non-const) and the writer (P const).
template <class P>
auto score_action_fields([[maybe_unused]] P& p) {
    using T = std::remove_const_t<P>;
    if constexpr (std::is_same_v<T, ScoreAction::Visit>) {
        // In the array form these four follow the tag by position: ["visit",60,3,false,false] is a
        // score of 60 with 3 zivar.
        return std::tuple{json::required("score", p.score),
                          json::required("zivar_used", p.zivar_used),
                          json::required("checkout", p.checkout), json::required("bust", p.bust)};
    } else if constexpr (std::is_same_v<T, ScoreAction::Dart>) {
        // The dart is a nested object, written and read by Dart's own functions.
        return std::tuple{json::required("dart", p.dart)};
    } else {
        // A kind with members that is not listed fails to compile in the reader.
        return std::tuple{};
    }
}

}  // namespace

// ---- writing ---------------------------------------------------------------

void write(std::string& out, FinishRule rule) {
    json::write_string(out, finish_rule_names[static_cast<std::size_t>(rule)]);
}

void write(std::string& out, const Dart& dart) {
    json::ObjectWriter(out)
        .field("segment", dart.segment)
        .field("multiplier", dart.multiplier)
        .end();
}

void write(std::string& out, const MatchConfig& c) {
    json::ObjectWriter(out)
        .field("players", c.players)
        .field("starting_score", c.starting_score)
        .field("finish_rule", c.finish_rule)
        .field("sets_to_win", c.sets_to_win)
        .field("legs_to_win", c.legs_to_win)
        .field("starting_player", c.starting_player)
        .end();
}

void write(std::string& out, const MatchRules& r) {
    json::ObjectWriter(out)
        .field("starting_score", r.starting_score)
        .field("finish_rule", r.finish_rule)
        .field("sets_to_win", r.sets_to_win)
        .field("legs_to_win", r.legs_to_win)
        .end();
}

void write(std::string& out, const Visit& v) {
    json::ObjectWriter(out)
        .field("set", v.set)
        .field("leg", v.leg)
        .field("player", v.player)
        .field("score", v.score)
        .field("zivar_used", v.zivar_used)
        .field("zivar", v.zivar)
        .field("remaining", v.remaining)
        .field("bust", v.bust)
        .field("checkout", v.checkout)
        .end();
}

void write(std::string& out, const MatchResult& r) {
    json::ObjectWriter(out)
        .field("legs", r.legs)
        .field("sets", r.sets)
        .field("winner", r.winner)
        .end();
}

// Writes only the object form, although the reader also accepts the array form.
void write(std::string& out, const ScoreAction& action) {
    json::ObjectWriter w(out);
    // The tag is always written as its name, never its index, ahead of the members: NextLeg gives
    // {"type":"next_leg"}.
    w.field("type", score_action_form.tags[action.kind.index()]);
    std::visit(
        [&](const auto& payload) {
            // Each field's name and target come from score_action_fields on the const payload, so
            // the writer and reader share one member list; an empty tuple writes no members.
            std::apply([&](const auto&... fields) { (w.field(fields.name, *fields.target), ...); },
                       score_action_fields(payload));
        },
        action.kind);
    w.end();
}

// Every member is written, with absent optionals as null, in the order the reader below lists
// them.
void write(std::string& out, const Match& m) {
    json::ObjectWriter(out)
        .field("config", m.config)
        .field("scores", m.scores)
        .field("legs", m.legs)
        .field("sets", m.sets)
        .field("set", m.set)
        .field("set_winner", m.set_winner)
        .field("turn", m.turn)
        .field("leg", m.leg)
        .field("leg_starter", m.leg_starter)
        .field("leg_winner", m.leg_winner)
        .field("winner", m.winner)
        .field("pending", m.pending)
        .field("history", m.history)
        .field("corrected_result", m.corrected_result)
        .end();
}

// The text the store keeps; equal matches give the same bytes, since the writer's form is fixed.
std::string match_to_json(const Match& match) {
    return json::to_json(match);
}

// ---- reading ---------------------------------------------------------------

Result<void, json::JsonError> read(json::Reader& r, FinishRule& rule) {
    // read_enum returns the position of the matched name in finish_rule_names, which casts back to
    // FinishRule.
    auto index = json::read_enum(r, finish_rule_names, "enum FinishRule");
    if (!index)
        return Error{std::move(index.error())};
    rule = static_cast<FinishRule>(*index);
    return {};
}

Result<void, json::JsonError> read(json::Reader& r, Dart& d) {
    return json::read_struct(r, "struct Dart", json::required("segment", d.segment),
                             json::required("multiplier", d.multiplier));
}

Result<void, json::JsonError> read(json::Reader& r, MatchConfig& c) {
    // Set before reading, so finish_rule, read as defaulted, has double_out to fall back on when
    // the member is missing.
    c.finish_rule = FinishRule::double_out;
    return json::read_struct(r, "struct MatchConfig", json::required("players", c.players),
                             json::required("starting_score", c.starting_score),
                             json::defaulted("finish_rule", c.finish_rule),
                             json::optional("sets_to_win", c.sets_to_win),
                             json::required("legs_to_win", c.legs_to_win),
                             json::required("starting_player", c.starting_player));
}

Result<void, json::JsonError> read(json::Reader& r, MatchRules& rules) {
    // Unlike MatchConfig, MatchRules requires its finish_rule member.
    return json::read_struct(r, "struct MatchRules",
                             json::required("starting_score", rules.starting_score),
                             json::required("finish_rule", rules.finish_rule),
                             json::optional("sets_to_win", rules.sets_to_win),
                             json::required("legs_to_win", rules.legs_to_win));
}

Result<void, json::JsonError> read(json::Reader& r, Visit& v) {
    return json::read_struct(
        r, "struct Visit", json::required("set", v.set), json::required("leg", v.leg),
        json::required("player", v.player), json::required("score", v.score),
        json::required("zivar_used", v.zivar_used), json::required("zivar", v.zivar),
        json::required("remaining", v.remaining), json::required("bust", v.bust),
        json::required("checkout", v.checkout));
}

Result<void, json::JsonError> read(json::Reader& r, MatchResult& result) {
    // winner is read as any 64-bit Side; nothing here limits it to 0 or 1.
    return json::read_struct(r, "struct MatchResult", json::required("legs", result.legs),
                             json::required("sets", result.sets),
                             json::required("winner", result.winner));
}

Result<void, json::JsonError> read(json::Reader& r, ScoreAction& action) {
    // A generic lambda, because score_action_fields is a template that read_kind must instantiate
    // for each payload type.
    return json::read_tagged(r, action.kind, score_action_form,
                             [](auto& p) { return score_action_fields(p); });
}

Result<void, json::JsonError> read(json::Reader& r, Match& m) {
    // The match object's first token, where an invariant failure is reported.
    const std::size_t start = r.pos();
    VT_JSON_TRY(json::read_struct(
        r, "struct Match", json::required("config", m.config), json::required("scores", m.scores),
        json::required("legs", m.legs), json::required("sets", m.sets),
        json::required("set", m.set), json::optional("set_winner", m.set_winner),
        json::required("turn", m.turn), json::required("leg", m.leg),
        json::required("leg_starter", m.leg_starter), json::optional("leg_winner", m.leg_winner),
        json::optional("winner", m.winner), json::required("pending", m.pending),
        json::required("history", m.history),
        json::optional("corrected_result", m.corrected_result)));
    // The structural read accepts, for example, turn 7; check_invariants refuses such a match
    // before it reaches the rules.
    if (auto ok = m.check_invariants(); !ok)
        return Error{r.fail_at(start, ok.error())};
    return {};
}

Result<Match> match_from_json(std::string_view text) {
    auto match = json::from_json<Match>(text);
    // The JSON error, with its line and column, becomes the one message string that Result<Match>
    // carries.
    if (!match)
        return Error{match.error().to_string()};
    // Moves the match out of the result rather than copying its history.
    return std::move(*match);
}

}  // namespace veltrano
