// The obs-websocket client: handshake, authentication, requests matched by
// id, transport events as sentences, the status read and the JSON sent to OBS.

#include "obs/obs_session.hpp"

#include <cmath>
#include <limits>

#include "held_sockets.hpp"
#include "json/writer.hpp"
#include "obs/deadline.hpp"
#include "obs/obs_json.hpp"
#include "obs_test_support.hpp"

namespace veltrano::testing {
namespace {

using namespace std::chrono_literals;

// Expected error when no TCP connection can be made at all. It differs from the timeout message,
// so a refused port must not be reported as a slow OBS.
constexpr std::string_view unreachable =
    "Could not reach the broadcast engine. Reopen broadcast controls and retry.";
// Shared by two cases: the wrong-password test and the handshake row where the fake closes right
// after Identify. Both cases end in this one sentence.
constexpr std::string_view rejected =
    "The broadcast engine rejected the connection. Reopen broadcast controls and retry.";

class ObsSessionTest : public ObsTest {};

// obs_json_text must emit compact text with object keys in ascending byte order at every depth.
// Doubles keep a decimal point (1.0 stays "1.0", not "1"). NaN and infinity become null. Each
// output must also parse back as JSON.
TEST(ObsJsonText, IsCompactSortedAndWritesFloatsAsFloats) {
    struct Row {
        bjson::value value;
        std::string expected;
    };
    // In the first row the inner object is built as b then a, yet the text has "a" before "b".
    // This shows the sorting is applied recursively, not just at the top level.
    const std::vector<Row> rows{
        {bjson::object{{"op", 6}, {"d", bjson::object{{"b", 1}, {"a", 2}}}},
         R"({"d":{"a":2,"b":1},"op":6})"},
        // ascending byte order: upper case before lower case, multi-byte UTF-8 last
        {bjson::object{{"\xC3\xA9", 1}, {"a", 2}, {"B", 3}}, "{\"B\":3,\"a\":2,\"\xC3\xA9\":1}"},
        {bjson::object{{"inputVolumeMul", 1.0}}, R"({"inputVolumeMul":1.0})"},
        {bjson::value(0.0), "0.0"},
        {bjson::value(0.25), "0.25"},
        {bjson::value(-3.0), "-3.0"},
        {bjson::value(1e300), "1e+300"},
        {bjson::value(std::numeric_limits<double>::quiet_NaN()), "null"},
        {bjson::value(std::numeric_limits<double>::infinity()), "null"},
        {bjson::value(-7), "-7"},
        {bjson::value(std::uint64_t{18446744073709551615ULL}), "18446744073709551615"},
        {bjson::array{1, "x", nullptr, true, bjson::object{}}, R"([1,"x",null,true,{}])"},
        {bjson::value("quote\" slash\\ tab\t"), R"("quote\" slash\\ tab\t")"},
    };
    // Each row checks the exact text first, then reparses it. On a parse failure the row's
    // expected text is printed, so the failing row is easy to find.
    for (const auto& row : rows) {
        EXPECT_EQ(obs_json_text(row.value), row.expected);
        // Whatever is written reads back as JSON.
        boost::system::error_code ec;
        (void)bjson::parse(obs_json_text(row.value), ec);
        EXPECT_FALSE(ec) << row.expected;
    }
}

TEST(ObsAuthResponse, MatchesTheProtocolsPublishedConstruction) {
    // Values computed with Python's hashlib and base64 from the same inputs.
    EXPECT_EQ(obs_auth_response("supersecretpassword", FakeObs::salt, FakeObs::challenge),
              "1Ct943GAT+6YQUUX47Ia/ncufilbe6+oD6lY+5kaCu4=");
    // The password is given as UTF-8 bytes, so the answer depends on those exact bytes and not on
    // any other encoding of the same characters.
    EXPECT_EQ(obs_auth_response("p\xC3\xA4ssw\xC3\xB6rd", FakeObs::salt, FakeObs::challenge),
              "EQKMY100Jhu9ol7EIpj/3nBRtbd6ZI8B1gTQSLW2zoI=");
    // 44 characters is the padded base64 length of a 32-byte value (ceil(32/3) = 11 groups of 4).
    // Even empty password, salt and challenge still yield a full-length answer.
    EXPECT_EQ(obs_auth_response("", "", "").size(), 44u);
}

// The fake has no password, so it offers no challenge. The given password must then be dropped,
// and Identify must carry no "authentication" field.
TEST_F(ObsSessionTest, ConnectsWithoutPasswordAndIgnoresTheGivenOne) {
    auto& obs = fake();
    OptionalObsConnection slot;
    auto status = run(connect_obs_with_timeout("ignored", slot, obs.port(), limits()));
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*status, (ObsStatus{true, false, false, "Scene", {}, {}, {}, {}}));
    EXPECT_TRUE(slot.has_value());
    // Exactly one Identify is sent: op 1 with rpcVersion 1 and eventSubscriptions 0, its keys in
    // sorted order.
    EXPECT_EQ(obs.identifies(),
              std::vector<std::string>{R"({"d":{"eventSubscriptions":0,"rpcVersion":1},"op":1})"});
    // The readiness probe, then the status.
    EXPECT_EQ(obs.requests(), then_status({"GetStreamStatus {}"}));
    EXPECT_EQ(
        json::to_json(*status),
        R"({"connected":true,"streaming":false,"recording":false,"scene":"Scene",)"
        R"("stream_phase":null,"record_phase":null,"stream_error":null,"record_error":null})");
}

TEST_F(ObsSessionTest, AuthenticatesWithTheChallengeAnswer) {
    auto& obs = fake({.password = "s3cret"});
    OptionalObsConnection slot;
    auto status = run(connect_obs_with_timeout("s3cret", slot, obs.port(), limits()));
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(obs.authentication_failures(), 0);
    // "authentication" sorts before "eventSubscriptions", so it comes first inside "d". The value
    // is rebuilt with obs_auth_response from the fake's own salt and challenge.
    const std::string expected = R"({"d":{"authentication":")" +
                                 obs_auth_response("s3cret", FakeObs::salt, FakeObs::challenge) +
                                 R"(","eventSubscriptions":0,"rpcVersion":1},"op":1})";
    EXPECT_EQ(obs.identifies(), std::vector<std::string>{expected});
}

