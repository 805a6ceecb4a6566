// Agent mode on the AI chat socket over SQLite sessions: the scripted AI peer
// plays the model's replies, the client answers confirmations and changes
// the approval policy, and a recording audit log sees every grant.
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai/ai_world.hpp"
#include "peers/ai_peer.hpp"
#include "routes/ws/agent_relay.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/sdk/session_services.hpp"
#include "zevrindb/sdk/teardown.hpp"

namespace zevrindb::server::testing {
namespace {

using ai::testing::AiPeer;
using nlohmann::json;
using ::testing::ElementsAre;

// Keeps the engine's audit entries; refuses grant entries when told to.
class PanelAudit final : public core::AuditLog {
 public:
  explicit PanelAudit(bool refuse_grants = false) : refuse_grants_(refuse_grants) {}
  boost::asio::awaitable<std::expected<void, core::ZevrinDbError>> log(core::AuditEntry entry) override {
    if (refuse_grants_ && entry.action == core::AuditAction::AiPanelWriteApprovalGranted) {
      co_return std::unexpected(core::ZevrinDbError::internal("audit file unavailable"));
    }
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
    co_return std::expected<void, core::ZevrinDbError>();
  }
  // How many entries of the panel's grants (true) and revocations (false).
  std::pair<int, int> panel_entries() const {
    std::lock_guard lock(mutex_);
    std::pair<int, int> counts;
    for (const auto& entry : entries_) {
      counts.first += entry.action == core::AuditAction::AiPanelWriteApprovalGranted;
      counts.second += entry.action == core::AuditAction::AiPanelWriteApprovalRevoked;
    }
    return counts;
  }

 private:
  const bool refuse_grants_;
  mutable std::mutex mutex_;
  std::vector<core::AuditEntry> entries_;
};

std::string sql_reply(std::string_view sql) { return "Running it:\n```sql\n" + std::string(sql) + "\n```"; }

struct AgentEnv {
  explicit AgentEnv(const AiPeer& peer, bool refuse_grants = false)
      : audit(std::make_shared<PanelAudit>(refuse_grants)), env([&] {
          WorldOptions options;
          options.ai_registry = custom_registry(peer.base() + "/v1", "agent-model");
          options.audit = audit;
          return options;
        }()) {
    token = env.connect();
    client = env.open_chat(token);
    EXPECT_EQ(next_frame(*client)["state"], "ready");
    EXPECT_EQ(next_frame(*client)["type"], "write_approval_state");
  }
  void ask(bool review_all = false) {
    json request = {{"messages", json::array({{{"role", "user"}, {"content", "do it"}}})},
                    {"schema", "main"},
                    {"mode", "autonomous"}};
    if (review_all) request["review_all"] = true;
    client->send_text(request.dump());
  }
  // Frames until one of `type` (included; "ready" for the ready status), progress left out.
  std::vector<json> until(std::string_view type) {
    std::vector<json> frames;
    for (;;) {
      json frame = next_frame(*client);
      if (frame.is_null()) return frames;
      if (frame["type"] == "status" && frame["state"] == "loading_schema") continue;
      frames.push_back(frame);
      if (frame["type"] == type || (type == "ready" && frame["state"] == "ready")) return frames;
    }
  }

