/*
 * Drives ZevrinDbMcp over loopback: an unattached tool call finds the peer through the discovery
 * file, asks for its health, pairs for a token and then sends the tool request with that token. A
 * typical test scripts the answers, empties the peer's request list, makes a call, and checks both
 * the outcome and the requests that arrived. The handler keeps its attachment and token between
 * calls, so the order of calls within a test decides whether a pairing is expected. Refusals that
 * must come before any traffic are shown by an empty request list.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "memory_key_store.hpp"
#include "peer_fixture.hpp"
#include "signature_check.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/core/mcp_fingerprint.hpp"
#include "zevrindb/mcp/server.hpp"
#include "zevrindb/testing/run_sync.hpp"

namespace zevrindb::mcp {
namespace {

using nlohmann::json;
using testing::requests_seen;
using testing::script;
using testing::script_sequence;
using zevrindb::testing::run_sync;

const std::string kChallenge = core::base64::encode(std::string(32, '\x5a'));

// The desktop program as a scripted peer behind a discovery file, and a
// handler whose MCP client is "Claude Code".
class ToolCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    // The discovery file has to name the running peer before the first call, since that call looks
    // there for the port.
    write_endpoint("inst-1");
    handler_.initialize(
        {{"protocolVersion", "2025-11-25"}, {"clientInfo", {{"name", "Claude Code"}, {"version", "2.0"}}}});
    script(peer_, "/api/mcp/connections", 200, R"({"data":[{"id":"c1"}]})");
  }

  void write_endpoint(const std::string& instance) { write_endpoint(instance, peer_); }
  void write_endpoint(const std::string& instance, const zevrindb::testing::ScriptedPeer& peer) {
    // The file and the health answer are written together so that both name the same instance.
    // Calling this again with another name on the same peer plays a restart of the desktop.
    testing::write_file(
        endpoint_,
        json{{"v", 1}, {"port", peer.port()}, {"pid", 1}, {"instance_id", instance}, {"app_version", "1.4.0"}}.dump());
    script(peer, "/api/health", 200, json{{"status", "ok"}, {"instance_id", instance}}.dump());
  }
  void script_challenge(const std::string& token = "tok-1") {
    // Both steps of a challenge pairing are set at once: pair hands out the challenge, verify
    // answers the signature with the token.
    script(peer_, "/api/mcp/pair", 200, json{{"status", "challenge"}, {"challenge", kChallenge}}.dump());
    script(peer_, "/api/mcp/pair/verify", 200, json{{"token", token}}.dump());
  }

  RequestOutcome call(const std::string& tool, json arguments = json::object()) {
    return run_sync(handler_.handle_request("tools/call", {{"name", tool}, {"arguments", std::move(arguments)}}));
  }
  // `n` calls of one tool at once, on one run time.
  std::vector<RequestOutcome> concurrent_calls(const std::string& tool, int n) {
    boost::asio::io_context io;
    std::vector<RequestOutcome> outcomes;
    for (int i = 0; i < n; ++i) {
      // The coroutines share one io_context that only this thread runs, so the completion handlers
      // never overlap and push_back needs no lock. Outcomes are stored in the order the calls
      // finish, not the order they were started.
      boost::asio::co_spawn(
          io, handler_.handle_request("tools/call", {{"name", tool}}),
          [&](std::exception_ptr, RequestOutcome outcome) { outcomes.push_back(std::move(outcome)); });
    }
    // run returns when no coroutine has work left, so outcomes is complete here and the handlers'
    // reference to it is still valid.
    io.run();
    return outcomes;
  }
  // The tool result of a call, parsed (numbers as nlohmann reads them).
  json result(const RequestOutcome& outcome) {
    // An outcome can also be an RpcError. ADD_FAILURE records that without stopping the test, so a
    // null value is returned for the caller to go on with.
    const auto* raw = std::get_if<RawResult>(&outcome);
    if (raw == nullptr) {
      ADD_FAILURE() << "not a tool result";
      return nullptr;
    }
    return json::parse(raw->json_text);
  }
  // The failure object of a failed call.
  json failure(const RequestOutcome& outcome) {
    const json r = result(outcome);
    EXPECT_EQ(r.value("isError", false), true) << r.dump();
    // The text content carries the object; no tool declares an output schema.
    EXPECT_FALSE(r.contains("structuredContent")) << r.dump();
    // The failure object is JSON inside a JSON string: result() parsed the outer layer, and this
    // parses the text within.
    return json::parse(r.at("content").at(0).at("text").get<std::string>());
  }
  // The requests the peer saw, as "METHOD target".
  std::vector<std::string> seen() {
    std::vector<std::string> out;
    // Reading the list also empties it, so a test that counts several targets keeps one returned
    // vector and passes it to count().
    for (const auto& request : requests_seen(peer_)) {
      out.push_back(request["method"].get<std::string>() + " " + request["target"].get<std::string>());
    }
    return out;
  }
  long count(const std::vector<std::string>& requests, const std::string& which) {
    return std::count(requests.begin(), requests.end(), which);
  }

  // Declaration order matters: endpoint_ is built from dir_, and handler_ from endpoint_ and
  // keys_. Destruction runs backwards, so the handler goes before its directory and its peer.
  zevrindb::testing::ScriptedPeer peer_ = testing::start_peer();
  testing::TempDir dir_;
  std::filesystem::path endpoint_ = dir_.path() / "mcp" / "endpoint.json";
  std::shared_ptr<testing::MemoryKeyStore> keys_ = std::make_shared<testing::MemoryKeyStore>();
  // The short timings let a pairing that nobody approves run out within a test instead of holding
  // it up.
  ZevrinDbMcp handler_{*parse_manifest(embedded_manifest_text()), Discovery(endpoint_, "1.4.0"), keys_,
                       PairingTiming{std::chrono::milliseconds(50), std::chrono::milliseconds(1500)}};
};

TEST_F(ToolCalls, AKnownKeyPairsByChallengeWithoutTellingTheUser) {
  script_challenge();
  (void)requests_seen(peer_);
  ::testing::internal::CaptureStderr();
  const auto first = call("list_connections");
  const std::string told = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(told.find("fingerprint"), std::string::npos) << told;
  // The answer's data value becomes the text content, as JSON inside a string; the wrapping object
  // with its "data" key is gone.
  EXPECT_EQ(result(first), json::parse(R"({"content":[{"text":"[{\"id\":\"c1\"}]","type":"text"}],"isError":false})"));

  const auto requests = requests_seen(peer_);
  // Health, pair, verify and the tool request, in that order. ASSERT stops the test on another
  // count, because the lines below index all four.
  ASSERT_EQ(requests.size(), 4U) << requests.dump();
  EXPECT_EQ(requests[0]["target"], "/api/health");
  EXPECT_EQ(requests[1]["target"], "/api/mcp/pair");
  const json asked = json::parse(requests[1]["body"].get<std::string>());
  EXPECT_EQ(asked["client_name"], "Claude Code");
  EXPECT_EQ(asked["client_version"], "2.0");
  const std::string pubkey = asked["pubkey"];
  // The padded base64 form of a 91-byte DER public key on P-256: 31 groups of 4 characters.
  EXPECT_EQ(pubkey.size(), 124U);
  // No token exists yet at this step; it arrives with the verify answer.
  EXPECT_FALSE(requests[1]["headers"].contains("authorization"));
  EXPECT_EQ(requests[2]["target"], "/api/mcp/pair/verify");
  const json verify = json::parse(requests[2]["body"].get<std::string>());
  EXPECT_EQ(verify["pubkey"], pubkey);
  // Checked with the very key the handler sent, so key and signature must belong together.
  EXPECT_TRUE(testing::verifies(pubkey, kChallenge, verify["signature"]));
  EXPECT_EQ(requests[3]["method"], "GET");
  EXPECT_EQ(requests[3]["target"], "/api/mcp/connections");
  EXPECT_EQ(requests[3]["headers"]["authorization"], "Bearer tok-1");

  // Attached: the next call sends the tool request alone.
  EXPECT_FALSE(result(call("list_connections"))["isError"].get<bool>());
  EXPECT_EQ(seen(), (std::vector<std::string>{"GET /api/mcp/connections"}));
  // Two calls were made, but the key was stored just once.
  EXPECT_EQ(keys_->adds(), 1);
}

TEST_F(ToolCalls, ANewKeyWaitsForApprovalShowingItsFingerprint) {
  // The identifier holds a slash, dots and a query mark. Put into the path unescaped, it could
  // lead the poll to /api/mcp/connections; the answers below are set only for the escaped form.
  script(peer_, "/api/mcp/pair", 200, R"({"status":"pending","pairing_id":"p/../connections?x=1"})");
  // The identifier stays one path segment, however it reads.
  script_sequence(peer_, "/api/mcp/pair/p%2F..%2Fconnections%3Fx%3D1",
                  {{200, R"({"status":"pending"})"}, {200, R"({"status":"approved","token":"tok-2"})"}});
  (void)requests_seen(peer_);
  core::logging::LogCapture capture;
  ::testing::internal::CaptureStderr();
  const auto outcome = call("list_connections");
  const std::string told = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(result(outcome)["isError"].get<bool>()) << result(outcome).dump();

  const auto requests = seen();
  // One poll reads pending, the next approved, and polling stops there.
  EXPECT_EQ(count(requests, "GET /api/mcp/pair/p%2F..%2Fconnections%3Fx%3D1"), 2);
  EXPECT_EQ(count(requests, "GET /api/mcp/connections"), 1);
  // The fingerprint is worked out anew from the handler's own key, so the text on stderr is
  // compared with the key in use and not with a fixed value.
  const auto identity = run_sync(handler_.pairing_identity(*handler_.caller_identity()));
  ASSERT_TRUE(identity);
  const auto fingerprint = core::spki_fingerprint((*identity)->public_key());
  ASSERT_TRUE(fingerprint);
  EXPECT_NE(told.find("ZevrinDB pairing fingerprint: " + *fingerprint +
                      "\nCompare it with the fingerprint shown in the ZevrinDB approval dialog before approving.\n"),
            std::string::npos)
      << told;
  bool pending_logged = false;
  for (const auto& event : capture.events("zevrindb_mcp::server")) {
    pending_logged |= event.message == "pairing pending \u2014 approve this client in the ZevrinDB desktop app";
  }
  EXPECT_TRUE(pending_logged);
  // The token may not turn up in the fields of a captured event; npos means it was not found.
  for (const auto& event : capture.events()) {
    for (const auto& field : event.fields) EXPECT_EQ(field.value.find("tok-2"), std::string::npos);
  }
}

TEST_F(ToolCalls, OddPairingAnswersFailWithTheirTexts) {
  struct Case {
    std::string pair_body;
    int pair_status;
    std::string second;  // the verify or poll answer
    std::string code;
    std::string message;
  };
  const std::string denied = "pairing was denied (or timed out) in the ZevrinDB approval dialog";
  const std::string challenge = json{{"status", "challenge"}, {"challenge", kChallenge}}.dump();
  // Most rows pair an answer with the failure it must cause. "Approved" and "Pending" show that
  // the status is matched by exact case: the capital form is refused even with a token beside it.
  // A revoked client gets a fixed text in place of the peer's own message, while the 429 passes
  // the peer's message on behind the status.
  const Case cases[] = {
      {R"({"status":"challenge"})", 200, "", "zevrindb_error", "pair response missing challenge"},
      {R"({"status":"challenge","challenge":"AAA*"})", 200, "", "zevrindb_error",
       "server challenge is not valid base64"},
      {challenge, 200, R"({"status":"ok"})", "zevrindb_error", "verify response missing token"},
      {R"({"status":"pending"})", 200, "", "zevrindb_error", "pair response missing pairing_id"},
      {R"({"status":"pending","pairing_id":7})", 200, "", "zevrindb_error", "pair response missing pairing_id"},
      {R"({"status":"pending","pairing_id":"p1"})", 200, R"({"status":"approved"})", "zevrindb_error",
       "approval response missing token"},
      {R"({"status":"pending","pairing_id":"p1"})", 200, R"({"status":"denied"})", "pairing_denied", denied},
      {R"({"status":"pending","pairing_id":"p1"})", 200, R"({"status":"Approved","token":"t"})", "pairing_denied",
       denied},
      {R"({"status":"pending","pairing_id":"p1"})", 200, "", "mcp_disabled_or_unavailable",
       "MCP access is not available on this ZevrinDB instance \u2014 the user can switch MCP on in ZevrinDB \u2192 "
       "Settings \u2192 MCP"},
      {R"({"status":"Pending"})", 200, "", "zevrindb_error", "unrecognized pair response"},
      {R"({})", 200, "", "zevrindb_error", "unrecognized pair response"},
      {R"({"error":{"code":"CLIENT_REVOKED","message":"revoked"}})", 403, "", "client_revoked",
       "this MCP client was revoked in ZevrinDB Settings \u2014 the user must re-approve it"},
      {R"({"error":{"code":"RATE_LIMITED","message":"too many pending pairing requests"}})", 429, "", "zevrindb_error",
       "HTTP 429: too many pending pairing requests"},
  };
  // The rows share one handler. This works because each of them must fail, so none leaves a token
  // that would let the next row skip its pairing.
  for (const auto& c : cases) {
    script(peer_, "/api/mcp/pair", c.pair_status, c.pair_body);
    // Only the row with a well-formed challenge goes on to verify; the rows with pairing id p1 go
    // on to the poll. The second answer is set on both paths, and the step not under test is never
    // asked.
    const bool verifying = c.pair_body == challenge;
    script(peer_, "/api/mcp/pair/verify", verifying ? 200 : 404, c.second);
    // An empty second answer makes the poll a 404, which the handler must report as MCP not being
    // available rather than as a denial.
    script(peer_, "/api/mcp/pair/p1", c.second.empty() ? 404 : 200, c.second);
    (void)requests_seen(peer_);
    const json got = failure(call("list_connections"));
    EXPECT_EQ(got, (json{{"code", c.code}, {"message", c.message}})) << c.pair_body << " " << c.second;
    // Whatever went wrong in pairing, the tool request itself must not go out.
    EXPECT_EQ(count(seen(), "GET /api/mcp/connections"), 0) << c.pair_body;
  }
}

// A keychain that refuses the new key leaves nothing behind: the next call
// makes and stores a key afresh.
TEST_F(ToolCalls, AKeyThatCannotBeStoredIsRetriedOnTheNextCall) {
  script_challenge();
  // The key store fails on writing while the peer would accept the pairing, so the reported
  // message can only come from the store.
  keys_->write_failure = McpFailure::error("OS keychain write failed: the disk is full");
  EXPECT_EQ(failure(call("list_connections")),
            (json{{"code", "zevrindb_error"}, {"message", "OS keychain write failed: the disk is full"}}));
  EXPECT_TRUE(keys_->items().empty());
  keys_->write_failure.reset();
  EXPECT_FALSE(result(call("list_connections"))["isError"].get<bool>());
  // Exactly one item: the failed attempt left no second key beside the new one.
  EXPECT_EQ(keys_->items().size(), 1U);
}

TEST_F(ToolCalls, AnUnansweredPairingRunsOutAndTheNextCallAsksAnew) {
  // The poll answers pending for as long as it is asked, so only the handler's own time limit ends
  // this call.
  script(peer_, "/api/mcp/pair", 200, R"({"status":"pending","pairing_id":"p1"})");
  script(peer_, "/api/mcp/pair/p1", 200, R"({"status":"pending"})");
  (void)requests_seen(peer_);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(failure(call("list_connections"))["code"], "pairing_denied");
  const auto first = seen();
  EXPECT_EQ(count(first, "POST /api/mcp/pair"), 1);
  // At least two polls show that the handler kept asking after the first pending answer. The exact
  // number depends on timing, so it is not fixed.
  EXPECT_GE(count(first, "GET /api/mcp/pair/p1"), 2);

  script(peer_, "/api/mcp/pair/p1", 200, R"({"status":"approved","token":"tok-3"})");
  EXPECT_FALSE(result(call("list_connections"))["isError"].get<bool>());
  (void)::testing::internal::GetCapturedStderr();
  const auto second = seen();
  // A new pairing was asked for although the old identifier would now be approved: a pairing that
  // ran out is not taken up again.
  EXPECT_EQ(count(second, "POST /api/mcp/pair"), 1);
  EXPECT_EQ(count(second, "GET /api/health"), 0) << "the attachment was kept";
}

TEST_F(ToolCalls, CallsDuringAPendingPairingPairOnce) {
  script(peer_, "/api/mcp/pair", 200, R"({"status":"pending","pairing_id":"p1"})");
  // The delay holds back the approval for half a second, so all three calls are under way while
  // the pairing is still open.
  script(peer_, "/api/mcp/pair/p1", 200, R"({"status":"approved","token":"tok-4"})", /*delay_s=*/0.5);
  (void)requests_seen(peer_);
  ::testing::internal::CaptureStderr();
  const auto outcomes = concurrent_calls("list_connections", 3);
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_EQ(outcomes.size(), 3U);
  for (const auto& outcome : outcomes) EXPECT_FALSE(result(outcome)["isError"].get<bool>());
  const auto requests = seen();
  // The calls share the one pairing and its token, and then each sends its own tool request.
  EXPECT_EQ(count(requests, "POST /api/mcp/pair"), 1);
  EXPECT_EQ(count(requests, "GET /api/mcp/connections"), 3);
}

