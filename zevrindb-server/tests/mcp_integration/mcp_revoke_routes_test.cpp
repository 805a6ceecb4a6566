// The paired-client revoke routes against the PostgreSQL test server: each
// MCP client's database session logs in as a role of its own, so
// pg_stat_activity shows which sessions a revocation closes.
#include <gtest/gtest.h>

#include "pg_test_support.hpp"
#include "support/mcp_world.hpp"
#include "zevrindb/sdk/mcp_sessions.hpp"
#include "zevrindb/sdk/mcp_state.hpp"
#include "zevrindb/sdk/saved_connections.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::server::testing {
namespace {

namespace pg = driver_postgres::test;

// Two PostgreSQL roles stand behind two saved connections, and two paired MCP clients open one
// each, so the number of backends per role tells whose sessions are alive. The first client is
// revoked by its own route and the second by revoke-all, with the backends and the audit entries
// checked after each. The setup saves and allowlists the connections and pairs the clients before
// either of them connects.
core::SavedConnection saved_for(const std::string& id, const pg::ServerAddress& address) {
  core::SavedConnection saved;
  saved.id = id;
  saved.name = "conn " + id;
  saved.database_type = "postgres";
  saved.host = address.host;
  saved.port = address.port;
  saved.username = address.user;
  saved.database = address.database;
  return saved;
}

TEST(McpRevokeRoutes, RevokingClosesTheClientsPostgresSessionsAndOnlyTheirs) {
  pg::TestRole first_role;
  pg::TestRole second_role;
  McpWorld mcp;
  for (const auto& [id, role] : {std::pair{"first", &first_role}, std::pair{"second", &second_role}}) {
    const auto address = role->address();
    ASSERT_TRUE(mcp.world().run(mcp.engine().saved_connections().save_connection(
        "shared", saved_for(id, address), core::SecretString(address.password))));
  }
  core::McpSettings settings;
  settings.enabled = true;
  settings.connection_allowlist = {"first", "second"};
  mcp.settings(settings);

  const std::string first_token = mcp.paired_token(mcp.signer("a"), "First");
  const std::string second_token = mcp.paired_token(mcp.signer("b"), "Second");
  // The revoke route and mcp_connect take the client id, not the token, so each token is turned
  // into its id first.
  const std::string first = mcp.engine().mcp().mcp_pairing().validate_token(first_token)->client_id;
  const std::string second = mcp.engine().mcp().mcp_pairing().validate_token(second_token)->client_id;
  ASSERT_TRUE(mcp.world().run(mcp.engine().mcp_sessions().mcp_connect(first, "first")));
  ASSERT_TRUE(mcp.world().run(mcp.engine().mcp_sessions().mcp_connect(second, "second")));
  // Without open backends here, the zero counts further down would prove nothing.
  ASSERT_GT(first_role.backends(), 0);
  ASSERT_GT(second_role.backends(), 0);

  const auto session = mcp.world().as(mcp.world().open_session());
  ASSERT_EQ(mcp.world().send("POST", "/api/mcp/clients/" + first + "/revoke", session).status, 200u);
  // The count is polled because a backend can outlive the closing of its connection for a moment.
  // The other role is checked after that, once the revocation has taken effect.
  EXPECT_TRUE(pg::eventually([&] { return first_role.backends() == 0; })) << first_role.backends();
  EXPECT_GT(second_role.backends(), 0);
  EXPECT_EQ(mcp.count("mcp_revoke"), 1u);

  // A second connect of the revoked client is refused; revoke-all closes the rest.
  EXPECT_FALSE(mcp.world().run(mcp.engine().mcp_sessions().mcp_connect(first, "first")));
  ASSERT_EQ(mcp.world().send("POST", "/api/mcp/clients/revoke-all", session).status, 200u);
  EXPECT_TRUE(pg::eventually([&] { return second_role.backends() == 0; })) << second_role.backends();
  EXPECT_EQ(mcp.count("mcp_revoke_all"), 1u);
  // The refused connect must not have left a new backend on the first role.
  EXPECT_EQ(first_role.backends(), 0);
}

}  // namespace
}  // namespace zevrindb::server::testing
