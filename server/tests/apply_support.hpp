#pragma once

// Helpers for the tests of command processing: a store on a real file in a
// private folder, devices that send requests with fresh ids, commands written
// as the JSON a client posts, and a dump of every table to prove that a
// refused or failed request wrote nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "store/commands.hpp"
#include "store/store.hpp"
#include "store_test_support.hpp"

namespace veltrano::testing {

// A sending device: its id, its name as sent and the role its token gives.
struct Device {
    std::string id;
    std::string name;
    ClientRole role;
};

inline const Device desktop{"d0d0d0d0-0000-4000-8000-00000000000d", "Desk", ClientRole::desktop};
inline const Device phone{"a1a1a1a1-0000-4000-8000-0000000000a1", "Phone 1", ClientRole::scorer};
inline const Device phone2{"b2b2b2b2-0000-4000-8000-0000000000b2", "Phone 2", ClientRole::scorer};
inline const Device overlay{"c3c3c3c3-0000-4000-8000-0000000000c3", "Overlay", ClientRole::overlay};

// A command as a client posts it; a text the reader refuses is a fault of the test.
inline Command command(std::string_view json_text) {
    auto read = json::from_json<Command>(json_text);
    if (!read) {
        ADD_FAILURE() << "bad command in test: " << json_text << ": " << read.error().to_string();
        return Command{};
    }
    return std::move(*read);
}

// Every row of every table (and the AUTOINCREMENT counter), in a fixed order.
inline std::string dump_tables(sqlite::Connection& conn) {
    // Long queries are split over lines on purpose.
    // NOLINTBEGIN(bugprone-suspicious-missing-comma)
    static constexpr std::string_view queries[] = {
        "SELECT group_concat(x, char(10)) FROM (SELECT id||'|'||state AS x FROM current ORDER BY "
        "id)",
        "SELECT group_concat(x, char(10)) FROM (SELECT key||'='||value AS x FROM settings ORDER BY "
        "key)",
        "SELECT group_concat(x, char(10)) FROM (SELECT id||'|'||game AS x FROM undo ORDER BY id)",
        "SELECT group_concat(x, char(10)) FROM (SELECT "
        "revision||'|'||request_id||'|'||request||'|'||"
        "state||'|'||created_at AS x FROM events ORDER BY revision)",
        "SELECT group_concat(x, char(10)) FROM (SELECT "
        "id||'|'||state||'|'||undo||'|'||summary||'|'||"
        "title||'|'||created_at||'|'||updated_at AS x FROM saved_sessions ORDER BY id)",
        "SELECT group_concat(x, char(10)) FROM (SELECT name||'='||seq AS x FROM sqlite_sequence "
        "ORDER BY name)",
    };
    // NOLINTEND(bugprone-suspicious-missing-comma)
    std::string out;
    for (std::string_view sql : queries) {
        out += text_of(conn, sql).value_or("<none>");
        out += "\n--\n";
    }
    return out;
}

// A store in its own folder, and a source of request ids.
class StoreSession {
  public:
    StoreSession() { reopen(); }

    Store& store() { return *store_; }
    sqlite::Connection& conn() { return store_->conn; }
    const std::filesystem::path& folder() const { return folder_.path(); }

    // Closes the store and opens the file again, as a restart does.
    void reopen() {
        store_.reset();
        auto opened = Store::open(folder_.database());
        if (!opened) {
            ADD_FAILURE() << opened.error();
            std::abort();
        }
        store_.emplace(std::move(*opened));
    }

    // A new request id, in the hyphenated lower-case form.
    std::string next_id() {
        return fmt::format("{:08x}-0000-4000-8000-{:012x}", 0xe0000000u, ++ids_);
    }

    // A request from `device` against the live revision (or `revision`).
    ActionRequest request(const Device& device, Command cmd,
                          std::optional<std::uint64_t> revision = std::nullopt) {
        return ActionRequest{next_id(), revision.value_or(store_->state.revision), device.id,
                             device.name, std::move(cmd)};
    }