TEST_F(ObsSessionTest, WrongPasswordIsRejectedAndLeavesTheSlotEmpty) {
    auto& obs = fake({.password = "s3cret"});
    // The slot already holds a live session. A failed connect must therefore empty a full slot,
    // not merely leave an empty one empty.
    OptionalObsConnection slot = connected("s3cret");
    ASSERT_TRUE(slot);
    auto status = run(connect_obs_with_timeout("wrong", slot, obs.port(), limits()));
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), rejected);
    EXPECT_FALSE(slot.has_value());
    // Only the wrong attempt counts as a failure; the earlier connect with the right password
    // added none.
    EXPECT_EQ(obs.authentication_failures(), 1);
}

// Hello must be an object whose op is the integer 0; a float 0.0, a string "0" or an array all
// fail. If "authentication" is present, it must be an object with string salt and challenge.
// Unparsable text gets the generic invalid-response message. Identified must be op 2 as an
// integer.
TEST_F(ObsSessionTest, HandshakeFaultsHaveTheirMessages) {
    struct Row {
        FakeObs::Options options;
        std::string expected;
    };
    const std::vector<Row> rows{
        {{.hello = R"({"op":0.0,"d":{}})"}, "This connection is not an OBS WebSocket v5 server."},
        {{.hello = R"({"op":"0","d":{}})"}, "This connection is not an OBS WebSocket v5 server."},
        {{.hello = R"([0])"}, "This connection is not an OBS WebSocket v5 server."},
        {{.hello = R"({"op":0,"d":{"authentication":null}})"},
         "Invalid OBS authentication challenge."},
        {{.hello = R"({"op":0,"d":{"authentication":{"salt":"x","challenge":5}}})"},
         "Invalid OBS authentication challenge."},
        {{.hello = "not json"}, "OBS sent an invalid response."},
        {{.identified = R"({"op":3,"d":{}})"}, "OBS did not accept the connection."},
        {{.identified = R"({"op":2.0,"d":{}})"}, "OBS did not accept the connection."},
        {{.close_after_identify = true}, std::string(rejected)},
    };
    // Each row gets its own fake. No row may leave anything in the slot.
    for (const auto& row : rows) {
        auto& obs = fake(row.options);
        OptionalObsConnection slot;
        auto status = run(connect_obs_with_timeout("pw", slot, obs.port(), limits()));
        ASSERT_FALSE(status) << row.expected;
        EXPECT_EQ(status.error(), row.expected);
        EXPECT_FALSE(slot.has_value());
    }
}