TEST_F(ToolCalls, ARejectedTokenIsRenewedSilentlyOnce) {
  script_challenge();
  // Any tool result will do here, as the call is made only to obtain tok-1. Using another tool
  // leaves the connections path untouched for the sequence set next.
  ASSERT_FALSE(result(call("list_schemas"))["isError"].is_null());  // attach; the schemas path answers 404
  // Traced through: the request with tok-1 gets 401, the handler pairs again and receives tok-5,
  // and the repeated request gets 200 with an empty list.
  script_sequence(peer_, "/api/mcp/connections", {{401, ""}, {200, R"({"data":[]})"}});
  script_challenge("tok-5");
  (void)requests_seen(peer_);
  core::logging::LogCapture capture;
  const json renewed = result(call("list_connections"));
  EXPECT_EQ(renewed["isError"], false) << renewed.dump();
  EXPECT_EQ(renewed["content"][0]["text"], "[]");
  const auto requests = requests_seen(peer_);
  std::vector<std::string> bearers;
  for (const auto& r : requests) {
    if (r["target"] == "/api/mcp/connections") bearers.push_back(r["headers"]["authorization"]);
  }
  EXPECT_EQ(bearers, (std::vector<std::string>{"Bearer tok-1", "Bearer tok-5"}));
  std::vector<std::string> messages;
  for (const auto& event : capture.events("zevrindb_mcp::server")) messages.push_back(event.message);
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "MCP token rejected \u2014 attempting one silent re-pair"), 1);

  // Rejected twice: the failure, and no third request.
  script(peer_, "/api/mcp/connections", 401, "");
  (void)requests_seen(peer_);
  // The peer now answers 401 every time, so the one re-pair succeeds but the repeated request is
  // rejected as well. That makes two requests in all, and the caller sees the failure.
  EXPECT_EQ(failure(call("list_connections")),
            (json{{"code", "token_expired_or_revoked"},
                  {"message", "MCP authorization expired or was revoked \u2014 re-pair with ZevrinDB"}}));
  EXPECT_EQ(count(seen(), "GET /api/mcp/connections"), 2);

  // Any other refusal is reported at once, without a re-pair.
  script(peer_, "/api/mcp/connections", 403, R"({"error":{"code":"MCP_NO_SESSION","message":"x"}})");
  (void)requests_seen(peer_);
  EXPECT_EQ(failure(call("list_connections"))["code"], "no_session");
  // No pairing in the list also shows that the token from the last re-pair was still held after
  // its own rejection.
  EXPECT_EQ(seen(), (std::vector<std::string>{"GET /api/mcp/connections"}));
}