    Result<Snapshot, ApplyError> send(const ActionRequest& request, ClientRole role) {
        return store_->apply(request, role);
    }

    Result<Snapshot, ApplyError> send(const Device& device, std::string_view json_command) {
        return store_->apply(request(device, command(json_command)), device.role);
    }

    // Sends a command that must be applied; returns the new state.
    Snapshot ok(const Device& device, std::string_view json_command) {
        auto result = send(device, json_command);
        if (!result) {
            ADD_FAILURE() << json_command << " refused: " << result.error().message;
            return store_->state;
        }
        return *result;
    }

    std::string dump() { return dump_tables(store_->conn); }

    std::int64_t count(std::string_view sql) { return count_of(store_->conn, sql); }

  private:
    TempFolder folder_;
    std::optional<Store> store_;
    std::uint64_t ids_ = 0;
};

// ---- commands used across the tests -----------------------------------------

inline std::string new_match_json(std::string_view home = "Ann", std::string_view away = "Ben",
                                  unsigned starting_score = 501, unsigned legs_to_win = 3) {
    return fmt::format(
        R"({{"type":"new_match","config":{{"players":["{}","{}"],"starting_score":{},)"
        R"("finish_rule":"double","sets_to_win":null,"legs_to_win":{},"starting_player":0}}}})",
        home, away, starting_score, legs_to_win);
}

inline std::string visit_json(unsigned score, unsigned zivar = 3, bool checkout = false) {
    return fmt::format(
        R"({{"type":"score","input":{{"type":"visit","score":{},"zivar_used":{},"checkout":{},"bust":false}}}})",
        score, zivar, checkout);
}

inline std::string dart_json(unsigned segment, unsigned multiplier) {
    return fmt::format(
        R"({{"type":"score","input":{{"type":"dart","dart":{{"segment":{},"multiplier":{}}}}}}})",
        segment, multiplier);
}

inline constexpr std::string_view next_leg_json = R"({"type":"score","input":{"type":"next_leg"}})";

// A fixture of `games` singles games, 301 double out, one leg, 1 point each,
// between Reds (R1-R4) and Blues (B1-B4).
inline std::string new_fixture_json(std::size_t games, std::string_view home = "Reds") {
    std::string sheet;
    for (std::size_t i = 0; i < games; ++i) {
        if (i != 0)
            sheet += ',';
        sheet += R"({"kind":"singles","starting_score":301,"finish_rule":"double","legs_to_win":1,)"
                 R"("sets_to_win":null,"points":1})";
    }
    return fmt::format(
        R"({{"type":"new_fixture","format":{{"id":"league","name":"League","games":[{}],)"
        R"("singles_limit":0,"doubles_limit":0}},"teams":[)"
        R"({{"id":"reds","name":"{}","players":["R1","R2","R3","R4"]}},)"
        R"({{"id":"blues","name":"Blues","players":["B1","B2","B3","B4"]}}],"date":"2026-12-13"}})",
        sheet, home);
}

inline std::string lineup_json(std::string_view kind, std::size_t index, std::string_view home,
                               std::string_view away, unsigned starting_side = 0) {
    return fmt::format(
        R"({{"type":"{}","index":{},"lineup":{{"players":[["{}"],["{}"]],"starting_side":{}}}}})",
        kind, index, home, away, starting_side);
}

// Three turns that win a 301 one-leg game for the side that throws first:
// 180, the other side misses, then 121 out.
inline constexpr std::string_view winning_turns[] = {
    R"({"type":"score","input":{"type":"visit","score":180,"zivar_used":3,"checkout":false,"bust":false}})",
    R"({"type":"score","input":{"type":"visit","score":0,"zivar_used":3,"checkout":false,"bust":false}})",
    R"({"type":"score","input":{"type":"visit","score":121,"zivar_used":3,"checkout":true,"bust":false}})",
};

}  // namespace veltrano::testing
