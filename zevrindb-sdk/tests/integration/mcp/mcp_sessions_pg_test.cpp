// MCP clients' database sessions against the PostgreSQL test server: opened
// read-only, reopened after the idle sweep on the same connection, database
// and context, settled against concurrent connects and policy changes, and
// closed on revocation; pg_stat_activity shows what stays open.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mcp/mcp_rig.hpp"
#include "mcp/servers.hpp"
#include "zevrindb/sdk/connection_groups.hpp"
#include "zevrindb/sdk/master_key.hpp"
#include "zevrindb/sdk/mcp_sessions.hpp"
#include "zevrindb/sdk/mcp_state.hpp"
#include "zevrindb/sdk/teardown.hpp"

namespace zevrindb::sdk::testing {
namespace {

// Follows an MCP client's database session through its life: connect, idle sweep, reopen on the
// next query, disconnect and revocation. The tests look at it from three sides: the engine's entry
// for the client, the audit entries, and the number of connections the server itself reports.
// Races are made repeatable with a hook that runs in the middle of a password read, and idle time
// passes by moving the rig's clock. The fixture pairs one client and leaves connecting to the
// tests.
std::string first_text(const core::McpQueryOutcome& outcome) {
  const auto& page = std::get<core::McpRowsPage>(outcome.value);
  const auto& cell = page.rows.at(0).at(0);
  if (const auto text = cell.if_text()) return std::string(*text);
  return "?";
}

class McpSessionsPg : public ::testing::Test {
 protected:
  McpSessionsPg() {
    rig.save(db.saved("pg"), PgDatabase::password());
    rig.allow({"pg"});
    client = rig.pair("agent");
  }

  // Throws on failure, since the function returns a value and the ASSERT macros work in functions
  // returning void.
  std::string connect(const std::string& who) {
    auto token = rig.run(rig.engine->mcp_sessions().mcp_connect(who, "pg"));
    if (!token) throw std::runtime_error("mcp_connect: " + token.error().message());
    return *token;
  }
  core::DbResult<core::McpQueryOutcome> query(const std::string& who, std::string sql) {
    return rig.run(rig.engine->mcp_sessions().mcp_query(who, std::move(sql), std::nullopt, std::nullopt));
  }
  // Polls, because a server process can stay listed for a moment after its client has closed the
  // connection.
  bool closes_to(int count) {
    return eventually([&] { return db.connections() == count; });
  }