  std::shared_ptr<PanelAudit> audit;
  AiWorld env;
  std::string token;
  std::unique_ptr<WsClient> client;
};

// A shorter session watch for one test, put back however the test ends.
struct WatchPeriod {
  explicit WatchPeriod(std::chrono::milliseconds period) { routes::ws::set_session_watch_period(period); }
  ~WatchPeriod() { routes::ws::set_session_watch_period(std::chrono::milliseconds(1000)); }
  WatchPeriod(const WatchPeriod&) = delete;
  WatchPeriod& operator=(const WatchPeriod&) = delete;
};

json confirm(const std::string& id, bool approved, bool allow) {
  return {
      {"type", "confirm_response"}, {"confirmation_id", id}, {"approved", approved}, {"allow_writes_for_panel", allow}};
}

TEST(AiAgentSocket, AReadOnlyStatementRunsAndTheTurnEndsWithContext) {
  AiPeer peer(json::array({streamed_reply({sql_reply("SELECT count(*) AS n FROM tracks;")}),
                           streamed_reply({"There are no tracks yet."})}));
  AgentEnv agent(peer);
  agent.ask();
  const auto frames = agent.until("ready");
  EXPECT_THAT(kinds(frames), ElementsAre("status:thinking", "chunk", "query_execute", "query_result", "chunk",
                                         "response_end", "context", "status:ready"));
  EXPECT_EQ(frames[2], json({{"type", "query_execute"}, {"sql", "SELECT count(*) AS n FROM tracks;"}}));
  EXPECT_EQ(frames[3]["rows"], json::parse("[[0]]"));
  EXPECT_TRUE(frames[3].contains("total_rows"));
  EXPECT_EQ(frames[5]["content"], "There are no tracks yet.");
  EXPECT_FALSE(frames[5].contains("sql"));
  EXPECT_TRUE(frames[6]["summary"].is_string());
}

TEST(AiAgentSocket, AnApprovedGrantIsAuditedOnceAndRevokedOnce) {
  AiPeer peer(json::array(
      {streamed_reply({sql_reply("INSERT INTO tracks (title) VALUES ('a');")}), streamed_reply({"Inserted."})}));
  AgentEnv agent(peer);
  agent.ask();
  const json request = agent.until("confirm_request").back();
  EXPECT_EQ(request["can_allow_writes_for_panel"], true);
  EXPECT_EQ(request["is_read_only"], false);
  const std::string id = request["confirmation_id"];
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  agent.client->send_text(confirm(id, true, true).dump());
  const auto frames = agent.until("ready");
  EXPECT_THAT(kinds(frames), ElementsAre("write_approval_state", "query_execute", "query_affected", "chunk",
                                         "response_end", "context", "status:ready"));
  EXPECT_EQ(frames[0]["enabled"], true);
  EXPECT_EQ(frames[2]["affected_rows"], 1);
  EXPECT_EQ(agent.audit->panel_entries(), std::make_pair(1, 0));

  // Review of every statement withdraws the grant; only the first revocation is audited.
  for (int i = 0; i < 2; ++i) {
    agent.client->send_text(R"({"type": "set_review_all", "value": true})");
    EXPECT_EQ(next_frame(*agent.client), json({{"type", "write_approval_state"}, {"enabled", false}}));
  }
  EXPECT_EQ(agent.audit->panel_entries(), std::make_pair(1, 1));
}

TEST(AiAgentSocket, ConfirmationAnswersMustNameThePendingRequest) {
  AiPeer peer(json::array({streamed_reply({sql_reply("DELETE FROM tracks;")}), streamed_reply({"Left alone."})}));
  AgentEnv agent(peer);
  core::logging::LogCapture logs;
  agent.ask();
  const std::string id = agent.until("confirm_request").back()["confirmation_id"];
  // No boolean "approved": dropped silently, still pending. A stale id: logged only.
  agent.client->send_text(json{{"type", "confirm_response"}, {"confirmation_id", id}}.dump());
  agent.client->send_text(confirm("00000000-0000-4000-8000-000000000000", true, false).dump());
  // No id at all while one is pending: a denial and the format warning.
  agent.client->send_text(R"({"type": "confirm_response", "approved": true})");
  const auto frames = agent.until("ready");
  EXPECT_THAT(kinds(frames), ElementsAre("warning", "chunk", "response_end", "context", "status:ready"));
  EXPECT_EQ(frames[0]["message"], "ZevrinAI confirmation format changed. Reload before approving another write.");
  std::size_t stale = 0;
  for (const auto& event : logs.events("zevrindb_server::routes::ws")) {
    stale += event.message == "ignored stale or unsolicited AI confirmation response";
    EXPECT_EQ(event.message.find(id), std::string::npos);
  }
  EXPECT_EQ(stale, 2u);
  // The denial reached the model, and nothing ran.
  (void)peer.request();
  const std::string fed_back = json::parse(peer.request()["body"].get<std::string>())["messages"].back()["content"];
  EXPECT_NE(fed_back.find("DENIED"), std::string::npos) << fed_back;
}

// The panel may ask again as soon as an answer ends, while the turn is still
// reading the socket: the question waits for the turn instead of being lost.
TEST(AiAgentSocket, AQuestionSentDuringATurnIsAnsweredAfterIt) {
  AiPeer peer(json::array({streamed_reply({sql_reply("DELETE FROM tracks;")}), streamed_reply({"Left alone."}),
                           streamed_reply({"Second answer."})}));
  AgentEnv agent(peer);
  agent.ask();
  const std::string id = agent.until("confirm_request").back()["confirmation_id"];
  agent.ask();
  agent.client->send_text(confirm(id, false, false).dump());
  const auto first = agent.until("ready");
  ASSERT_THAT(kinds(first), ElementsAre("chunk", "response_end", "context", "status:ready"));
  EXPECT_EQ(first[1]["content"], "Left alone.");
  const auto second = agent.until("ready");
  ASSERT_THAT(kinds(second), ElementsAre("status:thinking", "chunk", "response_end", "context", "status:ready"));
  EXPECT_EQ(second[2]["content"], "Second answer.");
  (void)peer.paths(3);
  EXPECT_TRUE(peer.idle());
}

TEST(AiAgentSocket, AQuestionHeldByATurnDiesWithItsSocket) {
  AiPeer peer(json::array({streamed_reply({sql_reply("DELETE FROM tracks;")}), streamed_reply({"After reopening."})}));
  AgentEnv agent(peer);
  agent.ask();
  (void)agent.until("confirm_request");
  // A plain question: its answer would stream whether or not anyone listens.
  agent.client->send_text(
      json{{"messages", json::array({{{"role", "user"}, {"content", "and then?"}}})}, {"schema", "main"}}.dump());
  agent.client.reset();  // closed with the confirmation and the question pending
  (void)peer.request();
  agent.client = agent.env.open_chat(agent.token);
  (void)agent.until("write_approval_state");
  agent.ask();
  const auto frames = agent.until("ready");
  ASSERT_THAT(kinds(frames), ElementsAre("status:thinking", "chunk", "response_end", "context", "status:ready"));
  EXPECT_EQ(frames[2]["content"], "After reopening.");
  (void)peer.request();
  EXPECT_TRUE(peer.idle());
}

TEST(AiAgentSocket, AGrantIsRefusedUnderReviewAllAndWhenItCannotBeAudited) {
  {
    // Review all: the read-only statement asks, and a grant for it reaches the agent as none.
    AiPeer peer(json::array({streamed_reply({sql_reply("SELECT 1;")}), streamed_reply({"One."})}));
    AgentEnv agent(peer);
    agent.ask(true);
    const auto asked = agent.until("confirm_request");
    EXPECT_EQ(asked.front(), json({{"type", "write_approval_state"}, {"enabled", false}}));
    EXPECT_EQ(asked.back()["can_allow_writes_for_panel"], false);
    agent.client->send_text(confirm(asked.back()["confirmation_id"], true, true).dump());
    EXPECT_THAT(kinds(agent.until("ready")),
                ElementsAre("query_execute", "query_result", "chunk", "response_end", "context", "status:ready"));
    EXPECT_EQ(agent.audit->panel_entries(), std::make_pair(0, 0));
  }
  {
    AiPeer peer(json::array({streamed_reply({sql_reply("INSERT INTO tracks (title) VALUES ('b');")}),
                             streamed_reply({"Inserted anyway."})}));
    AgentEnv agent(peer, /*refuse_grants=*/true);
    agent.ask();
    const std::string id = agent.until("confirm_request").back()["confirmation_id"];
    agent.client->send_text(confirm(id, true, true).dump());
    const auto frames = agent.until("ready");
    EXPECT_THAT(kinds(frames), ElementsAre("error", "query_execute", "query_affected", "chunk", "response_end",
                                           "context", "status:ready"));
    EXPECT_EQ(frames[0], json({{"type", "error"},
                               {"reason", "ZevrinAI could not record write approval"},
                               {"action", "Try again before allowing additional AI writes."}}));
  }
}

TEST(AiAgentSocket, AGoneSessionEndsTheTurnAtTheNextWatch) {
  const WatchPeriod watch(std::chrono::milliseconds(50));
  AiPeer peer(json::array({streamed_reply({sql_reply("UPDATE tracks SET title = 'x';")})}));
  AgentEnv agent(peer);
  agent.ask();
  (void)agent.until("confirm_request");
  ASSERT_TRUE(agent.env.world().run(agent.env.engine().teardown().disconnect(agent.token)));
  const auto frames = agent.until("ready");
  EXPECT_THAT(kinds(frames), ElementsAre("write_approval_state", "error", "status:ready"));
  EXPECT_EQ(frames[1]["reason"], "Database session expired");
  // The run was dropped while it waited for the answer: no second request.
  (void)peer.request();
  EXPECT_TRUE(peer.idle());
}

// The session watch calls off the turn's socket wait at every tick; an answer
// read just as a tick fires must still reach the agent. With a watch of a
// millisecond nearly every answer lands beside a tick.
TEST(AiAgentSocket, AnAnswerReadAsTheWatchTicksReachesTheAgent) {
  constexpr int kRounds = 4;
  json script = json::array();
  for (int i = 0; i < kRounds; ++i) script.push_back(streamed_reply({sql_reply("DELETE FROM tracks;")}));
  script.push_back(streamed_reply({"Left alone."}));
  AiPeer peer(script);
  const WatchPeriod watch(std::chrono::milliseconds(1));
  AgentEnv agent(peer);
  agent.ask();
  for (int i = 0; i < kRounds; ++i) {
    const auto asked = agent.until("confirm_request");
    ASSERT_FALSE(asked.empty()) << "round " << i;
    ASSERT_EQ(asked.back()["type"], "confirm_request") << "round " << i;
    agent.client->send_text(confirm(asked.back()["confirmation_id"], false, false).dump());
  }
  const auto frames = agent.until("ready");
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back()["state"], "ready");
  (void)peer.paths(kRounds + 1);
  EXPECT_TRUE(peer.idle());
}

TEST(AiAgentSocket, AChangedDatabaseRefusesTheStatement) {
  AiPeer peer(json::array({streamed_reply({sql_reply("SELECT 1;")})}));
  AgentEnv agent(peer);
  agent.env.engine().session_services().database_generation(agent.token).value()->fetch_add(1);
  agent.ask();
  const auto frames = agent.until("ready");
  EXPECT_THAT(kinds(frames), ElementsAre("status:thinking", "chunk", "query_error", "context", "status:ready"));
  EXPECT_EQ(frames[2]["error"],
            "Database changed while ZevrinAI was preparing this query. Review the new target and try again.");
}

}  // namespace
}  // namespace zevrindb::server::testing
