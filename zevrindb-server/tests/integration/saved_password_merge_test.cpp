// Filling an empty typed-in password from a saved connection: only for the
// same target, only in the desktop program, TLS raised and never lowered;
// then end to end against the test PostgreSQL server.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "routes/connection.hpp"
#include "support/settings_world.hpp"
#include "zevrindb/sdk/saved_connections.hpp"

namespace zevrindb::server::testing {
namespace {

using core::ConnectionInfo;
using core::DatabaseType;
using core::SslMode;
using nlohmann::json;
using zevrindb::testing::require_env;

// Gives the record the same host, database and user as typed_in(), with no port and no host list,
// so a test case can change one field and know that this field alone decides the result. The id
// doubles as the name.
core::SavedConnection saved(std::string id, std::string kind, std::optional<SslMode> ssl_mode = std::nullopt) {
  core::SavedConnection record;
  record.id = std::move(id);
  record.name = record.id;
  record.database_type = std::move(kind);
  record.host = "db.example.com";
  record.database = "sales";
  record.username = "app";
  record.ssl_mode = ssl_mode;
  return record;
}

// The counterpart of saved(): port, password and TLS mode stay at their defaults. The cases below
// rely on the untouched mode being prefer.
ConnectionInfo typed_in(DatabaseType kind = DatabaseType::Postgres) {
  ConnectionInfo info;
  info.database_type = kind;
  info.host = "db.example.com";
  info.database = "sales";
  info.username = "app";
  return info;
}

// googletest builds a new fixture for each test and runs SetUp first, so a record that one test
// adds is not there for the next.
class SavedPasswordMerge : public ::testing::Test {
 protected:
  SettingsWorld world;

  void SetUp() override {
    store(saved("pg", "postgres", SslMode::require), "pg-secret");
    // Uses the other spelling of the kind, "postgresql", which has to match a typed-in Postgres
    // target just as "postgres" does.
    store(saved("pg-disable", "postgresql", SslMode::disable), "pg-disable-secret");
    core::SavedConnection mysql = saved("my", "mysql");
    mysql.hosts = std::vector<core::HostEntry>{{"db2.example.com", std::nullopt}};
    store(mysql, "my-secret");
    // This record gets a database name of its own so that a request can match its target exactly;
    // what is left to refuse the merge is the form of the id.
    core::SavedConnection vault_named = saved("vault:v1:r1", "postgres");
    vault_named.database = "vault";
    store(vault_named, "vault-secret");
    // Matches its request in the same way but has no password behind it, so the merge finds the
    // record and still has nothing to fill in.
    core::SavedConnection no_password = saved("bare", "postgres");
    no_password.database = "bare";
    store(no_password, std::nullopt);
  }

  // The assertions in here end only this helper, not SetUp or the test that called it. A failed
  // store still marks the test as failed.
  void store(core::SavedConnection record, std::optional<std::string> password) {
    std::optional<core::SecretString> secret;
    // A missing password stays a missing secret instead of becoming an empty one; the "bare"
    // record depends on that difference.
    if (password) secret = core::SecretString(*password);
    // Copied before the record is moved into the call, because the check below compares the answer
    // with it.
    const std::string id = record.id;
    auto stored =
        world.run(world.engine().saved_connections().save_connection("shared", std::move(record), std::move(secret)));
    ASSERT_TRUE(stored) << stored.error().message();
    ASSERT_EQ(*stored, id);
  }