TEST_F(ObsSessionTest, NothingListeningIsUnreachableNotATimeout) {
    // The acceptor binds port 0 so the system picks a free port. It is closed when the block ends,
    // which leaves a port that nothing listens on.
    std::uint16_t port = 0;
    {
        tcp::acceptor probe(io_, tcp::endpoint(net::ip::address_v4::loopback(), 0));
        port = probe.local_endpoint().port();
    }
    OptionalObsConnection slot;
    auto status = run(connect_obs_with_timeout("", slot, port, limits()));
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), unreachable);
}

// Two one-shot 207 refusals, one with a comment and one without, make the first two readiness
// probes fail. The third probe succeeds, so code 207 alone triggers a retry, whatever its text.
TEST_F(ObsSessionTest, ProbesAgainWhileObsIsNotReady) {
    auto& obs = fake();
    obs.reply_once("GetStreamStatus", refuse(207, "OBS is not ready to perform the request."));
    obs.reply_once("GetStreamStatus", refuse(207));
    OptionalObsConnection slot;
    auto status = run(connect_obs_with_timeout("", slot, obs.port(), limits()));
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(obs.requests(),
              then_status({"GetStreamStatus {}", "GetStreamStatus {}", "GetStreamStatus {}"}));
}

TEST_F(ObsSessionTest, ObsThatStaysNotReadyTimesOutAndEmptiesAFullSlot) {
    auto& obs = fake();
    OptionalObsConnection slot = connected();
    ASSERT_TRUE(slot);
    // reply, not reply_once, refuses every probe, so retries go on until the short limits expire.
    // The slot held a session beforehand and must end empty.
    obs.reply("GetStreamStatus", refuse(207));
    auto status = run(connect_obs_with_timeout("", slot, obs.port(), short_limits()));
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "OBS connection timed out.");
    EXPECT_FALSE(slot.has_value());
}

TEST_F(ObsSessionTest, AnObsThatNeverAnswersTimesOut) {
    auto& obs = fake();
    // The probe is never answered at all. This must hit the same timeout message as endless
    // refusals.
    obs.reply("GetStreamStatus", FakeReply{.never = true});
    OptionalObsConnection slot;
    auto status = run(connect_obs_with_timeout("", slot, obs.port(), short_limits()));
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "OBS connection timed out.");
}

// In each row, one unrelated message arrives before the real answer: another id's answer, a binary
// frame, an event or a ping. The request must skip it and match its own answer by id.
TEST_F(ObsSessionTest, OtherTrafficBeforeTheAnswerIsSkipped) {
    const std::vector<std::pair<std::string, FakeReply>> rows{
        {"another request's answer",
         FakeReply{.data = bjson::object{{"v", 1}}, .stale_answer_first = true}},
        {"binary message", FakeReply{.data = bjson::object{{"v", 1}}, .binary_first = true}},
        {"event", FakeReply{.data = bjson::object{{"v", 1}}, .event_first = true}},
        {"ping", FakeReply{.data = bjson::object{{"v", 1}}, .ping_first = true}},
    };
    auto& obs = fake();
    OptionalObsConnection slot = connected();
    ASSERT_TRUE(slot);
    // One session serves every row. Skipping a message must therefore leave the session usable for
    // the next request.
    for (const auto& [name, reply] : rows) {
        obs.reply_once("GetVersion", reply);
        auto answer = on_session(*slot, obs_request_checked(*slot, "GetVersion", bjson::object{}));
        ASSERT_TRUE(answer) << name << ": " << answer.error();
        EXPECT_EQ(obs_json_text(*answer), R"({"v":1})") << name;
    }
}

