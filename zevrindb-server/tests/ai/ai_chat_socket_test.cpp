// The AI chat socket in its streamed mode, over SQLite sessions, with the
// scripted AI peer playing the model behind a keyless "custom" provider.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai/ai_world.hpp"
#include "peers/ai_peer.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/ops/ai/scope_validator.hpp"
#include "zevrindb/sdk/ai_service.hpp"
#include "zevrindb/sdk/teardown.hpp"

namespace zevrindb::server::testing {
namespace {

using ai::testing::AiPeer;
using nlohmann::json;
using ::testing::ElementsAre;

// One user message shared by the tests; the peer's copy of the request is compared with its first
// element.
const json kQuestion = json::array({{{"role", "user"}, {"content", "which tracks?"}}});

// A world whose engine-wide registry is a keyless provider on `peer`.
WorldOptions served_by(const AiPeer& peer) {
  WorldOptions options;
  options.ai_registry = custom_registry(peer.base() + "/v1", "default-model");
  return options;
}

// Opens the socket and reads its two opening frames.
std::unique_ptr<WsClient> opened(AiWorld& env, const std::string& token) {
  auto client = env.open_chat(token);
  // Both opening frames are consumed here because a turn also ends with a ready status: left
  // unread, this one would be taken for the end of the first turn.
  EXPECT_EQ(next_frame(*client), json({{"type", "status"}, {"state", "ready"}}));
  EXPECT_EQ(next_frame(*client), json({{"type", "write_approval_state"}, {"enabled", false}}));
  return client;
}

TEST(AiChatSocket, AStreamedTurnSendsItsPiecesThenContextEndAndReady) {
  // Each of the three strings comes back as one chunk frame, and "served" returns as the model
  // name in response_end, although the request asks for "default-model".
  AiPeer peer(json::array({streamed_reply({"Try:\n```sql\n", "SELECT title ", "FROM tracks;\n```"}, "served", 20)}));
  AiWorld env(served_by(peer));
  const std::string token = env.connect();
  auto client = opened(env, token);

  client->send_text(json{{"type", "chat"}, {"messages", kQuestion}, {"database", "ignored"}}.dump());
  const auto frames = frames_until_ready(*client);
  std::vector<std::string> seen = kinds(frames);
  // Progress comes from a schema read; the pieces from the peer.
  std::erase(seen, "status:loading_schema");
  // Context comes before response_end in this mode; agent turns send the two the other way round.
  EXPECT_THAT(seen,
              ElementsAre("status:thinking", "chunk", "chunk", "chunk", "context", "response_end", "status:ready"));
  std::string streamed;
  for (const json& frame : frames) {
    if (frame["type"] == "chunk") streamed += frame["content"].get<std::string>();
    if (frame["type"] == "status" && frame["state"] == "loading_schema") {
      EXPECT_TRUE(frame["percent"].is_number_unsigned());
      EXPECT_TRUE(frame["phase"].is_string());
    }
  }
  EXPECT_EQ(streamed, "Try:\n```sql\nSELECT title FROM tracks;\n```");
  const json& end = frames[frames.size() - 2];
  // Dumped text tells 11 from 11.0, which json's own == treats as equal. Key order cannot differ,
  // as both sides are sorted by key. The sql field holds the fenced block without its fences, and
  // the token total is 11 + 7 = 18.
  EXPECT_EQ(
      end.dump(),
      json::parse(
          R"({"type":"response_end","content":"Try:\n```sql\nSELECT title FROM tracks;\n```","sql":"SELECT title FROM tracks;","tokens_used":{"prompt_tokens":11,"completion_tokens":7,"total_tokens":18},"model":"served","provider":"custom"})")
          .dump());
  // The defaults fixed at open: the listed provider's model.
  const json asked = json::parse(peer.request()["body"].get<std::string>());
  EXPECT_EQ(asked["model"], "default-model");
  // Looking only at the last message leaves out whatever the server places before the user's
  // question.
  EXPECT_EQ(asked["messages"].back(), kQuestion[0]);
}

TEST(AiChatSocket, ControlMessagesAndMalformedRequestsGetTheirOwnAnswers) {
  // The script is empty because no message in this test may reach the model; the idle check at the
  // end confirms it.
  AiPeer peer(json::array());
  AiWorld env(served_by(peer));
  const std::string token = env.connect();
  auto client = opened(env, token);
  const json invalid_json = {{"type", "error"},
                             {"reason", "Invalid JSON message"},
                             {"action", "Send a valid JSON object with 'messages' and 'schema' fields"}};
  const json no_messages = {{"type", "error"},
                            {"reason", "Missing 'messages' array"},
                            {"action", "Include a 'messages' array with {role, content} objects"}};
  const json revoked = {{"type", "write_approval_state"}, {"enabled", false}};
  struct Case {
    std::string sent;
    std::vector<json> answer;  // empty: no reply at all
  };
  // "[1, 2]" is valid JSON, so it gets the missing-messages error and not the JSON one. Attempts
  // to grant writes get no reply, while a revocation is answered even though nothing had been
  // granted.
  const std::vector<Case> cases = {
      {"not json", {invalid_json}},
      {"[1, 2]", {no_messages}},
      {R"({"messages": "hi"})", {no_messages}},
      {R"({"messages": {"role": "user"}})", {no_messages}},
      {R"({"type": "confirm_response", "approved": true, "confirmation_id": "x"})", {}},
      {R"({"type": "set_write_approval", "value": true})", {}},
      {R"({"type": "set_review_all", "value": false})", {}},
      {R"({"type": "set_review_all", "value": true})", {revoked}},
      {R"({"type": "set_write_approval", "value": false})", {revoked}},
  };
  // Capturing starts before the first message, since the log line of the ignored grant is counted
  // after the loop.
  core::logging::LogCapture logs;
  for (const Case& c : cases) {
    client->send_text(c.sent);
    // A reply-less message is followed by a probe whose answer must come next.
    client->send_text("probe");
    for (const json& expected : c.answer) EXPECT_EQ(next_frame(*client), expected) << c.sent;
    // "not json" therefore yields the same error twice, once for itself and once for the probe.
    // After a message with no expected answer, a stray reply would be read here and fail the
    // comparison.
    EXPECT_EQ(next_frame(*client), invalid_json) << c.sent;
  }
  std::size_t ignored_grants = 0;
  for (const auto& event : logs.events("zevrindb_server::routes::ws")) {
    ignored_grants += event.message == "ignored unsolicited AI panel write-approval grant";
  }
  // Only the set_write_approval message with value true counts; the unsolicited confirm_response
  // is not logged under this text.
  EXPECT_EQ(ignored_grants, 1u);

  // Roles are checked by the turn; review_all revokes before "thinking".
  client->send_text(R"({"messages": [{"role": "system", "content": "x"}, 7], "review_all": true})");
  const auto frames = frames_until_ready(*client);
  // The indexes below rely on this size: revocation, thinking, error, ready. A failed turn still
  // ends with ready, so the same socket can take the next request.
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0], revoked);
  EXPECT_EQ(kinds(frames)[1], "status:thinking");
  // The first bad entry decides the error; the 7 after it is never reported.
  EXPECT_EQ(frames[2], json({{"type", "error"},
                             {"reason", "Invalid message role: 'system'"},
                             {"action", "Message role must be 'user' or 'assistant'"}}));
  client->send_text(R"({"messages": [], "provider": "elsewhere"})");
  // Without review_all there is no revocation frame, so thinking is at index 0 and the error at 1.
  // The empty messages array passes the earlier array check.
  EXPECT_EQ(frames_until_ready(*client)[1]["reason"], "AI provider 'elsewhere' not found");
  EXPECT_TRUE(peer.idle());
}