TEST_F(ToolCalls, ConcurrentRejectionsUnderOneGenerationDropTheTokenOnce) {
  script_challenge();
  ASSERT_FALSE(result(call("list_connections"))["isError"].get<bool>());
  // With each answer held for a second, both calls send their request under the same token before
  // the first rejection comes back.
  script(peer_, "/api/mcp/connections", 401, "", /*delay_s=*/1.0);
  (void)requests_seen(peer_);
  const auto outcomes = concurrent_calls("list_connections", 2);
  ASSERT_EQ(outcomes.size(), 2U);
  for (const auto& outcome : outcomes) EXPECT_EQ(failure(outcome)["code"], "token_expired_or_revoked");
  const auto requests = seen();
  // One drop, so one re-pair: the second call's late drop left the new token.
  EXPECT_EQ(count(requests, "POST /api/mcp/pair"), 1);
  // Two calls with two requests each: one under the old token and one repeat under the new, both
  // answered 401.
  EXPECT_EQ(count(requests, "GET /api/mcp/connections"), 4);
  EXPECT_TRUE(run_sync(handler_.attached_token()).has_value());
}

TEST_F(ToolCalls, ADesktopThatStopsAnsweringIsForgottenAndARestartedOneReattached) {
  script_challenge();
  ASSERT_FALSE(result(call("list_connections"))["isError"].get<bool>());

  // Clean-ups of an older generation change nothing.
  auto held = run_sync(handler_.ensure_attached(*handler_.caller_identity()));
  ASSERT_TRUE(held);
  // One below the current generation stands for a late clean-up by a call that began under an
  // earlier attachment. Acting on it would throw away a token that newer calls rely on.
  run_sync(handler_.drop_token(held->generation - 1));
  run_sync(handler_.clear_attachment(held->generation - 1));
  EXPECT_TRUE(run_sync(handler_.attached_token()).has_value());

  // A restart: the file names a new instance.
  write_endpoint("inst-2");
  script_challenge("tok-6");
  (void)requests_seen(peer_);
  core::logging::LogCapture capture;
  ASSERT_FALSE(result(call("list_connections"))["isError"].get<bool>());
  ASSERT_FALSE(capture.events("zevrindb_mcp::server").empty());
  EXPECT_EQ(capture.events("zevrindb_mcp::server")[0].message,
            "discovery file names a new instance \u2014 re-attaching");
  // The list is compared whole, so a tool request sent with the old token before the new pairing
  // would show up as an extra entry.
  EXPECT_EQ(seen(), (std::vector<std::string>{"GET /api/health", "POST /api/mcp/pair", "POST /api/mcp/pair/verify",
                                              "GET /api/mcp/connections"}));

  // A desktop that then goes away without removing its file: not running,
  // and the attachment goes.
  std::optional<zevrindb::testing::ScriptedPeer> doomed;
  doomed.emplace(std::vector<std::string>{"/usr/bin/python3", testing::peer_script()});
  write_endpoint("inst-3", *doomed);
  // The second peer knows nothing of the fixture's scripts, so it needs pairing and tool answers
  // of its own.
  script(*doomed, "/api/mcp/pair", 200, json{{"status", "challenge"}, {"challenge", kChallenge}}.dump());
  script(*doomed, "/api/mcp/pair/verify", 200, R"({"token":"tok-7"})");
  script(*doomed, "/api/mcp/connections", 200, R"({"data":[]})");
  ASSERT_FALSE(result(call("list_connections"))["isError"].get<bool>());
  // The discovery file still names this peer's port, so the handler learns that the desktop is
  // gone only by failing to reach it.
  doomed.reset();
  EXPECT_EQ(failure(call("list_connections"))["code"], "zevrindb_not_running");
  EXPECT_FALSE(run_sync(handler_.attached_token()).has_value());
  // This call starts without an attachment, unlike the one before it, and must come to the same
  // answer from the stale file.
  EXPECT_EQ(failure(call("list_connections"))["code"], "zevrindb_not_running");
}