// A checked request turns a refusal into "OBS: " plus the comment, or "Request failed." when there
// is none. The third row's data does not rescue a result of false. The unchecked obs_request
// returns the whole response, refusal included, as success.
TEST_F(ObsSessionTest, RefusalsReadAsObsMessagesButPassUncheckedRequests) {
    auto& obs = fake();
    OptionalObsConnection slot = connected();
    ASSERT_TRUE(slot);
    struct Row {
        FakeReply reply;
        std::string checked;
    };
    const std::vector<Row> rows{
        {refuse(600), "OBS: Request failed."},
        {refuse(600, "No source was found by the name of `Cam`."),
         "OBS: No source was found by the name of `Cam`."},
        {FakeReply{.data = bjson::object{{"x", 1}}, .ok = false, .code = 702},
         "OBS: Request failed."},
    };
    for (const auto& row : rows) {
        obs.reply_once("SetInputMute", row.reply);
        auto checked =
            on_session(*slot, obs_request_checked(*slot, "SetInputMute", bjson::object{}));
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error(), row.checked);
        // The one-shot reply was used up by the checked call, so it is queued again for the
        // unchecked one.
        obs.reply_once("SetInputMute", row.reply);
        auto whole = on_session(*slot, obs_request(*slot, "SetInputMute", bjson::object{}));
        ASSERT_TRUE(whole) << whole.error();
        EXPECT_EQ(whole->at("requestStatus").at("result"), false);
        EXPECT_EQ(whole->at("requestStatus").at("code"), row.reply.code);
    }
    // A success without responseData is null.
    auto empty = on_session(*slot, obs_request_checked(*slot, "StartStream", bjson::object{}));
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->is_null());
}

TEST_F(ObsSessionTest, TransportEventsHaveTheirMessages) {
    struct Row {
        FakeReply reply;
        std::string expected;
        bool prefix;
    };
    const std::vector<Row> rows{
        {FakeReply{.close_instead = true},
         "Broadcast controls disconnected. Reconnect to continue.", false},
        // OBS gone without a Close (quit, killed): no transport detail.
        {FakeReply{.drop_instead = true}, "OBS disconnected. Reconnect to continue.", false},
        {FakeReply{.invalid_text_instead = true}, "OBS sent an invalid response.", false},
    };
    for (const auto& row : rows) {
        auto& obs = fake();
        OptionalObsConnection slot = connected();
        ASSERT_TRUE(slot);
        obs.reply_once("StartRecord", row.reply);
        auto result = on_session(*slot, obs_request_checked(*slot, "StartRecord", bjson::object{}));
        ASSERT_FALSE(result);
        // No row sets prefix. The branch lets a row fix only the start of a message whose tail
        // varies.
        if (row.prefix) {
            EXPECT_TRUE(result.error().starts_with(row.expected)) << result.error();
        } else {
            EXPECT_EQ(result.error(), row.expected);
        }
    }
}