TEST(AiChatSocket, AnOffTopicAnswerEndsWithTheRefusal) {
  // The reply holds a Python block and no SQL, which makes the turn count as off topic.
  AiPeer peer(json::array({streamed_reply({"```python\n", "print('hi')\n```"})}));
  AiWorld env(served_by(peer));
  const std::string token = env.connect();
  auto client = opened(env, token);
  client->send_text(json{{"messages", kQuestion}, {"schema", "main"}}.dump());
  const auto frames = frames_until_ready(*client);
  const std::string refusal = ops::ai::canned_refusal("SQLite");
  std::vector<std::string> pieces;
  for (const json& frame : frames) {
    if (frame["type"] == "chunk") pieces.push_back(frame["content"]);
  }
  // Pieces already streamed cannot be taken back, so the refusal follows them as one more chunk,
  // whereas response_end carries the refusal alone.
  EXPECT_THAT(pieces, ElementsAre("```python\n", "print('hi')\n```", "\n\n---\n\n**Response blocked.** " + refusal));
  const json& end = frames[frames.size() - 2];
  EXPECT_EQ(end["type"], "response_end");
  EXPECT_EQ(end["content"], refusal);
  // The key is present with a null value; reading through a const json reference requires it to
  // exist.
  EXPECT_TRUE(end["sql"].is_null());
}