TEST_F(ToolCalls, ResultsCarryTheDataWithExactNumbersAndSortedKeys) {
  script_challenge();
  struct Case {
    std::string answer;
    std::string result;
  };
  // Numbers must keep their spelling: read as a double, 1.10 would lose its zero and 1e400 would
  // overflow. Keys are sorted by bytes at each level, so "B" comes before "big" and "é" comes
  // last. Members beside data are dropped, and an answer without data, or with no body, gives
  // null.
  const Case cases[] = {
      {R"({"data":{"z":1.10,"big":123456789012345678901234567890,"B":[1e400,-0.0],"\u00e9":{"y":null,"x":true}},"extra":1})",
       R"({"content":[{"text":"{\"B\":[1e400,-0.0],\"big\":123456789012345678901234567890,\"z\":1.10,\"é\":{\"x\":true,\"y\":null}}","type":"text"}],"isError":false})"},
      {R"({"data":[{"pid":1,"b":2,"a":3}]})",
       R"({"content":[{"text":"[{\"a\":3,\"b\":2,\"pid\":1}]","type":"text"}],"isError":false})"},
      {R"({"other":1})", R"({"content":[{"text":"null","type":"text"}],"isError":false})"},
      {"", R"({"content":[{"text":"null","type":"text"}],"isError":false})"},
      {R"({"data":42})", R"({"content":[{"text":"42","type":"text"}],"isError":false})"},
  };
  for (const auto& c : cases) {
    script(peer_, "/api/mcp/perf/processes", 200, c.answer);
    const auto outcome = call("perf_processes");
    const auto* raw = std::get_if<RawResult>(&outcome);
    ASSERT_NE(raw, nullptr);
    // Compared as text, because result() would parse the numbers: 1.10 and 1.1 would then look
    // equal, and nlohmann refuses 1e400 as out of range.
    EXPECT_EQ(raw->json_text, c.result) << c.answer;
  }
}

