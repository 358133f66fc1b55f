// The history endpoints over real HTTP: paging, literal search and the
// saved-record detail, fed by real matches started through the action endpoint.

#include <algorithm>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "http_test_support.hpp"

namespace veltrano::test {
namespace {

class HttpHistoryTest : public ::testing::Test {
  protected:
    TempDir dir;
    TestServer server{dir.path()};
    std::uint16_t port = server.port();
    // The revision from the last action reply, sent with the next action so each one builds on the
    // latest state.
    std::uint64_t revision = 0;
    // Pre-incremented, so each action carries a different number, starting at 1.
    int request_number = 0;

    // If the reply is not 200, the ASSERT returns from this helper only. The test then goes on
    // with the old revision.
    void start_match(std::string_view home, std::string_view away) {
        auto reply =
            post_json(port, action_body(revision, new_match_command(home, away), ++request_number),
                      bearer(server.admin_token()));
        ASSERT_EQ(reply.status, 200U) << reply.body;
        revision = revision_of(reply.body);
    }

    // `query` is either empty or begins with "?". as_object throws if the body is JSON but not an
    // object.
    boost::json::object history(const std::string& query) {
        auto reply = request(port, bhttp::verb::get, "/api/admin/history" + query,
                             bearer(server.admin_token()));
        EXPECT_EQ(reply.status, 200U) << reply.body;
        EXPECT_EQ(reply.header("content-type"), "application/json");
        return boost::json::parse(reply.body).as_object();
    }
};

// Newest updated_at first, ties by id ascending (many records share a
// millisecond here, so the order within one is the ids').
void expect_history_order(const boost::json::array& records) {
    // Each record is checked against the one before it: either its updated_at text is smaller, or
    // it ties and its id text is larger. The updated_at values are compared as text.
    for (std::size_t i = 1; i < records.size(); ++i) {
        const auto& a = records[i - 1].as_object();
        const auto& b = records[i].as_object();
        EXPECT_TRUE(a.at("updated_at").as_string() > b.at("updated_at").as_string() ||
                    (a.at("updated_at") == b.at("updated_at") &&
                     a.at("id").as_string() < b.at("id").as_string()))
            << i;
    }
}

// Sorting removes any dependence on order among records that share a timestamp.
std::vector<std::string> sorted_titles(const boost::json::array& records) {
    std::vector<std::string> titles;
    for (const auto& record : records)
        titles.emplace_back(record.at("title").as_string());
    std::sort(titles.begin(), titles.end());
    return titles;
}

TEST_F(HttpHistoryTest, PagesOfThirty) {
    std::vector<std::string> expected;
    // 31 matches, one more than the page size, so exactly one record spills onto the next page.
    for (int i = 0; i < 31; ++i) {
        start_match(fmt::format("Home {}", i), "Away");
        expected.push_back(fmt::format("Home {} vs Away", i));
    }
    auto first = history("");
    const auto& records = first.at("records").as_array();
    ASSERT_EQ(records.size(), 30U);
    EXPECT_TRUE(first.at("has_more").as_bool());
    expect_history_order(records);
    // Each record's keys in their fixed order; a match has no game counts.
    std::vector<std::string> keys;
    // boost::json::object keeps its members in insertion order, so this vector shows the order in
    // which the keys were written.
    for (const auto& member : records[0].as_object())
        keys.emplace_back(member.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"id", "title", "kind", "complete", "result", "games_played",
                                        "games_total", "created_at", "updated_at"}));
    EXPECT_TRUE(records[0].at("games_played").is_null());
    EXPECT_TRUE(records[0].at("games_total").is_null());
    EXPECT_EQ(records[0].at("kind").as_string(), "match");

    // Pages count from 0, so page 1 holds only the 31st record.
    auto second = history("?page=+1");
    ASSERT_EQ(second.at("records").as_array().size(), 1U);
    EXPECT_FALSE(second.at("has_more").as_bool());
    // The two pages hold every record once.
    auto all = sorted_titles(records);
    all.push_back(std::string(second.at("records").as_array()[0].at("title").as_string()));
    std::sort(all.begin(), all.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(all, expected);
    // A page past the end gives an empty list with status 200, not an error.
    EXPECT_TRUE(history("?page=2").at("records").as_array().empty());
}

// The rows show what the search should do. "_" matches only itself, so Axb is not found by "a_b".
// "%25" decodes to a literal "%". "+zed+" decodes to " zed " and still finds every "... vs Zed",
// so case and the surrounding spaces are ignored. A query of 80 characters is accepted, while 81
// are refused even when all of them are '+'.
TEST_F(HttpHistoryTest, SearchIsLiteralAndLimited) {
    start_match("A_b", "Zed");
    start_match("Axb", "Zed");
    start_match("50% Club", "Zed");
    const struct {
        std::string query;
        std::vector<std::string> titles;  // sorted
    } rows[] = {
        {"?q=a_b", {"A_b vs Zed"}},
        {"?q=50%25", {"50% Club vs Zed"}},
        {"?q=+zed+", {"50% Club vs Zed", "A_b vs Zed", "Axb vs Zed"}},
        {"?q=nobody", {}},
        {"?q=" + std::string(80, 'z'), {}},
    };
    for (const auto& row : rows) {
        auto page = history(row.query);
        EXPECT_EQ(sorted_titles(page.at("records").as_array()), row.titles) << row.query;
    }
    auto too_long = request(port, bhttp::verb::get, "/api/admin/history?q=" + std::string(81, '+'),
                            bearer(server.admin_token()));
    EXPECT_EQ(too_long.status, 400U);
    EXPECT_EQ(too_long.body, R"({"error":"The history search is too long."})");
}

TEST_F(HttpHistoryTest, RecordDetailOfASavedMatch) {
    start_match("Ann", "Bob");
    auto list = history("");
    // Takes the id of the newest record from the list, so the detail is fetched by a real saved
    // id.
    const std::string id(list.at("records").as_array()[0].at("id").as_string());
    auto reply =
        request(port, bhttp::verb::get, "/api/admin/history/" + id, bearer(server.admin_token()));
    ASSERT_EQ(reply.status, 200U) << reply.body;
    auto detail = boost::json::parse(reply.body).as_object();
    std::vector<std::string> keys;
    for (const auto& member : detail)
        keys.emplace_back(member.key());
    // The detail keys are checked in their written order. fixture is expected to be null for a
    // match started this way, and can_undo to be false.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "game", "fixture", "can_undo", "created_at",
                                              "updated_at"}));
    EXPECT_EQ(detail.at("id").as_string(), id);
    EXPECT_TRUE(detail.at("game").is_object());
    EXPECT_TRUE(detail.at("fixture").is_null());
    EXPECT_FALSE(detail.at("can_undo").as_bool());
}

}  // namespace
}  // namespace veltrano::test