  // Runs the merge on its own, without HTTP. The merge edits info in place, and since info is this
  // function's own copy, the caller's value is left as it was and the result comes back by return.
  ConnectionInfo merged(ConnectionInfo info, std::optional<std::string> saved_id, bool standalone) {
    AppState state = desktop_state();
    state.standalone = standalone;
    // The world owns the engine, so this pointer gets a deleter that does nothing. With the
    // default one, the engine would be destroyed as soon as the local state goes out of scope.
    state.engine = std::shared_ptr<sdk::ZevrinDb>(&world.engine(), [](sdk::ZevrinDb*) {});
    Request request(Method::Post, "/api/connect");
    world.run(routes::connection::merge_saved_password(state, request, info, saved_id));
    return info;
  }
};

// Where the merge refuses, a case expects both an empty password and prefer. The TLS mode must not
// be raised from a record whose password was not taken.
TEST_F(SavedPasswordMerge, OnlyTheSameTargetLendsItsPassword) {
  struct Case {
    const char* name;
    ConnectionInfo info;
    std::optional<std::string> saved_id;
    bool standalone;
    std::string password;  // after the merge
    SslMode ssl_mode;
  };
  // Takes any callable that edits a ConnectionInfo and applies it to a fresh typed_in(), so each
  // row shows just its difference from the matching request.
  auto with = [](auto change, DatabaseType kind = DatabaseType::Postgres) {
    ConnectionInfo info = typed_in(kind);
    change(info);
    return info;
  };
  // The record "pg" is stored with require, so a match turns the default prefer into require,
  // while "pg-disable" leaves prefer and require as they are. A typed password stops the whole
  // merge, which is why that row keeps prefer although the target matches. Host and user are
  // compared exactly: a capital letter or a trailing space is enough to refuse. The port is the
  // exception, since a written 5432 equals no port on PostgreSQL.
  const std::vector<Case> cases = {
      {"same target, no port: saved require raises prefer", typed_in(), "pg", true, "pg-secret", SslMode::require},
      {"default port written out", with([](auto& i) { i.port = 5432; }), "pg", true, "pg-secret", SslMode::require},
      {"other database", with([](auto& i) { i.database = "other"; }), "pg", true, "pg-secret", SslMode::require},
      {"saved disable never lowers require", with([](auto& i) { i.ssl_mode = SslMode::require; }), "pg-disable", true,
       "pg-disable-secret", SslMode::require},
      {"saved disable keeps prefer", typed_in(), "pg-disable", true, "pg-disable-secret", SslMode::prefer},
      {"typed password kept", with([](auto& i) { i.password = core::SecretString("typed"); }), "pg", true, "typed",
       SslMode::prefer},
      {"other port", with([](auto& i) { i.port = 5433; }), "pg", true, "", SslMode::prefer},
      {"host differs in case", with([](auto& i) { i.host = "DB.example.com"; }), "pg", true, "", SslMode::prefer},
      {"host with a space", with([](auto& i) { i.host = "db.example.com "; }), "pg", true, "", SslMode::prefer},
      {"other user", with([](auto& i) { i.username = "App"; }), "pg", true, "", SslMode::prefer},
      {"other kind", typed_in(DatabaseType::Redshift), "pg", true, "", SslMode::prefer},
      {"extra host list", with([](auto& i) { i.hosts = std::vector<core::HostEntry>{{"db2", std::nullopt}}; }), "pg",
       true, "", SslMode::prefer},
      {"options the saved one lacks", with([](auto& i) { i.advanced_options = core::PostgresAdvancedOptions{}; }), "pg",
       true, "", SslMode::prefer},
      {"vault identifier", with([](auto& i) { i.database = "vault"; }), "vault:v1:r1", true, "", SslMode::prefer},
      {"mysql with a host list",
       with([](auto& i) { i.hosts = std::vector<core::HostEntry>{{"db2.example.com", std::nullopt}}; },
            DatabaseType::Mysql),
       "my", true, "", SslMode::prefer},
      {"no stored password", with([](auto& i) { i.database = "bare"; }), "bare", true, "", SslMode::prefer},
      {"unknown id", typed_in(), "nope", true, "", SslMode::prefer},
      {"no id", typed_in(), std::nullopt, true, "", SslMode::prefer},
      {"server mode", typed_in(), "pg", false, "", SslMode::prefer},
  };
  for (const Case& c : cases) {
    // Adds the row's name to a failure message, which would otherwise point at the same two checks
    // for every row.
    SCOPED_TRACE(c.name);
    const ConnectionInfo after = merged(c.info, c.saved_id, c.standalone);
    EXPECT_EQ(after.password.expose_secret(), c.password);
    EXPECT_EQ(after.ssl_mode, c.ssl_mode);
  }
}

// The MySQL row above refuses for its host list, not for its target: the
// same request without the list takes the saved password (the saved list
// then differs, so this record is stored without one).
TEST_F(SavedPasswordMerge, AMysqlRequestWithoutAListTakesItsPassword) {
  // Saved as "mariadb" and asked for as Mysql: the two count as one kind here, unlike Postgres and
  // Redshift in the table above.
  store(saved("my-single", "mariadb"), "my-single-secret");
  EXPECT_EQ(merged(typed_in(DatabaseType::Mysql), "my-single", true).password.expose_secret(), "my-single-secret");
}

// The saved record holds the test server's real password while the request sends an empty one, so
// a login can succeed only if the route fills it in.
TEST_F(SavedPasswordMerge, AnEmptyPasswordConnectsWithTheSavedOne) {
  core::SavedConnection real;
  real.id = "real";
  real.name = "Test PG";
  real.database_type = "postgres";
  real.host = require_env("ZEVRINDB_TEST_PG_HOST");
  // std::stoi throws when the variable is not a number, which fails the test before anything is
  // stored.
  real.port = static_cast<std::uint16_t>(std::stoi(require_env("ZEVRINDB_TEST_PG_PORT")));
  real.database = require_env("ZEVRINDB_TEST_PG_DB");
  real.username = require_env("ZEVRINDB_TEST_PG_USER");
  store(real, require_env("ZEVRINDB_TEST_PG_PASSWORD"));

  const json body = {{"type", "postgres"},         {"host", real.host}, {"port", *real.port},
                     {"username", real.username},  {"password", ""},    {"database", real.database},
                     {"saved_password_id", "real"}};
  const std::vector<Header> headers = {{"content-type", "application/json"}};
  const auto tested = world.send("POST", "/api/connect/test", world.approved(headers), body.dump());
  ASSERT_EQ(tested.status, 200u) << tested.body;
  // The status alone is not taken as proof of a login; the result of the attempt is read from the
  // body.
  EXPECT_EQ(json::parse(tested.body).at("data").at("ok"), true) << tested.body;
  const auto connected = world.send("POST", "/api/connect", world.approved(headers), body.dump());
  EXPECT_EQ(connected.status, 200u) << connected.body;

  // The counter-check: the same request without the id must fail for want of a password. If the
  // server let this user in without one, the successes above would prove nothing.
  json without_id = body;
  without_id.erase("saved_password_id");
  const auto refused = world.send("POST", "/api/connect", world.approved(headers), without_id.dump());
  EXPECT_EQ(refused.status, 502u) << refused.body;
  EXPECT_NE(refused.body.find("no password supplied"), std::string::npos) << refused.body;
}

}  // namespace
}  // namespace zevrindb::server::testing