TEST_F(ToolCalls, RefusalsBeforeAnythingIsSent) {
  (void)requests_seen(peer_);
  // Tool names are matched exactly, so another case or a trailing space makes a name unknown. This
  // is a protocol error and not a failed tool result.
  for (const std::string name : {"Query", "query ", "drop_table", ""}) {
    const auto outcome = call(name, {{"sql", "SELECT 1"}});
    const auto* error = std::get_if<RpcError>(&outcome);
    ASSERT_NE(error, nullptr) << name;
    EXPECT_EQ(error->code, -32602);
    EXPECT_EQ(error->message, "unknown tool: " + name);
  }
  // An empty sql is a string and so passes the schema; a later check refuses it, with a wording
  // that differs from the schema's own message for an absent argument.
  EXPECT_EQ(failure(call("query", {{"sql", ""}})),
            (json{{"code", "invalid_arguments"}, {"message", "missing required argument: sql"}}));
  // No arguments at all reads as an empty object.
  const auto bare = run_sync(handler_.handle_request("tools/call", {{"name", "describe_table"}}));
  EXPECT_EQ(failure(bare),
            (json{{"code", "invalid_arguments"},
                  {"message", "invalid arguments for describe_table: missing required argument \"schema\""}}));
  EXPECT_TRUE(seen().empty());

  // This handler never gets an initialize call, so it has no client name. Tool, arguments and
  // discovery file are all good, which leaves the missing identity as the only ground for refusal.
  ZevrinDbMcp unintroduced(*parse_manifest(embedded_manifest_text()), Discovery(endpoint_, "1.4.0"), keys_);
  const auto anonymous = run_sync(unintroduced.handle_request("tools/call", {{"name", "list_connections"}}));
  EXPECT_EQ(failure(anonymous)["code"], "zevrindb_client_unidentified");
  EXPECT_TRUE(seen().empty());
}

