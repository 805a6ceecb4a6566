/*
 * Checks who may use MCP and what a refusal leaves in the activity log. The tests switch settings
 * on, pair clients by name and then call the engine's MCP checks, comparing either the outcome as
 * text or the JSON lines written. Settings, pairings and log belong to the fixture's engine, so
 * calls within one test build on each other: a client is paired before it is revoked or narrowed,
 * and log lines are read by position. The last tests cover the activity clock and token
 * comparison.
 */
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/mcp_engine_test.hpp"
#include "zevrindb/core/mcp_fingerprint.hpp"
#include "zevrindb/sdk/mcp_checks.hpp"
#include "zevrindb/sdk/mcp_state.hpp"
#include "zevrindb/sdk/saved_connections.hpp"

namespace zevrindb::sdk::testing {
namespace {

using namespace std::chrono_literals;
using core::ZevrinDbError;

// Flattens a result to one string, "ok" or the error message, so a table can hold both successes
// and refusals.
std::string outcome(const std::expected<void, ZevrinDbError>& result) {
  return result ? "ok" : result.error().message();
}

TEST_F(McpEngineTest, SessionChecksFollowThePolicyAndTheRegistry) {
  set(settings_on({"c1", "c2"}));
  const std::string alice = pair("alice");
  const std::string bob = pair("bob");
  const std::string revoked = pair("revoked");
  ASSERT_TRUE(run(engine->mcp().mcp_revoke_client(revoked)));
  // The override narrows bob to c1 out of the general list of c1 and c2, so c2 is refused for him
  // and still allowed for alice.
  ASSERT_TRUE(run(engine->mcp().mcp_set_client_override(
      bob, core::McpClientOverride{.connection_allowlist = std::vector<std::string>{"c1"},
                                   .tool_groups = std::nullopt,
                                   .default_rows = std::nullopt})));

  struct Case {
    std::string client;
    std::string connection;
    std::string expected;
  };
  const std::string off_list = "MCP authorization failed: saved connection is not on the MCP allowlist";
  const std::vector<Case> cases = {
      {alice, "c2", "ok"},
      {bob, "c1", "ok"},
      {bob, "c2", off_list},  // narrowed for bob only
      {alice, "c3", off_list},
      {"nobody", "c1", "MCP authorization failed: unknown MCP client"},
      {revoked, "c1", "MCP client has been revoked"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(engine->mcp().mcp_authorize_session(c.client, c.connection)), c.expected)
        << c.client << " " << c.connection;
  }

  // MCP off answers the same for everyone, known or not.
  set(core::McpSettings{});
  for (const auto& client : {alice, revoked, std::string("nobody")}) {
    EXPECT_EQ(outcome(engine->mcp().mcp_authorize_session(client, "c1")), "Not found: MCP access is not available");
  }
}

// A refusal by a disabled group is audited, but with MCP off nothing is written, not even for an
// unknown client.
TEST_F(McpEngineTest, DisabledToolGroupIsRefusedAndAuditedButMcpOffIsNot) {
  set(core::McpSettings{});
  auto off = run(engine->mcp().mcp_authorize_tool_group("nobody", core::McpToolGroup::Perf));
  EXPECT_EQ(outcome(off), "Not found: MCP access is not available");
  EXPECT_TRUE(activity_lines().empty());

  core::McpSettings settings = settings_on();
  settings.tool_groups.perf = false;
  set(settings);
  const std::string alice = pair("alice");
  // The allowed call writes no line either, so the single line expected below belongs to the
  // refused Perf call.
  EXPECT_EQ(outcome(run(engine->mcp().mcp_authorize_tool_group(alice, core::McpToolGroup::Query))), "ok");
  auto refused = run(engine->mcp().mcp_authorize_tool_group(alice, core::McpToolGroup::Perf));
  EXPECT_EQ(outcome(refused), "MCP authorization failed: tool group is disabled in Settings");

  const auto lines = activity_lines();
  // ASSERT rather than EXPECT, because the next line indexes into the list.
  ASSERT_EQ(lines.size(), 1u);
  const auto& entry = lines[0];
  EXPECT_EQ(entry["session_id"], "system");
  EXPECT_EQ(entry["action"], "mcp_denied");
  EXPECT_EQ(entry["details"], "not_authorized: tool group 'perf' is disabled in Settings");
  EXPECT_EQ(entry["success"], false);
  EXPECT_EQ(entry["mcp"]["client_id"], alice);
  EXPECT_EQ(entry["mcp"]["client_name"], "alice");
  // Computed from the key stored at pairing, which ties the log entry to the client's key and not
  // just to its name.
  EXPECT_EQ(entry["mcp"]["pubkey_fingerprint"],
            *core::spki_fingerprint(engine->mcp().mcp_pairing().client(alice)->pubkey));
  EXPECT_EQ(entry["mcp"]["policy_mode"], "read_only");
  EXPECT_FALSE(entry["mcp"].contains("grant"));
  EXPECT_FALSE(entry["mcp"].contains("while_locked"));
}

// Each writer decides by the kind of error whether it is a denial. Locked shows the difference: it
// is recorded for a locked open but ignored as a session denial.
TEST_F(McpEngineTest, DenialWritersRecordOnlyClientRefusals) {
  set(settings_on({"c1"}));
  const std::string alice = pair("alice");
  // Saved but not on the allowlist, which is c1 alone. The log may still name it as the grant
  // because it is a real connection, unlike "guess".
  const std::string saved =
      run(engine->saved_connections().save_connection("shared", postgres("saved-only"), core::SecretString("pw")))
          .value();

  // Not denials of a client: nothing is written.
  run(engine->mcp().mcp_audit_denial(alice, "x", std::nullopt, ZevrinDbError::query("syntax")));
  run(engine->mcp().mcp_audit_denial(alice, "x", std::nullopt, ZevrinDbError::internal("boom")));
  run(engine->mcp().mcp_audit_locked_open(alice, "c1", ZevrinDbError::connection("refused")));
  run(engine->mcp().mcp_audit_session_denial(alice, "c1", core::errors::Locked{}));
  EXPECT_TRUE(activity_lines().empty());

  run(engine->mcp().mcp_audit_locked_open(alice, "c1", core::errors::Locked{}));
  run(engine->mcp().mcp_audit_session_denial(alice, "guess", mcp_not_authorized("unknown MCP client")));
  run(engine->mcp().mcp_audit_session_denial(alice, saved, core::errors::McpClientRevoked{}));
  // The logged statement has its whitespace turned to spaces and is cut to 64 characters. "DELETE
  // FROM t WHERE " takes 20, so 44 of the 80 letters remain.
  const std::string statement = "DELETE\tFROM t\nWHERE " + std::string(80, 'a');
  run(engine->mcp().mcp_audit_read_only_refusal(alice, core::errors::ReadOnlyMode{statement}));
  run(engine->mcp().mcp_audit_revoked_pair(engine->mcp().mcp_pairing().client(alice)->pubkey));

  const auto lines = activity_lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0]["details"], "zevrindb_locked: saved connection has no password kept while ZevrinDB is locked");
  EXPECT_EQ(lines[0]["mcp"]["grant"], "c1");
  EXPECT_EQ(lines[1]["details"], "not_authorized: unknown MCP client");
  EXPECT_FALSE(lines[1]["mcp"].contains("grant"));  // an id that names nothing stays out
  EXPECT_EQ(lines[2]["details"], "client_revoked: client is revoked");
  EXPECT_EQ(lines[2]["mcp"]["grant"], saved);
  EXPECT_EQ(lines[3]["details"], "read_only_mode: DELETE FROM t WHERE " + std::string(64 - 20, 'a'));
  EXPECT_EQ(lines[4]["details"], "client_revoked: pair attempt presented a revoked client's key");
  EXPECT_FALSE(lines[4]["mcp"].contains("policy_mode"));
  for (const auto& line : lines) EXPECT_EQ(line["action"], "mcp_denied");
}