TEST_F(ObsSessionTest, DisconnectEndsTheSessionWithACloseHandshake) {
    struct Row {
        std::string name;
        // Each row's closes lists the close codes the fake must have received from the client.
        // 1000 is the WebSocket normal-closure code. An empty list means the client sent no Close
        // that the fake recorded.
        std::chrono::milliseconds answer_delay;  // of a request abandoned first; 0: none
        std::chrono::milliseconds limit;
        std::vector<int> closes;
    };
    // In "no answer", the answer is due after 1500ms but the disconnect limit is 200ms. The client
    // gives up waiting, so no completed close handshake is expected.
    const std::vector<Row> rows{
        {"idle", 0ms, 2000ms, {1000}},
        // An answer still on its way when the Close goes out is read and dropped.
        {"answer on its way", 300ms, 2000ms, {1000}},
        // An OBS that does not answer the Close in time is cut off.
        {"no answer", 1500ms, 200ms, {}},
    };
    for (const auto& row : rows) {
        auto& obs = fake();
        OptionalObsConnection slot = connected();
        ASSERT_TRUE(slot);
        if (row.answer_delay > 0ms) {
            obs.reply_once("StartRecord", FakeReply{.delay = row.answer_delay});
            // The 50ms deadline is shorter than any nonzero delay, so the request is abandoned
            // while its answer is still pending on the socket.
            auto abandoned = run(within_deadline(
                slot->strand(), 50ms, obs_request(*slot, "StartRecord", bjson::object{})));
            EXPECT_FALSE(abandoned) << row.name;
        }
        // Whether the Close is answered or cut off, disconnect must leave the slot empty.
        run(obs_disconnect(slot, row.limit));
        EXPECT_FALSE(slot.has_value()) << row.name;
        EXPECT_EQ(obs.client_closes(row.closes.size()), row.closes) << row.name;
        // Nothing is left to close.
        run(obs_disconnect(slot, row.limit));
    }
}

// OBS logs a connection that ends without a Close as lost (1006): a session
// dropped in any way ends with the handshake all the same.
TEST_F(ObsSessionTest, EverySessionEndsWithACloseHandshake) {
    struct Row {
        std::string name;
        std::function<void(FakeObs&)> script;
        std::function<void(FakeObs&)> act;
        // The script sets up the fake's replies before act runs. sessions is also how many close
        // codes are read back.
        std::size_t sessions;  // how many sessions the act opens and ends
    };
    const std::vector<Row> rows{
        {"dropped", {}, [this](FakeObs&) { connected().reset(); }, 1},
        // The replaced session, then its successor as the slot goes.
        {"replaced by the next connect",
         {},
         [this](FakeObs& obs) {
             // Connecting into a slot that already holds a session must close the old one. The new
             // one is closed when slot goes out of scope at the end of the lambda.
             OptionalObsConnection slot = connected();
             auto again = run(connect_obs_with_timeout("", slot, obs.port(), limits()));
             EXPECT_TRUE(again) << again.error();
         },
         2},
        {"its connect failed after the handshake",
         [](FakeObs& obs) { obs.reply("GetCurrentProgramScene", refuse(600)); },
         [this](FakeObs& obs) {
             OptionalObsConnection slot;
             auto failed = run(connect_obs_with_timeout("", slot, obs.port(), limits()));
             EXPECT_FALSE(failed);
         },
         1},
    };
    for (const auto& row : rows) {
        auto& obs = fake();
        if (row.script)
            row.script(obs);
        row.act(obs);
        // Each session the act opened must have ended with code 1000, not just been dropped.
        EXPECT_EQ(obs.client_closes(row.sessions), std::vector<int>(row.sessions, 1000))
            << row.name;
    }
}

TEST_F(ObsSessionTest, TheConnectionIsNotInheritedByPrograms) {
    auto& obs = fake();
    OptionalObsConnection slot = connected();
    ASSERT_TRUE(slot);
    int found = 0;
    // held_tcp_sockets lists the process's TCP descriptors. Filtering by the fake's port finds the
    // session's socket, and there must be exactly one.
    for (const auto& socket : test_support::held_tcp_sockets()) {
        if (socket.peer_port != obs.port())
            continue;
        ++found;
        EXPECT_TRUE(socket.close_on_exec) << "descriptor " << socket.fd;
    }
    EXPECT_EQ(found, 1);
}