  PgDatabase db;
  McpRig rig;
  std::string client;
};

TEST_F(McpSessionsPg, ReapedSessionReopensOnTheSameConnectionAndIsAudited) {
  const std::string first = connect(client);
  ASSERT_TRUE(query(client, "SELECT 1"));
  // reap moves the clock 240 seconds, twice the idle limit of 120, and then runs the sweep, which
  // must close at least this session.
  ASSERT_GE(rig.reap(), 1u);
  ASSERT_TRUE(closes_to(0));

  const auto before = std::chrono::steady_clock::now();
  // No connect comes first: the query itself has to find the session gone and open a new one.
  auto answered = query(client, "SELECT current_database()");
  const auto took = std::chrono::steady_clock::now() - before;
  ASSERT_TRUE(answered) << answered.error().message();
  EXPECT_EQ(first_text(*answered), db.name);
  const std::string reopened = rig.session_token(client);
  // A reopened session gets a new token; the old one is not brought back to life.
  EXPECT_NE(reopened, first);

  const auto reconnects = rig.audit->entries(core::AuditAction::McpReconnect);
  ASSERT_EQ(reconnects.size(), 1u);
  EXPECT_TRUE(reconnects[0].success);
  EXPECT_EQ(reconnects[0].session_id, reopened);
  EXPECT_EQ(reconnects[0].details,
            "MCP client " + client + " transparently re-opened saved connection pg after idle reap");
  // The measured time encloses the whole reopen, so the audited duration can be equal at most.
  EXPECT_LE(reconnects[0].duration_ms, std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
  EXPECT_EQ(reconnects[0].mcp->grant, "pg");
  EXPECT_GT(db.connections(), 0);
}

TEST_F(McpSessionsPg, ReopenedSessionIsBackOnTheSwitchedDatabase) {
  PgDatabase sales;
  const std::string token = connect(client);
  // The switch moves the live session and the next call records the database in the client's
  // context. The context outlives the sweep and tells the reopen where to go; the saved connection
  // still names the first database.
  ASSERT_TRUE(rig.run(rig.engine->teardown().switch_database(token, sales.name)));
  ASSERT_TRUE(rig.engine->mcp_sessions().mcp_set_context(client, sales.name, std::nullopt));
  rig.reap();

  auto answered = query(client, "SELECT current_database()");
  ASSERT_TRUE(answered) << answered.error().message();
  EXPECT_EQ(first_text(*answered), sales.name);
  EXPECT_EQ(rig.engine->mcp_sessions().mcp_session_entry(client)->context.database, sales.name);
  EXPECT_EQ(rig.engine->mcp_sessions().mcp_session_entry(client)->connection_id, "pg");
}

TEST_F(McpSessionsPg, TwoCallsAfterAReapMakeOneReconnect) {
  connect(client);
  rig.reap();
  // Both queries are started before either is waited for, so on the rig's three threads they can
  // find the session missing at the same time. One has to reopen it and the other has to use the
  // result.
  auto one = rig.start(rig.engine->mcp_sessions().mcp_query(client, "SELECT 1", std::nullopt, std::nullopt));
  auto two = rig.start(rig.engine->mcp_sessions().mcp_query(client, "SELECT 2", std::nullopt, std::nullopt));
  EXPECT_TRUE(one.get());
  EXPECT_TRUE(two.get());
  EXPECT_EQ(rig.audit->entries(core::AuditAction::McpReconnect).size(), 1u);
}

TEST_F(McpSessionsPg, ConnectDuringAReopenWinsAndTheReopenedSessionCloses) {
  connect(client);
  rig.reap();
  ASSERT_TRUE(closes_to(0));
  std::string won;
  // The reopen reads the password; a connect of the same client runs to its end right then.
  rig.secrets->at_next_read([&] { won = connect(client); });

  auto answered = query(client, "SELECT 1");
  ASSERT_TRUE(answered) << answered.error().message();
  // The reopen finishes last but must not replace the session that the connect has already stored.
  EXPECT_EQ(rig.session_token(client), won);
  EXPECT_TRUE(rig.audit->entries(core::AuditAction::McpReconnect).empty());
  rig.run(rig.engine->mcp_sessions().mcp_disconnect(client));
  // Disconnecting closes the winner; a count of zero therefore also proves that the losing session
  // was closed.
  EXPECT_TRUE(closes_to(0));
}

TEST_F(McpSessionsPg, ConnectRefusedAtTheSecondCheckLeavesNothingOpen) {
  // The allowlist loses the connection while the connect reads its password.
  rig.secrets->at_next_read([&] {
    core::McpSettings settings = rig.engine->mcp().mcp_pairing().settings();
    settings.connection_allowlist.clear();
    rig.engine->mcp().mcp_pairing().set_settings(settings);
  });
  auto refused = rig.run(rig.engine->mcp_sessions().mcp_connect(client, "pg"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "MCP authorization failed: saved connection is not on the MCP allowlist");
  // The refusal must leave no session entry, no server connection and no audited connect, just one
  // denial.
  EXPECT_FALSE(rig.engine->mcp_sessions().mcp_session_entry(client));
  EXPECT_TRUE(closes_to(0));
  const auto denied = rig.audit->entries(core::AuditAction::McpDenied);
  ASSERT_EQ(denied.size(), 1u);
  EXPECT_EQ(denied[0].details, "not_authorized: saved connection is not on the MCP allowlist");
  EXPECT_TRUE(rig.audit->entries(core::AuditAction::McpConnect).empty());
}

TEST_F(McpSessionsPg, DisconnectAndContextWithoutASession) {
  rig.run(rig.engine->mcp_sessions().mcp_disconnect(client));  // succeeds with nothing to close
  EXPECT_TRUE(
      rig.engine->mcp_sessions().mcp_set_context(client, "x", std::nullopt).error().is<core::errors::McpNoSession>());
  auto none = query(client, "SELECT 1");
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().is<core::errors::McpNoSession>());
}

TEST_F(McpSessionsPg, RevokeAllClosesEveryClientsSession) {
  const std::string second = rig.pair("second");
  const std::string third = rig.pair("third");
  for (const auto& who : {client, second, third}) {
    connect(who);
    ASSERT_TRUE(query(who, "SELECT 1"));
  }
  // At least one connection for each of the three clients, so the later drop to zero has something
  // to show.
  EXPECT_GE(db.connections(), 3);

  ASSERT_TRUE(rig.run(rig.engine->mcp().mcp_revoke_all()));
  for (const auto& who : {client, second, third}) EXPECT_FALSE(rig.engine->mcp_sessions().mcp_session_entry(who));
  EXPECT_TRUE(closes_to(0));
}

TEST_F(McpSessionsPg, RevokingOneClientClosesOnlyItsSession) {
  const std::string other = rig.pair("other");
  connect(client);
  connect(other);
  ASSERT_TRUE(rig.run(rig.engine->mcp().mcp_revoke_client(client)));
  EXPECT_FALSE(rig.engine->mcp_sessions().mcp_session_entry(client));
  // The other client is on the same saved connection, so this fails if revoking goes by connection
  // and not by client.
  ASSERT_TRUE(rig.engine->mcp_sessions().mcp_session_entry(other));
  EXPECT_TRUE(query(other, "SELECT 1"));
}

TEST_F(McpSessionsPg, ListsKeepSavedOrderAndShowOnlyAllowlistedConnections) {
  rig.save(db.saved("b"), PgDatabase::password());
  rig.save(db.saved("c"), PgDatabase::password());
  // The saved order is pg, b, c. The allowlist leaves out b, names a ghost that was never saved,
  // and puts c before pg, so the expected pg, c can come only from the saved order filtered by the
  // list.
  rig.allow({"c", "ghost", "pg"});

  auto listed = rig.run(rig.engine->mcp_sessions().mcp_list_connections(client));
  ASSERT_TRUE(listed);
  std::vector<std::string> ids;
  for (const auto& summary : *listed) ids.push_back(summary.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"pg", "c"}));

