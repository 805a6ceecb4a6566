// The vault routes of the desktop program over HTTP, against the
// secrets-manager stand-in whose database records point at the test
// PostgreSQL server.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/settings_world.hpp"
#include "zevrin_secrets_manager_core/testing/standin.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/sdk/master_key.hpp"
#include "zevrindb/sdk/secret_keys.hpp"
#include "zevrindb/sdk/vault.hpp"

namespace zevrindb::server::testing {
namespace {

using nlohmann::json;
using zevrindb::testing::require_env;

// Builds one field of a vault record. The label is left out when empty, so unlabelled fields have
// no "label" key at all.
json field(std::string type, json value, std::string label = {}) {
  json f{{"type", std::move(type)}, {"value", std::move(value)}};
  if (!label.empty()) f["label"] = std::move(label);
  return f;
}

// Describes the test PostgreSQL database as a vault record. The braces around each value make it a
// one-element array. Without a password the field is missing, not empty, and the listing then
// reports "has_password" as false.
json pg_record(std::string title, std::optional<std::string> password) {
  json fields = {field("host", {{{"hostName", require_env("ZEVRINDB_TEST_PG_HOST")},
                                 {"port", std::stoi(require_env("ZEVRINDB_TEST_PG_PORT"))}}}),
                 field("text", {"postgres"}, "type"), field("login", {require_env("ZEVRINDB_TEST_PG_USER")}),
                 field("text", {require_env("ZEVRINDB_TEST_PG_DB")}, "database")};
  if (password) fields.push_back(field("password", {*password}));
  return {{"title", std::move(title)}, {"type", "databaseCredentials"}, {"fields", std::move(fields)}};
}

class VaultRoutes : public ::testing::Test {
 protected:
  const zsm_test::StandIn& stand_in = zsm_test::StandIn::shared();
  zsm_test::StandInScope scope{stand_in};
  std::string app = stand_in.create_app();
  SettingsWorld world;

  std::string record(const json& data) const {
    return stand_in.control("POST", "/apps/" + app + "/records", {{"data", data}})["record_uid"];
  }
  std::string token() const { return stand_in.issue_token(app)["token"]; }
  // Sends with the UI approval header but no session, as the public routes expect. Tests of the
  // session routes call world.send with world.as(...) instead.
  ClientResponse send(std::string_view method, std::string_view target, std::string_view body = {},
                      std::vector<Header> headers = {}) {
    return world.send(method, target, world.approved(std::move(headers)), body);
  }
  json data(const ClientResponse& answer) { return json::parse(answer.body).at("data"); }
  static std::string code(const ClientResponse& answer) {
    return json::parse(answer.body).at("error").at("code").get<std::string>();
  }
};

TEST_F(VaultRoutes, AttachListAndConnectOverHttp) {
  const std::string password = require_env("ZEVRINDB_TEST_PG_PASSWORD");
  // The two records are created in the order in which the listing is expected to show them, after
  // the local connection.
  const std::string with_password = record(pg_record("Vault PG", password));
  const std::string without = record(pg_record("No password", std::nullopt));
  const json local = {{"id", "local"},
                      {"name", "Local"},
                      {"database_type", "sqlite"},
                      {"host", "/tmp/local.db"},
                      {"database", "/tmp/local.db"}};
  const std::string session = world.open_session();
  ASSERT_EQ(world.send("POST", "/api/connections/saved", world.as(session), local.dump()).status, 200u);

  // The token is padded with blanks on purpose: attaching must trim it before use.
  const auto attached =
      send("POST", "/api/zevrin-vault-public", json{{"token", " " + token() + " "}, {"name", "Team"}}.dump());
  ASSERT_EQ(attached.status, 200u) << attached.body;
  const json descriptor = data(attached);
  std::vector<std::string> keys;
  // Parsed a second time as ordered_json, because the plain json type sorts its keys and would
  // hide the order the server wrote them in.
  const auto in_order = nlohmann::ordered_json::parse(attached.body).at("data");
  for (const auto& [key, value] : in_order.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"vault_id", "name", "hostname", "device_id", "created_at"}));
  EXPECT_EQ(descriptor["name"], "Team");
  EXPECT_TRUE(descriptor["created_at"].get<std::string>().ends_with("+00:00"));
  const std::string vault_id = descriptor["vault_id"];
  EXPECT_EQ(data(send("GET", "/api/zevrin-vault-public")), json::array({descriptor}));