TEST_F(ObsSessionTest, AnEndedSessionKeepsFailing) {
    auto& obs = fake();
    OptionalObsConnection slot = connected();
    ASSERT_TRUE(slot);
    // The fake closes instead of answering, which ends the session at this request.
    obs.reply_once("StartRecord", FakeReply{.close_instead = true});
    auto first = on_session(*slot, obs_request_checked(*slot, "StartRecord", bjson::object{}));
    ASSERT_FALSE(first);
    // Status is asked twice to show the failure persists. Either the ended session is reported, or
    // the send fails with a "Could not contact OBS: " error.
    for (int i = 0; i < 2; ++i) {
        auto later = on_session(*slot, obs_status(*slot));
        ASSERT_FALSE(later);
        EXPECT_TRUE(later.error() == "OBS disconnected. Reconnect to continue." ||
                    later.error().starts_with("Could not contact OBS: "))
            << later.error();
    }
    // Reading the next message from the ended session reports a disconnect and does not block.
    auto read = on_session(*slot, obs_next_message(*slot));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "OBS disconnected. Reconnect to continue.");
}

TEST_F(ObsSessionTest, StatusReadsOutputsAndSceneForgivingly) {
    struct Row {
        bjson::value stream;
        bjson::value record;
        bjson::value scene;
        ObsStatus expected;
    };
    // Only a boolean true in outputActive counts as active; null, "yes", 1, a missing key or a
    // null answer all read false. The scene comes from the answer's name fields. A missing or
    // non-string name falls back to "Unknown scene", while the empty name in the second row is
    // kept as is.
    const std::vector<Row> rows{
        {stream_status(true),
         record_status(false),
         program_scene("Main"),
         {true, true, false, "Main", {}, {}, {}, {}}},
        {stream_status(false),
         record_status(true),
         program_scene(""),
         {true, false, true, "", {}, {}, {}, {}}},
        // obs-websocket 5.1 names the scene only "currentProgramSceneName"
        {bjson::object{{"outputActive", nullptr}},
         bjson::object{{"outputActive", "yes"}},
         bjson::object{{"currentProgramSceneName", "Old"}},
         {true, false, false, "Old", {}, {}, {}, {}}},
        {bjson::object{},
         bjson::object{{"outputActive", 1}},
         bjson::object{{"sceneUuid", "x"}},
         {true, false, false, "Unknown scene", {}, {}, {}, {}}},
        {nullptr,
         nullptr,
         bjson::object{{"sceneName", 5}},
         {true, false, false, "Unknown scene", {}, {}, {}, {}}},
    };
    auto& obs = fake();
    OptionalObsConnection slot = connected();
    ASSERT_TRUE(slot);
    for (const auto& row : rows) {
        obs.reply_once("GetStreamStatus", answer(row.stream));
        obs.reply_once("GetRecordStatus", answer(row.record));
        obs.reply_once("GetCurrentProgramScene", answer(row.scene));
        auto status = on_session(*slot, obs_status(*slot));
        ASSERT_TRUE(status) << status.error();
        EXPECT_EQ(*status, row.expected);
    }
    // A single refused part fails the whole status with that part's comment, even though the other
    // two parts succeed.
    obs.reply_once("GetRecordStatus", refuse(500, "Boom."));
    auto failed = on_session(*slot, obs_status(*slot));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "OBS: Boom.");
}

TEST_F(ObsSessionTest, RequestsCarryFreshIdsAndDataUnchanged) {
    auto& obs = fake();
    OptionalObsConnection slot = connected();
    ASSERT_TRUE(slot);
    bjson::object data{{"zeta", bjson::object{{"b", 2.5}, {"a", nullptr}}},
                       {"Alpha", bjson::array{3, 1.0}}};
    // The same data is sent twice. The fake refuses anything without a fresh valid id, so both
    // calls succeeding shows each request got an acceptable id.
    ASSERT_TRUE(on_session(*slot, obs_request(*slot, "SetInputSettings", data)));
    ASSERT_TRUE(on_session(*slot, obs_request(*slot, "SetInputSettings", data)));
    // The fake refuses anything but sorted compact text with a UUID v4 id.
    const std::string line = R"(SetInputSettings {"Alpha":[3,1.0],"zeta":{"a":null,"b":2.5}})";
    EXPECT_EQ(obs.requests(), (std::vector<std::string>{line, line}));
}

}  // namespace
}  // namespace veltrano::testing