  // The preview shown for pairing has to agree with the list a paired client gets.
  auto preview = rig.run(rig.engine->mcp_sessions().mcp_pairing_grant_preview());
  ASSERT_TRUE(preview);
  ids.clear();
  for (const auto& granted : preview->connections) ids.push_back(granted.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"pg", "c"}));
}

TEST_F(McpSessionsPg, LockedConnectUsesTheKeptPasswordOrIsRefused) {
  auto keep_while_locked = [](core::McpSettings& s) {
    s.tools_while_locked = true;
    s.remember_paired_clients = true;
  };
  // Allowing the connection again with both settings on, while the secrets are still open, is what
  // lets its password be kept.
  rig.allow({"pg"}, keep_while_locked);
  // Saved before the lock because its password goes into the secrets file; it is left off the
  // allowlist until later.
  rig.save(db.saved("late"), PgDatabase::password());
  rig.run(rig.engine->master_key().lock());
  ASSERT_TRUE(rig.engine->master_key().is_locked());

  ASSERT_TRUE(rig.run(rig.engine->mcp_sessions().mcp_connect(client, "pg")));
  const auto connects = rig.audit->entries(core::AuditAction::McpConnect);
  ASSERT_EQ(connects.size(), 1u);
  // The audit entry has to tell a connect made under lock from an ordinary one.
  EXPECT_TRUE(connects[0].mcp->while_locked);
  EXPECT_TRUE(query(client, "SELECT 1"));

  // Allowlisted after the lock: nothing was kept for it.
  rig.allow({"pg", "late"}, keep_while_locked);
  // The password of this connection is in the file but cannot be read now, so the connect ends in
  // the Locked error and one denial.
  auto refused = rig.run(rig.engine->mcp_sessions().mcp_connect(client, "late"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is<core::errors::Locked>());
  const auto denied = rig.audit->entries(core::AuditAction::McpDenied);
  ASSERT_EQ(denied.size(), 1u);
  EXPECT_EQ(denied[0].details, "zevrindb_locked: saved connection has no password kept while ZevrinDB is locked");
  EXPECT_EQ(denied[0].mcp->grant, "late");
  ASSERT_TRUE(rig.run(rig.engine->master_key().unlock("test")));
}

}  // namespace
}  // namespace zevrindb::sdk::testing