  const json listed = data(send("GET", "/api/connections/saved-public"));
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0]["id"], "local");
  // A vault connection's id is made of "vault:", the vault id and the record uid. The same id is
  // used below to connect and to look up stored secrets.
  const std::string id = "vault:" + vault_id + ":" + with_password;
  EXPECT_EQ(listed[1]["id"], id);
  EXPECT_EQ(listed[1]["source"], "vault");
  EXPECT_EQ(listed[1]["has_password"], true);
  EXPECT_EQ(listed[2]["id"], "vault:" + vault_id + ":" + without);
  EXPECT_EQ(listed[2]["has_password"], false);

  // Capturing starts just before connecting, the step that has to fetch the password from the
  // vault.
  core::logging::LogCapture capture;
  const auto connected = send("POST", "/api/connections/saved-public/" + id + "/connect");
  ASSERT_EQ(connected.status, 200u) << connected.body;
  // Connecting must not save the record's password under the key used for saved connections. It
  // stays in the vault.
  EXPECT_EQ(world.secrets().get_secret(sdk::saved_connection_secret_key("shared", id)).value(), std::nullopt);
  const auto config = world.secrets().get_secret(sdk::vault_secret_key("shared", vault_id)).value();
  // The vault's own configuration is stored as a secret. It has to be present here, as its text is
  // what the loop below looks for in the log fields.
  ASSERT_TRUE(config);
  for (const auto& event : capture.events()) {
    EXPECT_EQ(event.message.find(password), std::string::npos) << event.message;
    for (const auto& f : event.fields) {
      EXPECT_EQ(f.value.find(password), std::string::npos) << f.name;
      EXPECT_EQ(f.value.find(config->expose_secret()), std::string::npos) << f.name;
    }
  }

  const auto refreshed = send("POST", "/api/zevrin-vault-public/" + vault_id + "/refresh");
  ASSERT_EQ(refreshed.status, 200u) << refreshed.body;
  EXPECT_EQ(data(refreshed).size(), 2u);

  const auto removed = send("DELETE", "/api/zevrin-vault-public/" + vault_id);
  ASSERT_EQ(removed.status, 200u);
  EXPECT_EQ(data(removed), json({{"deleted", true}}));
  // Removing the vault takes its two records out of the list and leaves the local connection. The
  // stored configuration must go as well, or access to the vault would outlive its entry.
  EXPECT_EQ(data(send("GET", "/api/connections/saved-public")).size(), 1u);
  EXPECT_EQ(world.secrets().get_secret(sdk::vault_secret_key("shared", vault_id)).value(), std::nullopt);
  // Deleting a vault that does not exist still answers 200, so repeating a delete is harmless.
  EXPECT_EQ(send("DELETE", "/api/zevrin-vault-public/unknown").status, 200u);
}

TEST_F(VaultRoutes, SessionRoutesKeepToTheSessionsNamespace) {
  const std::string team = world.open_session("team");
  const auto attached = world.send("POST", "/api/zevrin-vault", world.as(team),
                                   json::array({"Team vault", token()}).dump());  // the positional form
  ASSERT_EQ(attached.status, 200u) << attached.body;
  const std::string vault_id = data(attached)["vault_id"];
  EXPECT_EQ(data(world.send("GET", "/api/zevrin-vault", world.as(team))).size(), 1u);
  // The public list stays empty although a vault is attached, because that vault belongs to the
  // "team" namespace.
  EXPECT_TRUE(data(send("GET", "/api/zevrin-vault-public")).empty());
  EXPECT_EQ(world.send("POST", "/api/zevrin-vault/" + vault_id + "/refresh", world.as(team)).status, 200u);
  EXPECT_EQ(world.send("DELETE", "/api/zevrin-vault/" + vault_id, world.as(team)).status, 200u);
  EXPECT_TRUE(data(world.send("GET", "/api/zevrin-vault", world.as(team))).empty());

  // No session: refused before the body is looked at.
  for (const auto& [method, path] :
       std::vector<std::pair<std::string, std::string>>{{"GET", "/api/zevrin-vault"},
                                                        {"POST", "/api/zevrin-vault"},
                                                        {"DELETE", "/api/zevrin-vault/x"},
                                                        {"POST", "/api/zevrin-vault/x/refresh"}}) {
    // The body is not JSON, so a route that parsed it before checking the session would not answer
    // 401.
    EXPECT_EQ(world.send(method, path, world.approved(), "not json").status, 401u) << method << " " << path;
  }
}

