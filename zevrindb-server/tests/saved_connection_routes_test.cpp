/*
 * Drives the saved connection routes through a SettingsWorld and checks both the JSON that comes
 * back and the passwords left in the secret store. The fixture holds one world and a session for
 * "u1"; its helpers post a body, list what a session sees and read a stored password by namespace
 * and id. The last test builds a world of its own with standalone off, where these routes answer
 * 404.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/settings_world.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/sdk/secret_keys.hpp"

namespace zevrindb::server::testing {
namespace {

using nlohmann::json;

constexpr const char* kPassword = "pw-Very-Secret-77";

json postgres(std::string host = "db.example.com") {
  return {{"name", "Main"}, {"database_type", "postgres"}, {"host", std::move(host)},
          {"port", 5432},   {"database", "app"},           {"username", "alice"}};
}

class SavedConnectionRoutes : public ::testing::Test {
 protected:
  // Declared before `token`, whose initialiser calls it: members are initialised in declaration
  // order, so swapping the two would use the world before it exists.
  SettingsWorld world;
  std::string token = world.open_session("u1");

  ClientResponse save(const json& body) {
    return world.send("POST", "/api/connections/saved", world.as(token), body.dump());
  }
  std::string saved_id(const json& body) {
    const auto answer = save(body);
    EXPECT_EQ(answer.status, 200u) << answer.body;
    // A copy on purpose: at() returns a reference into the parsed temporary, which is gone after
    // this statement.
    const json data = json::parse(answer.body).at("data");
    EXPECT_EQ(data.at("saved"), true);
    return data.at("id");
  }
  json list(const std::string& session) {
    const auto answer = world.send("GET", "/api/connections/saved", world.as(session));
    EXPECT_EQ(answer.status, 200u) << answer.body;
    return json::parse(answer.body).at("data");
  }
  // Reads the store directly, past the routes, so a test can tell a deleted password from one that
  // is merely reported as absent. No entry under that namespace and id gives nullopt.
  std::optional<std::string> secret(std::string_view ns, std::string_view id) {
    auto stored = world.secrets().get_secret(sdk::saved_connection_secret_key(ns, id)).value();
    if (!stored) return std::nullopt;
    return std::string(stored->expose_secret());
  }
};

TEST_F(SavedConnectionRoutes, SaveListEditAndDelete) {
  json first = postgres();
  first["password"] = kPassword;
  const std::string id = saved_id(first);
  json listed = list(token);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].at("id"), id);
  EXPECT_EQ(listed[0].at("has_password"), true);
  EXPECT_EQ(listed[0].at("source"), "local");
  EXPECT_EQ(listed[0].at("created_at"), listed[0].at("updated_at"));
  EXPECT_FALSE(listed[0].contains("hosts"));
  EXPECT_EQ(secret("u1", id), kPassword);

  // The same target again, without an id: the first record, its name kept.
  json again = postgres();
  again["name"] = "Renamed";
  EXPECT_EQ(saved_id(again), id);
  listed = list(token);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].at("name"), "Main");
  // The second body had no password, so saving a known target without one leaves the stored
  // password in place.
  EXPECT_EQ(listed[0].at("has_password"), true);

  // Another host: the password does not follow.
  json moved = postgres("db2.example.com");
  moved["id"] = id;
  EXPECT_EQ(saved_id(moved), id);
  EXPECT_EQ(list(token)[0].at("has_password"), false);
  EXPECT_EQ(secret("u1", id), std::nullopt);

  const auto deleted = world.send("DELETE", "/api/connections/saved/" + id, world.as(token));
  EXPECT_EQ(json::parse(deleted.body), json::parse(R"({"data":{"deleted":true}})"));
  EXPECT_TRUE(list(token).empty());
  // An id that was never saved gets the same answer as a real deletion, so repeating a delete is
  // no error.
  const auto unknown = world.send("DELETE", "/api/connections/saved/never-saved", world.as(token));
  EXPECT_EQ(json::parse(unknown.body), json::parse(R"({"data":{"deleted":true}})"));
}

// Two users hold a connection under the same id "c1". Their passwords are keyed by namespace and
// id, the legacy key by the id alone, so the delete by u1 must remove its own entry and the legacy
// one and leave that of u2 untouched.
TEST_F(SavedConnectionRoutes, DeletingTakesThePasswordAndItsLegacyKeyInOneNamespace) {
  json body = postgres();
  body["id"] = "c1";
  body["password"] = kPassword;
  ASSERT_EQ(saved_id(body), "c1");
  const std::string other = world.open_session("u2");
  ASSERT_EQ(world.send("POST", "/api/connections/saved", world.as(other), body.dump()).status, 200u);
  ASSERT_TRUE(world.secrets().set_secret(sdk::legacy_saved_connection_secret_key("c1"), core::SecretString("old")));

  ASSERT_EQ(world.send("DELETE", "/api/connections/saved/c1", world.as(token)).status, 200u);
  EXPECT_EQ(secret("u1", "c1"), std::nullopt);
  EXPECT_EQ(world.secrets().get_secret(sdk::legacy_saved_connection_secret_key("c1")).value(), std::nullopt);
  EXPECT_EQ(secret("u2", "c1"), kPassword);
  EXPECT_EQ(list(other).size(), 1u);
}

struct SaveRefusal {
  const char* what;
  json body;
  unsigned status;
  std::string message;  // the answer's message
};

TEST_F(SavedConnectionRoutes, TheBodyAndItsTargetsAreChecked) {
  // `body` is taken by value, so the caller's object stays as it was. update() replaces or adds
  // top-level keys: {"port": 70000} changes the port and leaves the other five keys alone.
  const auto with = [](json body, const json& changes) {
    body.update(changes);
    return body;
  };
  // dump() writes the keys in alphabetical order without spaces, so error positions are fixed.
  // Without `name` the body is 100 bytes long, and the missing field is reported at its closing
  // brace, column 100.
  json no_name = postgres();
  no_name.erase("name");
  // A body that cannot be read as a connection, or names an unknown type, gets 400; targets and
  // options that break a rule get 502. In the port case the digits 70000 end at column 95, the
  // position in the message. Changing the length of a value in postgres() can shift these columns.
  const std::vector<SaveRefusal> cases = {
      {"no name", no_name, 400, "Invalid connection: missing field `name` at line 1 column 100"},
      {"port out of range", with(postgres(), {{"port", 70000}}), 400,
       "Invalid connection: port: invalid value: integer `70000`, expected u16 at line 1 column 95"},
      {"unknown kind", with(postgres(), {{"database_type", "db2"}}), 400, "Unknown database type: db2"},
      {"options of another driver",
       with(postgres(), {{"database_type", "redshift"}, {"advanced_options", {{"driver", "postgres"}}}}), 502,
       "Connection failed: advanced_options.driver does not match connection type Redshift"},
      {"SQLite with a host list",
       {{"name", "f"},
        {"database_type", "sqlite"},
        {"host", "/tmp/a.db"},
        {"database", "/tmp/a.db"},
        {"hosts", json::array()}},
       502,
       "Connection failed: SQLite saved connections cannot carry a hosts list"},
      {"SQLite under a system folder",
       {{"name", "f"}, {"database_type", "sqlite"}, {"host", "/etc/x.db"}, {"database", "/etc/x.db"}},
       502,
       "Connection failed: SQLite path is not permitted under a sensitive system directory"},
      {"empty host list", with(postgres(), {{"hosts", json::array()}}), 502,
       "Connection failed: Saved connection hosts list cannot be empty"},
      {"empty host", postgres(""), 502,
       "Connection failed: Saved connection host is invalid: Connection failed: host must not be empty"},
      {"socket host text", postgres("/var/run/postgresql"), 502,
       "Connection failed: Saved connection host is invalid: Connection failed: invalid characters in host "
       "'/var/run/postgresql'"},
      {"socket host in the list", with(postgres(), {{"hosts", {{{"host", "/var/run/postgresql"}}}}}), 502,
       "Connection failed: Unix socket paths are not permitted as a database host"},
      {"metadata host in the text", postgres("db1, 169.254.169.254:80"), 502,
       "Connection failed: Cloud instance metadata endpoints are not permitted as a database host"},
      {"metadata host in the list", with(postgres(), {{"hosts", {{{"host", "db1"}}, {{"host", "169.254.169.254"}}}}}),
       502, "Connection failed: Cloud instance metadata endpoints are not permitted as a database host"},
      {"socket failover partner",
       with(postgres(),
            {{"database_type", "mssql"}, {"advanced_options", {{"driver", "mssql"}, {"failover_partner", "/tmp/s"}}}}),
       502, "Connection failed: Unix socket paths are not permitted as a database host"},
  };
  for (const SaveRefusal& c : cases) {
    const auto answer = save(c.body);
    EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
    EXPECT_EQ(json::parse(answer.body).at("error").at("message"), c.message) << c.what;
  }
  // A refusal must leave nothing behind: after all the cases the list is still empty.
  EXPECT_TRUE(list(token).empty());

  // The name alone is one byte over 1 MiB (1,048,576). With the 11 characters around it the body
  // has 1,048,588 bytes, and the message must carry that full size.
  const std::string big = R"({"name":")" + std::string(1'048'577, 'n') + R"("})";
  const auto too_large = world.send("POST", "/api/connections/saved", world.as(token), big);
  EXPECT_EQ(too_large.status, 413u);
  EXPECT_NE(too_large.body.find("Request body too large: " + std::to_string(big.size()) + " bytes"), std::string::npos);
}

// The spelling "MySQL" and the host list come back as sent, with no port filled in for m2, while
// record_type_override is not listed.
TEST_F(SavedConnectionRoutes, WhatIsStoredIsWhatWasSent) {
  json mysql = {{"name", ""},
                {"database_type", "MySQL"},
                {"host", "m1"},
                {"database", "d"},
                {"hosts", {{{"host", "m1"}, {"port", 3307}}, {{"host", "m2"}}}},
                {"record_type_override", "pam_database"},
                {"id", ""}};
  ASSERT_EQ(saved_id(mysql), "");
  json token_only = postgres("sql.example.com");
  token_only["database_type"] = "mssql";
  token_only["advanced_options"] = {{"driver", "mssql"}, {"auth_mode", "aad_token"}};
  // With auth_mode "aad_token" the save succeeds but the password is dropped: has_password is
  // false and the store has no entry.
  token_only["password"] = "eyJ-a-token";
  const std::string mssql_id = saved_id(token_only);

  const json listed = list(token);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].at("database_type"), "MySQL");
  EXPECT_EQ(listed[0].at("username"), "");
  EXPECT_EQ(listed[0].at("hosts"), json::parse(R"([{"host":"m1","port":3307},{"host":"m2"}])"));
  EXPECT_FALSE(listed[0].contains("record_type_override"));
  EXPECT_EQ(listed[1].at("has_password"), false);
  EXPECT_EQ(secret("u1", mssql_id), std::nullopt);
}

// One connection is saved by a session opened without an argument, the other by u1. The public
// list shows only the first, even when the session of u1 asks for it.
TEST_F(SavedConnectionRoutes, ThePublicListReadsShared) {
  json body = postgres();
  ASSERT_EQ(world.send("POST", "/api/connections/saved", world.as(world.open_session()), body.dump()).status, 200u);
  body["host"] = "mine.example.com";
  saved_id(body);
  const auto with_cookie = world.send("GET", "/api/connections/saved-public", world.as(token));
  const json listed = json::parse(with_cookie.body).at("data");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].at("host"), "db.example.com");
}

TEST_F(SavedConnectionRoutes, NoPasswordReachesTheLog) {
  core::logging::LogCapture capture;
  json body = postgres();
  body["password"] = kPassword;
  saved_id(body);
  // The wrong type makes reading the body fail while the password is still in it, so an error that
  // quoted its input would show up in the captured events.
  body["port"] = "not a port";
  EXPECT_EQ(save(body).status, 400u);
  json bad_options = postgres();
  bad_options["password"] = kPassword;
  bad_options["advanced_options"] = {{"driver", "dynamodb"}, {"session_token", kPassword}};
  EXPECT_EQ(save(bad_options).status, 502u);
  for (const auto& event : capture.events()) {
    EXPECT_EQ(event.message.find(kPassword), std::string::npos) << event.message;
    for (const auto& field : event.fields) EXPECT_EQ(field.value.find(kPassword), std::string::npos) << field.name;
  }
}

// A plain TEST, because the fixture builds its world with default options and standalone has to be
// off before the world is constructed.
TEST(SavedConnectionRoutesServerMode, EveryRouteIsNotFoundWhateverItCarries) {
  WorldOptions options;
  options.standalone = false;
  SettingsWorld world(std::move(options));
  const std::string session = world.open_session();
  // Method, path sent, and path named in the message. The two paths differ only for DELETE, where
  // the id is left out: /api/connections/saved/x is reported as /api/connections/saved.
  const std::vector<std::tuple<const char*, const char*, const char*>> cases = {
      {"GET", "/api/connections/saved", "/api/connections/saved"},
      {"POST", "/api/connections/saved", "/api/connections/saved"},
      {"GET", "/api/connections/saved-public", "/api/connections/saved-public"},
      {"POST", "/api/connections/saved/from-session", "/api/connections/saved/from-session"},
      {"DELETE", "/api/connections/saved/x", "/api/connections/saved"},
  };
  // The body is never looked at: it does not even parse.
  for (const auto& [method, path, carried] : cases) {
    const auto answer = world.send(method, path, world.as(session), "{not json");
    EXPECT_EQ(answer.status, 404u) << method << " " << path;
    EXPECT_EQ(json::parse(answer.body).at("error").at("message"), std::string("Not found: ") + carried);
  }
  const auto anonymous = world.send("GET", "/api/connections/saved-public", world.approved());
  EXPECT_EQ(anonymous.status, 404u);
}

}  // namespace
}  // namespace zevrindb::server::testing