// Arguments outside the input schema: a tool execution error from 2025-11-25
// on, the protocol error invalid params before; nothing is sent either way.
TEST_F(ToolCalls, ArgumentsOutsideTheInputSchemaAreRefused) {
  struct Case {
    const char* tool;
    json arguments;
    const char* message;
  };
  // The bounds are tried one step outside: 0 against a minimum of 1, -1 against 0, 8761 against
  // 8760. An unknown argument is answered with the names the tool does accept.
  const Case cases[] = {
      {"list_connections",
       {{"x", 1}},
       "invalid arguments for list_connections: unknown argument \"x\" (it takes no arguments)"},
      {"query",
       {{"sql", "SELECT 1"}, {"limit", 5}},
       "invalid arguments for query: unknown argument \"limit\" (it takes max_rows, offset, sql)"},
      {"query",
       {{"sql", "SELECT 1"}, {"max_rows", 0}},
       "invalid arguments for query: argument \"max_rows\" must be at least 1"},
      {"query",
       {{"sql", "SELECT 1"}, {"offset", -1}},
       "invalid arguments for query: argument \"offset\" must be at least 0"},
      {"query",
       {{"sql", "SELECT 1"}, {"max_rows", "20"}},
       "invalid arguments for query: argument \"max_rows\" must be an integer"},
      {"query",
       {{"sql", "SELECT 1"}, {"max_rows", 2.5}},
       "invalid arguments for query: argument \"max_rows\" must be an integer"},
      {"query", {{"sql", 7}}, "invalid arguments for query: argument \"sql\" must be a string"},
      {"query", json::object(), "invalid arguments for query: missing required argument \"sql\""},
      {"perf_top_queries",
       {{"hours", 8761}},
       "invalid arguments for perf_top_queries: argument \"hours\" must be at most 8760"},
      {"perf_top_queries",
       {{"sort_dir", "up"}},
       "invalid arguments for perf_top_queries: argument \"sort_dir\" must be one of asc, desc"},
  };
  // A second handler that differs only in the protocol version it was initialized with, so each
  // row can be sent to both and the two forms of refusal compared.
  ZevrinDbMcp older(*parse_manifest(embedded_manifest_text()), Discovery(endpoint_, "1.4.0"), keys_);
  older.initialize({{"protocolVersion", "2025-06-18"}, {"clientInfo", {{"name", "Claude Code"}, {"version", "2.0"}}}});
  (void)requests_seen(peer_);
  for (const auto& c : cases) {
    const json params = {{"name", c.tool}, {"arguments", c.arguments}};
    EXPECT_EQ(failure(run_sync(handler_.handle_request("tools/call", params))),
              (json{{"code", "invalid_arguments"}, {"message", c.message}}))
        << c.arguments.dump();
    const auto outcome = run_sync(older.handle_request("tools/call", params));
    const auto* error = std::get_if<RpcError>(&outcome);
    ASSERT_NE(error, nullptr) << c.arguments.dump();
    EXPECT_EQ(error->code, -32602);
    // The wording is the same for both versions; only the envelope around it changes.
    EXPECT_EQ(error->message, c.message);
  }
  EXPECT_TRUE(seen().empty());
  // A whole number written as 5.0 is an integer to JSON Schema.
  EXPECT_TRUE(check_arguments("query", {{"sql", "SELECT 1"}, {"max_rows", 5.0}}));
}