TEST_F(VaultRoutes, BadAttachBodiesBindNothing) {
  // A usable token, so the bodies that carry it can fail only for their size, a missing or wrongly
  // typed name, or a blank one.
  const std::string issued = token();
  // One byte over 1 MiB (1,048,576). The body built around it is larger still and is the one row
  // that expects 413 in place of 400.
  const std::string big(1'048'577, ' ');
  const std::vector<std::string> bodies = {
      json{{"token", issued}, {"name", "T"}, {"pad", big}}.dump(),
      "{not json",
      json{{"token", issued}}.dump(),
      json{{"token", issued}, {"name", 7}}.dump(),
      R"({"token":"a","token":"b","name":"n"})",
      json{{"token", "  "}, {"name", "Team"}}.dump(),
      json{{"token", issued}, {"name", " \t"}}.dump(),
      json{{"token", ""}, {"name", ""}}.dump(),
  };
  for (const std::string& body : bodies) {
    const auto answer = send("POST", "/api/zevrin-vault-public", body);
    // Too large, or the client's mistake: never a failure of the program.
    EXPECT_EQ(answer.status, body.size() > 1'048'576 ? 413u : 400u) << body.substr(0, 60);
    EXPECT_NE(json::parse(answer.body).at("error").at("message"), "Internal error");
  }
  EXPECT_TRUE(stand_in.requests(app).empty());
  EXPECT_TRUE(data(send("GET", "/api/zevrin-vault-public")).empty());
}

TEST_F(VaultRoutes, LockedProgramRefusesThePublicChanges) {
  const auto attached = send("POST", "/api/zevrin-vault-public", json{{"token", token()}, {"name", "Team"}}.dump());
  ASSERT_EQ(attached.status, 200u) << attached.body;
  const std::string vault_id = data(attached)["vault_id"];
  // A second app gives the refused attach a token of its own. Any use of it would show up
  // separately from the traffic of the vault attached above.
  const std::string other_app = stand_in.create_app();
  const std::string other_token = stand_in.issue_token(other_app)["token"];
  // Counted after the successful attach, so later growth could only come from the requests made
  // while locked.
  const std::size_t seen = stand_in.requests(app).size();

  world.run(world.engine().master_key().lock());
  ASSERT_TRUE(world.engine().master_key().is_locked());
  for (const auto& [method, path, body] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"POST", "/api/zevrin-vault-public", json{{"token", other_token}, {"name", "X"}}.dump()},
           {"DELETE", "/api/zevrin-vault-public/" + vault_id, ""},
           {"POST", "/api/zevrin-vault-public/" + vault_id + "/refresh", ""}}) {
    const auto answer = send(method, path, body);
    // All three must answer 423 with the code "LOCKED", including the refresh, which changes no
    // connection by itself but would contact the vault.
    EXPECT_EQ(answer.status, 423u) << path << " " << answer.body;
    EXPECT_EQ(code(answer), "LOCKED");
  }
  EXPECT_TRUE(stand_in.requests(other_app).empty());
  EXPECT_EQ(stand_in.requests(app).size(), seen);
  EXPECT_EQ(stand_in.control("GET", "/apps/" + other_app + "/dump")["tokens"].dump().find("used"), std::string::npos);
}

TEST(VaultRoutesServerMode, EveryRouteAnswersNotFoundWithItsPattern) {
  WorldOptions options;
  options.standalone = false;
  SettingsWorld world(std::move(options));
  struct Case {
    const char* method;
    const char* path;
    const char* pattern;
  };
  const Case cases[] = {
      {"GET", "/api/zevrin-vault", "/api/zevrin-vault"},
      {"POST", "/api/zevrin-vault", "/api/zevrin-vault"},
      {"DELETE", "/api/zevrin-vault/abc", "/api/zevrin-vault/{vault_id}"},
      {"POST", "/api/zevrin-vault/abc/refresh", "/api/zevrin-vault/{vault_id}/refresh"},
      {"GET", "/api/zevrin-vault-public", "/api/zevrin-vault-public"},
      {"POST", "/api/zevrin-vault-public", "/api/zevrin-vault-public"},
      {"DELETE", "/api/zevrin-vault-public/abc", "/api/zevrin-vault-public/{vault_id}"},
      {"POST", "/api/zevrin-vault-public/abc/refresh", "/api/zevrin-vault-public/{vault_id}/refresh"},
  };
  // The requests carry a valid session, so a 404 here cannot be mistaken for a refused sign-in.
  const std::string session = world.open_session();
  for (const Case& c : cases) {
    const auto answer = world.send(c.method, c.path, world.as(session), "{}");
    EXPECT_EQ(answer.status, 404u) << c.path << " " << answer.body;
    // The message names the route's pattern and not the path requested: a DELETE of ".../abc" is
    // answered with ".../{vault_id}".
    EXPECT_EQ(json::parse(answer.body).at("error").at("message"), std::string("Not found: ") + c.pattern) << c.path;
  }
}

}  // namespace
}  // namespace zevrindb::server::testing
