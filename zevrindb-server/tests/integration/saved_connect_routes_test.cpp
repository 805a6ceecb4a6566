/*
 * Saves a PostgreSQL connection through the session routes and then opens it, mostly through the
 * public connect route, as a browser would. Each test saves under the "shared" session, connects,
 * and takes the new session's token from the answer's cookie. That token is then used in later
 * requests or handed straight to the engine in the same process, which shows whether a session is
 * really open or gone. Together the tests cover group joining and its limit, missing and locked
 * secrets, and saving an open session again.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/settings_world.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/sdk/secret_keys.hpp"
#include "zevrindb/sdk/teardown.hpp"

namespace zevrindb::server::testing {
namespace {

using nlohmann::json;
using zevrindb::testing::require_env;

// A saved connection to the test PostgreSQL server, kept in "shared".
json postgres_connection(std::string id) {
  // The password is left out here; save() adds it, so the listing and the secret can be checked
  // apart. The port is converted because it is sent as a JSON number.
  return {{"id", std::move(id)},
          {"name", "Test PG"},
          {"database_type", "postgres"},
          {"host", require_env("ZEVRINDB_TEST_PG_HOST")},
          {"port", std::stoi(require_env("ZEVRINDB_TEST_PG_PORT"))},
          {"database", require_env("ZEVRINDB_TEST_PG_DB")},
          {"username", require_env("ZEVRINDB_TEST_PG_USER")}};
}

// world must be declared before shared, whose initializer opens a session in it. That session has
// no database behind it and serves to call the routes that need one.
class SavedConnectRoutes : public ::testing::Test {
 protected:
  SettingsWorld world;
  std::string shared = world.open_session();

  void save(json body, bool with_password = true) {
    if (with_password) body["password"] = require_env("ZEVRINDB_TEST_PG_PASSWORD");
    const auto answer = world.send("POST", "/api/connections/saved", world.as(shared), body.dump());
    ASSERT_EQ(answer.status, 200u) << answer.body;
  }
  // Reads the entry back through the public listing. An id that is not there records a failure and
  // returns null, on which a caller's at() throws.
  json listed(const std::string& id) {
    const auto answer = world.send("GET", "/api/connections/saved-public", world.approved());
    const json list = json::parse(answer.body).at("data");
    for (const json& entry : list) {
      if (entry.at("id") == id) return entry;
    }
    ADD_FAILURE() << "no saved connection " << id << " in " << answer.body;
    return {};
  }
  // The public connect, with the headers and body given as they are.
  ClientResponse connect(std::string_view target, std::vector<Header> headers, std::string_view body = {}) {
    return fetch(world.port(), "POST", target, world.approved(std::move(headers)), body);
  }
  // Takes the text between the prefix and the first semicolon without checking the cookie's name.
  // For "zevrindb_session=abc; HttpOnly" the prefix is 17 characters and the semicolon is at 20,
  // so 3 characters are taken. With no semicolon the length is huge and substr stops at the end of
  // the text.
  static std::optional<std::string> cookie_token(const ClientResponse& answer) {
    const auto cookie = answer.header("set-cookie");
    if (!cookie) return std::nullopt;
    const std::string prefix = "zevrindb_session=";
    const auto end = cookie->find(';');
    return cookie->substr(prefix.size(), end - prefix.size());
  }
};

TEST_F(SavedConnectRoutes, SaveConnectAndRunAQuery) {
  save(postgres_connection("pg"));
  // Read before the connect, because the last check compares its updated_at with the one
  // afterwards.
  const json before = listed("pg");
  EXPECT_EQ(before.at("has_password"), true);

  const auto answer = connect("/api/connections/saved-public/pg/connect", {});
  ASSERT_EQ(answer.status, 200u) << answer.body;
  const std::string connection_id = json::parse(answer.body).at("data").at("connection_id");
  EXPECT_TRUE(connection_id.starts_with("c_"));
  const auto token = cookie_token(answer);
  ASSERT_TRUE(token);
  // The whole header is compared, so a changed attribute fails the test. Max-Age is 365 days of
  // 86400 seconds.
  EXPECT_EQ(*answer.header("set-cookie"),
            "zevrindb_session=" + *token + "; HttpOnly; SameSite=Strict; Path=/; Max-Age=31536000");

  auto result = world.run(world.engine().query_execution().execute_query(*token, "select 40 + 2 as answer"));
  ASSERT_TRUE(result) << result.error().message();
  // Connecting must move updated_at forward. The times are compared as strings, which holds only
  // while their text order is also their time order.
  EXPECT_GT(listed("pg").at("updated_at").get<std::string>(), before.at("updated_at").get<std::string>());
}

// Additive joins the caller's group and leaves its cookie alone; only a JSON
// content type lets the query count.
TEST_F(SavedConnectRoutes, AdditiveConnectsJoinTheCallersGroup) {
  save(postgres_connection("pg"));
  const auto first = connect("/api/connections/saved-public/pg/connect", {});
  const std::string anchor = *cookie_token(first);
  struct Case {
    const char* target;
    const char* content_type;
    bool joins;
  };
  // The accepted spellings include "True" and a repeated key where a later 1 follows a 0, but not
  // "yes". The content type may carry a charset, yet its capitals matter: "Application/JSON"
  // leaves the query without effect and the caller's session is replaced.
  const Case cases[] = {
      {"/api/connections/saved-public/pg/connect?additive=true", "application/json", true},
      {"/api/connections/saved-public/pg/connect?x=1&additive=True", "application/json; charset=utf-8", true},
      {"/api/connections/saved-public/pg/connect?additive=0&additive=1", "application/json", true},
      {"/api/connections/saved-public/pg/connect?additive=1", "text/plain", false},
      {"/api/connections/saved-public/pg/connect?additive=1", "Application/JSON", false},
      {"/api/connections/saved-public/pg/connect?additive=yes", "application/json", false},
  };
  // Holds the token that is alive at each step. A case that does not join ends the caller's
  // session, so the next case has to go on with the cookie just received; the original anchor
  // would be dead by the last two cases.
  std::string caller = anchor;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + c.content_type);
    const auto answer = connect(c.target, {{"cookie", "zevrindb_session=" + caller}, {"content-type", c.content_type}});
    ASSERT_EQ(answer.status, 200u) << answer.body;
    EXPECT_EQ(!answer.header("set-cookie"), c.joins);
    // The caller's own session is usable whenever it was not replaced.
    EXPECT_EQ(world.run(world.engine().teardown().session_exists(caller)), c.joins);
    if (!c.joins) caller = *cookie_token(answer);
  }
}

// The anchor is member one and the loop adds members 2 to 16, which fills the group. The bare
// "?additive" counts as true here: if it did not join, the group would never fill and the next
// connect would not be refused.
TEST_F(SavedConnectRoutes, TheSeventeenthMemberIsRefusedAndClosed) {
  save(postgres_connection("pg"));
  const std::string anchor = *cookie_token(connect("/api/connections/saved-public/pg/connect", {}));
  const std::vector<Header> additive = {{"cookie", "zevrindb_session=" + anchor}, {"content-type", "application/json"}};
  for (int member = 2; member <= 16; ++member) {
    ASSERT_EQ(connect("/api/connections/saved-public/pg/connect?additive", additive).status, 200u) << member;
  }
  // Counted with the group full, so an equal count after the refusal shows that the session opened
  // for the seventeenth member was not left behind.
  const std::size_t open = world.engine().sessions().size();
  const auto refused = connect("/api/connections/saved-public/pg/connect?additive", additive);
  EXPECT_EQ(refused.status, 409u);
  EXPECT_EQ(json::parse(refused.body).at("error").at("code"), "CONNECTION_LIMIT_REACHED");
  EXPECT_EQ(world.engine().sessions().size(), open);
}

TEST_F(SavedConnectRoutes, AMissingSecretAsksForAPasswordThatThenConnects) {
  save(postgres_connection("pg"));
  // Only the secret is removed and the saved entry stays, so the route still knows the
  // connection's name when it asks for the password.
  ASSERT_TRUE(world.secrets().delete_secret(sdk::saved_connection_secret_key("shared", "pg")));
  const auto asked = connect("/api/connections/saved-public/pg/connect", {});
  EXPECT_EQ(asked.status, 428u);
  EXPECT_EQ(json::parse(asked.body).at("error").at("message"), "Saved connection 'Test PG' requires a password");

  // The capture starts before the password is sent, so it covers the connect that carries it. Both
  // the messages and the field values are searched, since a password could leak through either.
  core::logging::LogCapture capture;
  const std::string password = require_env("ZEVRINDB_TEST_PG_PASSWORD");
  const json body = {{"password", password}};
  const std::vector<Header> as_json = {{"content-type", "application/json"}};
  EXPECT_EQ(connect("/api/connections/saved-public/pg/connect", as_json, body.dump()).status, 200u);
  for (const auto& event : capture.events()) {
    EXPECT_EQ(event.message.find(password), std::string::npos) << event.message;
    for (const auto& field : event.fields) EXPECT_EQ(field.value.find(password), std::string::npos) << field.name;
  }

  // The two credentials exclude each other, and the request is refused as malformed even though a
  // password alone was accepted just before.
  const json both = {{"password", "a"}, {"access_token", "b"}};
  const auto refused = connect("/api/connections/saved-public/pg/connect", as_json, both.dump());
  EXPECT_EQ(refused.status, 400u);
  EXPECT_EQ(json::parse(refused.body).at("error").at("message"),
            "Query failed: Invalid request body: supply either access_token or password, not both");
}

TEST_F(SavedConnectRoutes, TheSessionRouteAlwaysReplacesTheCallersSession) {
  save(postgres_connection("pg"));
  // The same additive query that joins a group on the public route has no effect here: a new
  // cookie is set and the caller's old session is gone.
  const auto answer = world.send("POST", "/api/connections/saved/pg/connect?additive=true", world.as(shared), "{}");
  ASSERT_EQ(answer.status, 200u) << answer.body;
  const json data = json::parse(answer.body).at("data");
  EXPECT_EQ(data.at("connected"), true);
  EXPECT_TRUE(data.at("connection_id").get<std::string>().starts_with("c_"));
  EXPECT_TRUE(cookie_token(answer));
  EXPECT_FALSE(world.run(world.engine().teardown().session_exists(shared)));
}

// The open session saved again is the connection it was opened from.
TEST_F(SavedConnectRoutes, SavingTheOpenSessionFindsItsSavedConnection) {
  save(postgres_connection("pg"));
  const std::string token = *cookie_token(connect("/api/connections/saved-public/pg/connect", {}));
  // An empty body, broken JSON, a name of the wrong type and a proper name all get the same answer
  // with the existing id "pg". The checks after the loop show that the given name did not rename
  // the entry.
  for (const char* body : {"", "not json", R"({"name":7})", R"({"name":" Mine "})"}) {
    const auto answer = world.send("POST", "/api/connections/saved/from-session", world.as(token), body);
    ASSERT_EQ(answer.status, 200u) << body << ": " << answer.body;
    EXPECT_EQ(json::parse(answer.body), json::parse(R"({"data":{"saved":true,"id":"pg"}})")) << body;
  }
  EXPECT_EQ(listed("pg").at("name"), "Test PG");
  EXPECT_FALSE(listed("pg").contains("hosts"));

  // A session with nothing behind it has no settings to save.
  const auto bare = world.send("POST", "/api/connections/saved/from-session", world.as(shared), "{}");
  EXPECT_EQ(bare.status, 500u);
}

// The vault is locked only after the connection is saved, so the entry exists and the lock alone
// explains the refusal. The status would not tell whether a secret was read before refusing, so
// the recorded reads are checked as well.
TEST_F(SavedConnectRoutes, WhileLockedThePublicConnectReadsNoSecret) {
  save(postgres_connection("pg"));
  world.engine().lockable_vault()->lock();
  const auto answer = connect("/api/connections/saved-public/pg/connect", {});
  EXPECT_EQ(answer.status, 423u);
  EXPECT_EQ(json::parse(answer.body).at("error").at("code"), "LOCKED");
  EXPECT_TRUE(world.legacy().reads().empty());
}

}  // namespace
}  // namespace zevrindb::server::testing