TEST_F(ToolCalls, ToolsListNarrowsToTheGrantedGroupsOnlyWhileAttached) {
  // Returns only the number of listed tools; which tools are missing is not looked at.
  const auto listed = [&] {
    const auto outcome = run_sync(handler_.handle_request("tools/list", json::object()));
    return std::get<json>(outcome)["tools"].size();
  };
  script(peer_, "/api/mcp/status", 200, R"({"data":{"tool_groups":{"schema":true,"query":true,"perf":false}}})");
  (void)requests_seen(peer_);
  // Without an attachment the full list is given, even though the peer has a narrower status
  // ready.
  EXPECT_EQ(listed(), 14U);
  EXPECT_TRUE(seen().empty()) << "listing never attaches";

  script_challenge();
  ASSERT_FALSE(result(call("list_connections"))["isError"].get<bool>());
  (void)requests_seen(peer_);
  // The perf group is switched off in the status answer, which takes 14 tools down to 11.
  EXPECT_EQ(listed(), 11U);
  const auto requests = requests_seen(peer_);
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0]["target"], "/api/mcp/status");
  EXPECT_EQ(requests[0]["headers"]["authorization"], "Bearer tok-1");

  script(peer_, "/api/mcp/status", 401, "");
  // When the status cannot be read, the list falls back to all 14 tools. A 401 here does not drop
  // the token, unlike a 401 on a tool request.
  EXPECT_EQ(listed(), 14U);
  EXPECT_TRUE(run_sync(handler_.attached_token()).has_value()) << "a failed status leaves the attachment";
}

TEST(FailureResult, IsTheFailureObjectAsCompactText) {
  // Compared as a string, so key order, the lack of spaces and the unescaped dash are all fixed.
  // The inner quotes are escaped because the failure object is carried as text.
  EXPECT_EQ(
      failure_result(McpFailure(FailureKind::ClientRevoked)),
      R"({"content":[{"text":"{\"code\":\"client_revoked\",\"message\":\"this MCP client was revoked in ZevrinDB Settings — the user must re-approve it\"}","type":"text"}],"isError":true})");
}

}  // namespace
}  // namespace zevrindb::mcp
