// A Redshift connection over HTTP, against the PostgreSQL stand-in reached by
// a role of the test's own: connect, a SELECT, two INSERTs in one text and a
// page of the table.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "integration/route_test_base.hpp"
#include "integration/session_env.hpp"
#include "pg_test_support.hpp"

namespace zevrindb::server::testing {
namespace {

namespace pg = driver_postgres::test;

// Gives each test a database and role of its own and one Redshift session opened over HTTP, whose
// cookie token query() sends with each text. Member order matters: database takes its name from
// role, and window is built on env, so both must stay below what they use.
class RedshiftRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    // A database of its own holding what a cluster's catalogue adds to
    // PostgreSQL's (svv_columns), which a page reads for its order.
    server.exec("CREATE DATABASE " + database);
    // Schemas and catalogue additions belong to a single PostgreSQL database, so a second
    // superuser connection is opened into the new one. The server connection created that database
    // but is not connected to it.
    pg::ServerAddress superuser = pg::test_server();
    superuser.database = database;
    admin = std::make_unique<pg::Admin>(superuser);
    pg::install_redshift_catalogue(*admin);
    pg::give_own_schema(*admin, role);
    pg::ServerAddress address = role.address();
    address.database = database;
    // The connect goes in as the test's role, not as the superuser, so later statements run with
    // that role's rights and find its schema.
    const nlohmann::json body = {{"type", "redshift"},           {"host", address.host},
                                 {"port", address.port},         {"username", address.user},
                                 {"password", address.password}, {"database", address.database},
                                 {"ssl_mode", "disable"}};
    const ClientResponse answer = window.call("POST", "/api/connect", "", body.dump());
    ASSERT_EQ(answer.status, 200u) << answer.body;
    token = cookie_change(answer).token;
    ASSERT_FALSE(token.empty());
  }
  ClientResponse query(const std::string& text) {
    return window.call("POST", "/api/query", token, Json{{"sql", text}}.dump());
  }

  // The admin connection into the database is let go before the drop. FORCE has PostgreSQL end
  // sessions still open there, since env and window outlive TearDown. IF EXISTS covers a SetUp
  // that failed early, because GoogleTest runs TearDown even then.
  void TearDown() override {
    admin.reset();
    server.exec("DROP DATABASE IF EXISTS " + database + " WITH (FORCE)");
  }

  pg::Admin server;
  pg::TestRole role;
  const std::string database = role.name() + "_db";
  std::unique_ptr<pg::Admin> admin;
  RouteEnv env;
  WindowServer window{env};
  std::string token;
};

TEST_F(RedshiftRoutes, AnswersRowsAndTheLastCountOfTwoInserts) {
  const ClientResponse rows = query("SELECT current_user AS who, 1.50::numeric AS n");
  ASSERT_EQ(rows.status, 200u) << rows.body;
  const Json data = body_of(rows)["data"];
  EXPECT_EQ(data["type"], "rows");
  EXPECT_EQ(data["rows"][0][0], role.name());
  // The numeric arrives as text with its scale kept; a floating-point number would have lost the
  // trailing zero.
  EXPECT_EQ(data["rows"][0][1], "1.50");

  const std::string two = "INSERT INTO items VALUES (1); INSERT INTO items VALUES (2)";
  // The first post is only held back and answers with a token, which goes back with the same text
  // to run it. Had the held request written too, the count below would be 4 instead of 2.
  const Json held = api_error(query(two), 409);
  EXPECT_EQ(held["code"], "CONFIRMATION_REQUIRED");
  const ClientResponse confirmed =
      window.call("POST", "/api/query/confirm", token,
                  Json{{"sql", two}, {"confirm", true}, {"confirmation_token", held["confirmation_token"]}}.dump());
  ASSERT_EQ(confirmed.status, 200u) << confirmed.body;
  EXPECT_EQ(body_of(confirmed)["data"]["type"], "affected");
  // The last statement's count, beside how many statements ran.
  EXPECT_EQ(body_of(confirmed)["data"]["affected_rows"], 1);
  EXPECT_EQ(body_of(confirmed)["data"]["statement_count"], 2);
  EXPECT_EQ(admin->scalar("SELECT count(*) FROM " + role.name() + ".items"), "2");

  // Sorting by id gives the page a definite order, so the rows can be compared as a whole.
  const ClientResponse page = window.call("GET", "/api/data/" + role.name() + "/items?sort_column=id", token);
  ASSERT_EQ(page.status, 200u) << page.body;
  EXPECT_EQ(body_of(page)["data"]["rows"], Json::parse("[[1],[2]]")) << page.body;

  const ClientResponse metadata = window.call("GET", "/api/metadata", token);
  ASSERT_EQ(metadata.status, 200u) << metadata.body;
  EXPECT_EQ(body_of(metadata)["data"]["database_type"], "redshift");
}

}  // namespace
}  // namespace zevrindb::server::testing