TEST_F(McpEngineTest, ExpiredPairingWithoutFingerprintNamesNoClient) {
  set(settings_on());
  // A request whose key gives no fingerprint, queued as the sweep queues it.
  auth::PendingPairing request;
  request.client_name = "Cursor";
  // Cannot be decoded, so there is no fingerprint to record for this request.
  request.pubkey = "not base64!";
  engine->mcp().mcp_pairing().queue_expired_audit(request);
  run(engine->mcp().mcp_flush_expired_pairings());
  run(engine->mcp().mcp_flush_expired_pairings());  // drained: written once

  const auto lines = activity_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["action"], "mcp_pair_expired");
  EXPECT_EQ(lines[0]["details"], "MCP pairing request from 'Cursor' expired unanswered");
  // Compares the whole object, so a client id, fingerprint or policy mode added to this entry
  // would fail the test.
  EXPECT_EQ(lines[0]["mcp"], nlohmann::json({{"client_name", "Cursor"}}));
}

// Time moves only through the fixture's clock, which allows exact comparison: 0.0 straight after
// recording, and 1.5 after advancing 1500ms.
TEST_F(McpEngineTest, LastToolActivityIsAbsentUntilRecordedAndThenGrows) {
  EXPECT_FALSE(engine->mcp().mcp_last_activity_secs_ago());
  engine->mcp().mcp_record_tool_activity();
  const double first = engine->mcp().mcp_last_activity_secs_ago().value();
  EXPECT_EQ(first, 0.0);
  clock->advance(1500ms);
  EXPECT_EQ(engine->mcp().mcp_last_activity_secs_ago().value(), 1.5);
}

TEST(McpTokenEq, ComparesWholeTexts) {
  EXPECT_FALSE(token_eq("abc", "abd"));
  EXPECT_TRUE(token_eq("abc", "abc"));
  // A matching prefix is not enough; the lengths must agree too.
  EXPECT_FALSE(token_eq("abc", "abcd"));
  EXPECT_TRUE(token_eq("", ""));
}

}  // namespace
}  // namespace zevrindb::sdk::testing
