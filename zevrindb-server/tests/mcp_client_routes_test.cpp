// The settings screen's paired-client routes over loopback against the real
// engine: the list with fingerprints, revoking one or all, their audit
// entries read back from the activity file, and the MCP database sessions a
// revocation closes (a SQLite file here; PostgreSQL in the integration tests).
#include <gtest/gtest.h>

#include <fstream>

#include "routes/mcp/clients.hpp"
#include "support/mcp_world.hpp"
#include "zevrindb/sdk/master_key.hpp"
#include "zevrindb/sdk/mcp_sessions.hpp"
#include "zevrindb/sdk/mcp_state.hpp"
#include "zevrindb/sdk/saved_connections.hpp"
#include "zevrindb/sdk/session_services.hpp"
#include "zevrindb/sdk/zevrindb.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::server::testing {
namespace {

using nlohmann::json;

// A tool route used as a probe of a token: it answers 200 while the client is paired and 401 once
// it is revoked.
constexpr std::string_view kTopQueriesTool = "/api/mcp/perf/top-queries";

// Picks entries by exact action, in file order, so "mcp_revoke" does not take in "mcp_revoke_all".
// It reads the activity file, not the engine's memory.
std::vector<json> entries_of(const McpWorld& mcp, std::string_view action) {
  std::vector<json> found;
  for (const auto& entry : mcp.activity()) {
    if (entry.at("action") == action) found.push_back(entry);
  }
  return found;
}

// Reads the list through the route with a session of its own, so it also works after a restart.
json clients_of(McpWorld& mcp) {
  const auto answer = mcp.world().send("GET", "/api/mcp/clients", mcp.world().as(mcp.world().open_session()));
  EXPECT_EQ(answer.status, 200u) << answer.body;
  return body_of(answer).at("data").at("clients");
}

// Opens a new session for each request. This works while the vault is locked too, so a 423 comes
// from the route's gate and not from a missing session.
ClientResponse post(McpWorld& mcp, const std::string& path) {
  return mcp.world().send("POST", path, mcp.world().as(mcp.world().open_session()));
}

// A SQLite saved connection "c1" on the allowlist, with MCP on.
void allow_sqlite(McpWorld& mcp, const zevrindb::testing::TempDir& dir) {
  core::SavedConnection saved;
  saved.id = "c1";
  saved.name = "Orders";
  saved.database_type = "sqlite";
  saved.database = (dir.path() / "orders.db").string();
  std::ofstream(saved.database).flush();  // an empty file is an empty database
  // A failed ASSERT here leaves only this helper; the calling test carries on.
  ASSERT_TRUE(mcp.world().run(mcp.engine().saved_connections().save_connection("shared", saved, std::nullopt)));
  core::McpSettings settings;
  settings.enabled = true;
  settings.connection_allowlist = {"c1"};
  mcp.settings(settings);
}

// Looks up which client a token belongs to. The result is dereferenced unchecked, so the token has
// to be valid: call this before the client is revoked.
std::string client_of(McpWorld& mcp, const std::string& token) {
  return mcp.engine().mcp().mcp_pairing().validate_token(token)->client_id;
}

TEST(McpClientRoutes, TheListShowsEveryClientWithItsFingerprint) {
  McpWorld mcp;
  EXPECT_EQ(mcp.world().send("GET", "/api/mcp/clients", mcp.world().as(mcp.world().open_session())).body,
            R"({"data":{"clients":[]}})");
  mcp.enable_mcp();
  // The signer is kept because its public key and fingerprint are the values expected in the list.
  const auto sidecar = mcp.signer("a");
  const std::string client = client_of(mcp, mcp.paired_token(sidecar));
  // A stored key that does not decode still lists, without a fingerprint.
  auto registry = mcp.engine().mcp().mcp_pairing().paired_clients();
  registry.push_back({"odd", "Odd One", "not base64!", "2026-01-01T00:00:00+00:00", "2026-01-02T00:00:00+00:00", true});
  // The list is handed back whole, with the paired client still in it, so two rows are expected
  // and not just the odd one.
  mcp.engine().mcp().mcp_pairing().hydrate(registry);

  const json clients = clients_of(mcp);
  ASSERT_EQ(clients.size(), 2u);
  // Rows are told apart by client id, so nothing here depends on the order in which clients are
  // listed.
  for (const json& row : clients) {
    if (row.at("client_id") == "odd") {
      EXPECT_EQ(row, (json{{"client_id", "odd"},
                           {"name", "Odd One"},
                           {"pubkey", "not base64!"},
                           {"pubkey_fingerprint", nullptr},
                           {"created", "2026-01-01T00:00:00+00:00"},
                           {"last_seen", "2026-01-02T00:00:00+00:00"},
                           {"revoked", true}}));
    } else {
      EXPECT_EQ(row.at("client_id"), client);
      EXPECT_EQ(row.at("name"), "Claude Code");
      EXPECT_EQ(row.at("pubkey"), sidecar.pubkey());
      EXPECT_EQ(row.at("pubkey_fingerprint"), sidecar.fingerprint());
      EXPECT_EQ(row.at("revoked"), false);
    }
  }
  // Keys in their fixed order.
  const std::string body = mcp.world().send("GET", "/api/mcp/clients", mcp.world().as(mcp.world().open_session())).body;
  // Checked on the raw text because comparing parsed objects ignores the order of keys.
  EXPECT_NE(body.find(R"("pubkey":"not base64!","pubkey_fingerprint":null,"created":)"), std::string::npos) << body;
}

TEST(McpClientRoutes, RevokingEndsTheTokenClosesTheSessionAndIsAuditedEachTime) {
  zevrindb::testing::TempDir files;
  McpWorld mcp;
  allow_sqlite(mcp, files);
  const auto sidecar = mcp.signer("a");
  const std::string token = mcp.paired_token(sidecar);
  const std::string client = client_of(mcp, token);
  // A second paired client as the control: its token has to go on working after the first is
  // revoked.
  const std::string other_token = mcp.paired_token(mcp.signer("b"), "Other");
  auto session = mcp.world().run(mcp.engine().mcp_sessions().mcp_connect(client, "c1"));
  ASSERT_TRUE(session) << session.error().message();
  // The baseline: the database session exists and the token is accepted, so the failures after the
  // revocation can be put down to it.
  ASSERT_TRUE(mcp.world().run(mcp.engine().session_services().session_info(*session)));
  ASSERT_EQ(mcp.call(kTopQueriesTool, token).status, 200u);

  const std::string path = "/api/mcp/clients/" + client + "/revoke";
  EXPECT_EQ(post(mcp, path).body, R"({"data":{"ok":true}})");
  const auto refused = mcp.call(kTopQueriesTool, token);
  EXPECT_EQ(refused.status, 401u) << refused.body;
  // Two things have to go: the client's entry in the MCP session table and the database session it
  // pointed to. Dropping only the entry would leave the connection open with no owner.
  EXPECT_FALSE(mcp.engine().mcp_sessions().mcp_session_entry(client));
  EXPECT_FALSE(mcp.world().run(mcp.engine().session_services().session_info(*session)));
  EXPECT_EQ(mcp.call(kTopQueriesTool, other_token).status, 200u);  // the other client is untouched

  const auto revokes = entries_of(mcp, "mcp_revoke");
  ASSERT_EQ(revokes.size(), 1u);
  EXPECT_EQ(revokes[0].at("session_id"), "system");
  EXPECT_EQ(revokes[0].at("details"), "MCP client 'Claude Code' revoked");
  EXPECT_EQ(revokes[0].at("success"), true);
  EXPECT_EQ(revokes[0].at("duration_ms"), 0);
  EXPECT_EQ(
      revokes[0].at("mcp"),
      (json{{"client_id", client}, {"client_name", "Claude Code"}, {"pubkey_fingerprint", sidecar.fingerprint()}}));

  // Again: a second entry; an unknown client: 404 and no entry.
  EXPECT_EQ(post(mcp, path).status, 200u);
  // Revoking a client twice is not an error and is recorded again, unlike revoke-all, which
  // records only clients it actually changed.
  EXPECT_EQ(entries_of(mcp, "mcp_revoke").size(), 2u);
  const auto unknown = post(mcp, "/api/mcp/clients/nobody/revoke");
  EXPECT_EQ(unknown.status, 404u);
  EXPECT_EQ(error_of(unknown).at("message"), "Not found: MCP client 'nobody'");
  EXPECT_EQ(entries_of(mcp, "mcp_revoke").size(), 2u);

  // The revocation is stored.
  mcp.world().flush();
  // The restarted engine knows only what was stored, so the flush before it has to put pending
  // writes on disk.
  mcp.world().restart();
  // True for the revoked client and false for the other, so the stored change touched one row.
  for (const json& row : clients_of(mcp)) EXPECT_EQ(row.at("revoked"), row.at("client_id") == client);
}

TEST(McpClientRoutes, RevokeAllAuditsOnlyWhatItRevokedAndLeavesPendingRequests) {
  // Declared before the world, so the database file is still there while the engine shuts down.
  zevrindb::testing::TempDir files;
  McpWorld mcp;
  allow_sqlite(mcp, files);
  // With nobody paired: ok, no entry.
  EXPECT_EQ(post(mcp, "/api/mcp/clients/revoke-all").body, R"({"data":{"ok":true}})");
  EXPECT_TRUE(entries_of(mcp, "mcp_revoke_all").empty());

  // Sets up the three states that revoke-all meets: "First" is already revoked, "Second" is active
  // with an open database session, and "Waiting" has asked to pair but is not approved.
  const std::string first = client_of(mcp, mcp.paired_token(mcp.signer("a"), "First"));
  const auto second_key = mcp.signer("b");
  const std::string second_token = mcp.paired_token(second_key, "Second");
  const std::string second = client_of(mcp, second_token);
  ASSERT_EQ(post(mcp, "/api/mcp/clients/" + first + "/revoke").status, 200u);
  auto session = mcp.world().run(mcp.engine().mcp_sessions().mcp_connect(second, "c1"));
  ASSERT_TRUE(session) << session.error().message();
  const auto waiting = mcp.pair(mcp.signer("c"), "Waiting");
  // 202 means the request was taken and waits for approval, so there is no client to revoke yet.
  ASSERT_EQ(waiting.status, 202u);

  // Locked: the entries say so. The gate refuses session routes while
  // locked, so the handler is called past it, as a lock that lands between
  // the gate and the handler would meet it.
  ASSERT_EQ(mcp.world().send("POST", "/api/lock", mcp.world().approved()).status, 200u);
  ASSERT_TRUE(mcp.engine().master_key().is_locked());
  // Refused at the gate and so without effect: the single entry found below comes from the direct
  // call alone.
  EXPECT_EQ(post(mcp, "/api/mcp/clients/revoke-all").status, 423u);
  Request request(Method::Post, "/api/mcp/clients/revoke-all");
  RouteInput input;
  const Response answer = mcp.world().run(routes::mcp::revoke_all_clients(mcp.world().state(), request, input));
  EXPECT_EQ(answer.status, 200u);
  const auto entries = entries_of(mcp, "mcp_revoke_all");
  // One entry for three names: "First" was revoked before and "Waiting" was never paired.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].at("details"), "MCP client 'Second' revoked (revoke-all)");
  EXPECT_EQ(entries[0].at("mcp"), (json{{"client_id", second},
                                        {"client_name", "Second"},
                                        {"pubkey_fingerprint", second_key.fingerprint()},
                                        {"while_locked", true}}));
  // The lock does not hold back the clean-up: the MCP entry and the database session are both
  // gone.
  EXPECT_FALSE(mcp.engine().mcp_sessions().mcp_session_entry(second));
  EXPECT_FALSE(mcp.world().run(mcp.engine().session_services().session_info(*session)));
  const auto pending = mcp.engine().mcp().mcp_pairing().pending_requests();
  ASSERT_EQ(pending.size(), 1u);
  // A pending request is no client, so it survives and can still be approved.
  EXPECT_EQ(pending[0].client_name, "Waiting");
  // "First" stays revoked from the earlier call and "Second" is revoked by this one.
  for (const auto& client : mcp.engine().mcp().mcp_pairing().paired_clients()) EXPECT_TRUE(client.revoked);
}

TEST(McpClientRoutes, WithoutTheBridgeEveryWindowRouteIsNotFoundByItsPattern) {
  McpWorld mcp({.bridge_available = false});
  struct Case {
    const char* method;
    const char* target;
    const char* body;
    const char* pattern;
  };
  // The targets carry the id "abc", while the message must show the placeholder {client_id}. The
  // last case has to match its own pattern, not the one with "revoke-all" taken for a client id.
  const Case cases[] = {
      {"GET", "/api/mcp/settings", "", "/api/mcp/settings"},
      {"POST", "/api/mcp/settings", R"({"enabled":true})", "/api/mcp/settings"},
      {"PUT", "/api/mcp/settings/overrides/abc", "{}", "/api/mcp/settings/overrides/{client_id}"},
      {"DELETE", "/api/mcp/settings/overrides/abc", "", "/api/mcp/settings/overrides/{client_id}"},
      {"GET", "/api/mcp/clients", "", "/api/mcp/clients"},
      {"POST", "/api/mcp/clients/abc/revoke", "", "/api/mcp/clients/{client_id}/revoke"},
      {"POST", "/api/mcp/clients/revoke-all", "", "/api/mcp/clients/revoke-all"},
  };
  // A valid session for all the cases, so a 404 cannot stand for a refused login.
  const std::string session = mcp.world().open_session();
  for (const Case& c : cases) {
    const auto answer = mcp.world().send(c.method, c.target, mcp.world().as(session), c.body);
    EXPECT_EQ(answer.status, 404u) << c.method << " " << c.target << ": " << answer.body;
    // The whole body is compared, so the answer may hold nothing beyond code, message and status.
    EXPECT_EQ(body_of(answer),
              (json{{"error",
                     {{"code", "NOT_FOUND"}, {"message", std::string("Not found: ") + c.pattern}, {"status", 404}}}}))
        << c.target;
  }
  // One of the cases posted enabled as true; the engine's setting is still off, so the request was
  // turned away before it changed anything.
  EXPECT_FALSE(mcp.world().run(mcp.engine().mcp().mcp_settings())->enabled);
}

}  // namespace
}  // namespace zevrindb::server::testing