TEST(AiChatSocket, ClosingMidTurnLeavesTheServerServing) {
  // The first reply belongs to the turn that is abandoned, the second to the turn on the reopened
  // socket.
  AiPeer peer(
      json::array({streamed_reply({"slow ", "answer ", "here"}, "served", 400), streamed_reply({"next answer"})}));
  AiWorld env(served_by(peer));
  const std::string token = env.connect();
  {
    auto client = opened(env, token);
    client->send_text(json{{"messages", kQuestion}}.dump());
    // Reading this status proves that the turn has begun before the block ends and destroys the
    // client.
    EXPECT_EQ(next_frame(*client)["state"], "thinking");
  }  // closed while the peer is still answering
  (void)peer.request();
  // Reopening after the first request was taken from the peer keeps the replies in order: the slow
  // one goes to the abandoned turn. The same token still works, so closing the socket did not end
  // the session.
  auto again = opened(env, token);
  again->send_text(json{{"messages", kQuestion}}.dump());
  const auto frames = frames_until_ready(*again);
  EXPECT_EQ(frames[frames.size() - 2]["content"], "next answer");
}

TEST(AiChatSocket, OpeningAndSessionFailuresAreReportedThenTheSocketEnds) {
  // Three failures follow on one session: no registry, an empty registry, then a session that ends
  // while its socket is open.
  AiWorld env;  // no registry at all
  const std::string token = env.connect();
  {
    auto client = env.open_chat(token);
    EXPECT_EQ(next_frame(*client), json({{"type", "error"},
                                         {"reason", "No AI provider configured"},
                                         {"action", "Open Settings to configure your AI provider"}}));
    // Nothing may follow the error: neither a ready status nor an approval state is sent before
    // the socket ends.
    EXPECT_TRUE(client->read_until_end().empty());
  }
  AiPeer peer(json::array());
  // A registry without providers is told apart from a missing one and gets its own reason and
  // action.
  env.engine().ai().set_ai_registry(std::make_shared<ops::ai::AIProviderRegistry>());
  {
    auto client = env.open_chat(token);
    EXPECT_EQ(next_frame(*client), json({{"type", "error"},
                                         {"reason", "No AI providers registered"},
                                         {"action", "Set ZEVRINDB_AI_API_KEY environment variable"}}));
    EXPECT_TRUE(client->read_until_end().empty());
  }
  env.engine().ai().set_ai_registry(custom_registry(peer.base() + "/v1", "m"));
  auto client = opened(env, token);
  // The session is ended only after the socket has opened normally, so the failure shows up at the
  // next message, with no thinking status before the error.
  ASSERT_TRUE(env.world().run(env.engine().teardown().disconnect(token)));
  client->send_text(json{{"messages", kQuestion}}.dump());
  EXPECT_EQ(
      next_frame(*client),
      json({{"type", "error"}, {"reason", "Database session expired"}, {"action", "Reconnect before using ZevrinAI"}}));
  EXPECT_TRUE(client->read_until_end().empty());
  EXPECT_TRUE(peer.idle());
}

}  // namespace
}  // namespace zevrindb::server::testing
