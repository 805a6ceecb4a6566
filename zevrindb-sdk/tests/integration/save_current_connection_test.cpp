/*
 * Saves the connection behind an open session as a stored record and checks what lands in the
 * profile and in the secret store. Each successful path runs in the same order: build a
 * ConnectionInfo from the environment, connect to get a session token, save by that token, then
 * load the profile again and look the record up by the returned id. The fixture's engine and the
 * tests share one secret store, so a password written by the engine can be read back directly. The
 * last test covers tokens that cannot be saved.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/vaulted_engine_test.hpp"
#include "zevrindb/auth/session.hpp"
#include "zevrindb/sdk/connector.hpp"
#include "zevrindb/sdk/saved_connections.hpp"
#include "zevrindb/sdk/secret_keys.hpp"
#include "zevrindb/sdk/zevrindb.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::sdk {
namespace {

using ::testing::ElementsAre;

// An engine with the real drivers, its settings and secrets in a temporary
// folder, connected to the test servers.
class SaveCurrentConnection : public testing::VaultedEngineTest {
 protected:
  // Held here as well as given to the engine, so that a test can read what the engine stored. As a
  // member initializer it is ready before the constructor body passes it on.
  std::shared_ptr<core::SecretStore> secrets = unlocked(9);

  SaveCurrentConnection() { engine = engine_builder(data_storage(), secrets).build(io.get_executor()); }

  core::ConnectionInfo postgres_info() {
    core::ConnectionInfo info;
    info.database_type = core::DatabaseType::Postgres;
    info.host = zevrindb::testing::require_env("ZEVRINDB_TEST_PG_HOST");
    // std::stoi throws when the variable does not hold a number, which ends the test before any
    // connection is tried.
    info.port = static_cast<std::uint16_t>(std::stoi(zevrindb::testing::require_env("ZEVRINDB_TEST_PG_PORT")));
    info.username = zevrindb::testing::require_env("ZEVRINDB_TEST_PG_USER");
    info.password = core::SecretString(zevrindb::testing::require_env("ZEVRINDB_TEST_PG_PASSWORD"));
    info.database = zevrindb::testing::require_env("ZEVRINDB_TEST_PG_DB");
    return info;
  }

  core::ConnectionInfo mysql_info() {
    core::ConnectionInfo info;
    info.database_type = core::DatabaseType::Mysql;
    info.host = zevrindb::testing::require_env("ZEVRINDB_TEST_MYSQL_HOST");
    info.port = static_cast<std::uint16_t>(std::stoi(zevrindb::testing::require_env("ZEVRINDB_TEST_MYSQL_PORT")));
    info.username = zevrindb::testing::require_env("ZEVRINDB_TEST_MYSQL_USER");
    info.password = core::SecretString(zevrindb::testing::require_env("ZEVRINDB_TEST_MYSQL_PASSWORD"));
    info.database = zevrindb::testing::require_env("ZEVRINDB_TEST_MYSQL_DB");
    return info;
  }

  // Without a user the tests find the saved record under "shared"; with one, under the namespace
  // named in the session record. A failed connect is reported but does not stop the test: the
  // caller then goes on with an empty token.
  std::string connect(const core::ConnectionInfo& info, std::optional<std::string> user = std::nullopt) {
    ConnectContext context;
    context.user_id = std::move(user);
    auto token = run(engine->connector().connect_with_context_inner(info, context));
    EXPECT_TRUE(token) << (token ? "" : token.error().message());
    return token.value_or("");
  }

  // Loads the profile anew on each call, so the checks see what was stored and not a copy kept
  // from the save. A missing id fails the test and yields a default record, so the comparisons
  // after it may fail too.
  core::SavedConnection saved(const std::string& storage_namespace, const std::string& id) {
    auto profile = run(engine->storage_repo()->load_profile(storage_namespace)).value();
    for (auto& c : profile.saved_connections) {
      if (c.id == id) return c;
    }
    ADD_FAILURE() << "no saved connection " << id;
    return {};
  }
};

TEST_F(SaveCurrentConnection, APostgresSessionKeepsItsHostListAndPassword) {
  core::ConnectionInfo info = postgres_info();
  // Two entries, so that a list cut down to the primary host would show in the comparison below.
  info.hosts = std::vector<core::HostEntry>{{info.host, info.port}, {"127.0.0.1", info.port}};
  const std::string token = connect(info);

  const std::string id = run(engine->saved_connections().save_current_connection(token, " Main DB ")).value();
  const core::SavedConnection stored = saved("shared", id);
  // The spaces around the name are kept, not trimmed.
  EXPECT_EQ(stored.name, " Main DB ");
  EXPECT_EQ(stored.database_type, "postgres");
  EXPECT_EQ(stored.database, info.database);
  EXPECT_EQ(stored.username, info.username);
  EXPECT_EQ(stored.hosts, info.hosts);
  EXPECT_EQ(stored.ssl_mode, core::SslMode::prefer);
  EXPECT_TRUE(stored.has_password);
  // The record carries a has_password flag; the password itself is looked up in the secret store,
  // under a key made of the namespace and the id.
  EXPECT_EQ(secrets->get_secret(saved_connection_secret_key("shared", id)).value()->expose_secret(),
            info.password.expose_secret());

  // The same open session saved again is the same connection.
  EXPECT_EQ(run(engine->saved_connections().save_current_connection(token, "Other name")).value(), id);
  // The second save returns the existing id and leaves the first name in place, so "Other name" is
  // dropped.
  EXPECT_EQ(saved("shared", id).name, " Main DB ");
  EXPECT_EQ(run(engine->storage_repo()->load_profile("shared")).value().saved_connections.size(), 1u);
}

TEST_F(SaveCurrentConnection, AMysqlSessionSavesNoHostListIntoItsUsersNamespace) {
  core::ConnectionInfo info = mysql_info();
  // Set on purpose: without a list on the session, the nullopt check below would prove nothing.
  info.hosts = std::vector<core::HostEntry>{{info.host, info.port}};
  const std::string token = connect(info, "someone");
  auto record = run(engine->session_manager()->get_session(core::SessionToken(token))).value();
  const std::string storage_namespace = record.as_object().find("storage_namespace")->as_string();

  const std::string id = run(engine->saved_connections().save_current_connection(token, "My Connection")).value();
  const core::SavedConnection stored = saved(storage_namespace, id);
  EXPECT_EQ(stored.database_type, "mysql");
  EXPECT_EQ(stored.hosts, std::nullopt);
  // Rules out a second copy in the shared namespace.
  EXPECT_TRUE(run(engine->storage_repo()->load_profile("shared")).value().saved_connections.empty());
}

TEST_F(SaveCurrentConnection, AnUnknownOrSettingsLessSessionIsRefused) {
  auto unknown = run(engine->saved_connections().save_current_connection("no-such-token", "x"));
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().is<core::errors::SessionNotFound>());

  // A browser session with no connection behind it.
  auto bare = run(engine->session_manager()->create_session_with_ttl(core::json::JsonObject{{"user_id", "u"}}, 60));
  // This token does belong to a session, so the refusal is a different error from the
  // SessionNotFound above.
  auto refused = run(engine->saved_connections().save_current_connection(std::string(bare->value()), "x"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().debug(), R"(Internal { message: "No credentials available for this session" })");
}

}  // namespace
}  // namespace zevrindb::sdk
