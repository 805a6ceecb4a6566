/*
 * Checks how a saved connection is read from JSON and written back: which keys may be missing,
 * which may be null, the exact text written and the exact error for bad input. kRequired and
 * bare() hold the same record, once as text and once as a value, so a test can append members to
 * the text and compare the result with the value. The last test leaves JSON and checks the two
 * functions that filter a connection list by the MCP settings. The record type takes its JSON from
 * either an object with named keys or an array with positions, and both forms are covered.
 */
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "storage_models_test_support.hpp"
#include "zevrindb/core/entities/mcp_settings.hpp"
#include "zevrindb/core/entities/storage_models/saved_connection.hpp"
#include "zevrindb/core/json/writer.hpp"

namespace zevrindb::core {
namespace {

using testing::expect_read_errors;
using testing::expect_written;
using testing::read_ok;

// Members without the surrounding braces, so that a test can append more keys, each with its own
// leading comma, before closing the object. The seven values must stay equal to those in bare(),
// since reads of this text are compared with it.
constexpr std::string_view kRequired =
    R"("id":"c1","name":"Prod","database_type":"postgres","host":"db.example.com","database":"app",)"
    R"("created_at":"2024-05-01T12:00:00Z","updated_at":"2024-05-02T12:00:00Z")";

// The value form of kRequired. Members not set here keep their defaults, so a comparison with it
// also proves that an absent key leaves its member at the default.
SavedConnection bare() {
  SavedConnection c;
  c.id = "c1";
  c.name = "Prod";
  c.database_type = "postgres";
  c.host = "db.example.com";
  c.database = "app";
  c.created_at = "2024-05-01T12:00:00Z";
  c.updated_at = "2024-05-02T12:00:00Z";
  return c;
}

TEST(SavedConnectionTest, RequiredKeysOnly) {
  const auto read = read_ok<SavedConnection>("{" + std::string(kRequired) + "}");
  EXPECT_EQ(read, bare());
  EXPECT_EQ(read.source, ConnectionSource::Local);
  // The written text has three keys the input lacked: username, has_password and source are
  // written even at their defaults. Unset optional members such as port and vault get no key at
  // all.
  expect_written(read,
                 R"({"id":"c1","name":"Prod","database_type":"postgres","host":"db.example.com","database":"app",)"
                 R"("username":"","has_password":false,"created_at":"2024-05-01T12:00:00Z",)"
                 R"("updated_at":"2024-05-02T12:00:00Z","source":"local"})");
}

TEST(SavedConnectionTest, EveryFieldRoundTrips) {
  SavedConnection full = bare();
  full.database_type = "mssql";
  // Zero is a present port, not a missing one, so the text holds "port":0. The empty
  // zsm_record_uid below is kept in the same way.
  full.port = 0;
  full.username = "DOMAIN\\me";
  full.has_password = true;
  // These six values are written under seven keys: "driver":"mssql" comes first and tells a reader
  // which kind of options follows.
  full.advanced_options = MssqlAdvancedOptions{"Partner", 15, false, true, true, MssqlAuthMode::windows};
  full.ssl_mode = SslMode::require;
  // The second host has no port, and its text is {"host":"h2"} with no null in place of the port.
  full.hosts = std::vector<HostEntry>{{"h1", 1}, {"h2", std::nullopt}};
  full.source = ConnectionSource::Vault;
  full.vault = VaultBinding{"v1", "Team", "r1", VaultRecordType::PamDatabase, true};
  full.zsm_record_uid = "";
  full.record_type_override = VaultRecordType::DatabaseCredentials;
  const std::string compact =
      R"({"id":"c1","name":"Prod","database_type":"mssql","host":"db.example.com","port":0,"database":"app",)"
      R"("username":"DOMAIN\\me","has_password":true,"advanced_options":{"driver":"mssql",)"
      R"("failover_partner":"Partner","connect_timeout_secs":15,"multi_subnet_failover":false,)"
      R"("trust_server_certificate":true,"encrypt":true,"auth_mode":"windows"},"ssl_mode":"require",)"
      R"("hosts":[{"host":"h1","port":1},{"host":"h2"}],"created_at":"2024-05-01T12:00:00Z",)"
      R"("updated_at":"2024-05-02T12:00:00Z","source":"vault","vault":{"vault_id":"v1","vault_name":"Team",)"
      R"("record_uid":"r1","record_type":"pam_database","has_credentials":true},"zsm_record_uid":"",)"
      R"("record_type_override":"database_credentials"})";
  expect_written(full, compact);
  EXPECT_EQ(read_ok<SavedConnection>(compact), full);
  EXPECT_EQ(read_ok<SavedConnection>(json::to_pretty(full)), full);
}

TEST(SavedConnectionTest, ReadingRules) {
  const std::string req(kRequired);
  // Nulls of optional keys read as absent and are not written back.
  const auto nulls = read_ok<SavedConnection>(
      "{" + req +
      R"(,"port":null,"advanced_options":null,"ssl_mode":null,"hosts":null,"vault":null,"zsm_record_uid":null,)"
      R"("record_type_override":null,"future":{"x":[1]}})");
  EXPECT_EQ(nulls, bare());

  // The array form, left without its closing bracket so that it can be extended. It has 13 of 17
  // elements and ends at updated_at, the last required one; the four after it may be left off. The
  // null in fifth place is the port, and the three after false are advanced_options, ssl_mode and
  // hosts.
  const std::string positional = R"(["c1","Prod","postgres","db.example.com",null,"app","",false,null,null,null,)"
                                 R"("2024-05-01T12:00:00Z","2024-05-02T12:00:00Z")";
  EXPECT_EQ(read_ok<SavedConnection>(positional + "]"), bare());
  EXPECT_EQ(read_ok<SavedConnection>(positional + R"(,"vault",null,"u1","pam_database"])").zsm_record_uid, "u1");

  // A default does not make a key nullable: username, has_password and source may be missing, but
  // null fails for them. Numbers are judged by spelling as well as range, so 5432.0 is refused for
  // a u16 and 70000 is above its limit of 65535. In the array form 12 elements stop short of the
  // required updated_at, and 18 is one too many.
  expect_read_errors<SavedConnection>({
      {"{" + req + R"(,"username":null})", "invalid type: null, expected a string"},
      {"{" + req + R"(,"has_password":null})", "invalid type: null, expected a boolean"},
      {"{" + req + R"(,"source":null})", "invalid type: null, expected a string"},
      {"{" + req + R"(,"source":"Local"})", "unknown variant `Local`, expected `local` or `vault`"},
      {"{" + req + R"(,"port":70000})", "invalid value: integer `70000`, expected u16"},
      {"{" + req + R"(,"port":5432.0})", "invalid type: floating point `5432.0`, expected u16"},
      {"{" + req + R"(,"port":"5432"})", "invalid type: string, expected u16"},
      {"{" + req + R"(,"ssl_mode":"verify-full"})",
       "unknown variant `verify-full`, expected one of `disable`, `prefer`, `require`"},
      {"{" + req + R"(,"record_type_override":"pamDatabase"})",
       "unknown variant `pamDatabase`, expected `pam_database` or `database_credentials`"},
      {"{" + req + R"(,"hosts":[{"port":1}]})", "missing field `host`"},
      {"{" + req + R"(,"name":"again"})", "duplicate field `name`"},
      {R"({"id":"c1","name":"n","database_type":"postgres","host":"h","database":"d","created_at":"t"})",
       "missing field `updated_at`"},
      {R"({"name":"n"})", "missing field `id`"},
      {R"(["c1","Prod","postgres","db",null,"app","",false,null,null,null,"t"])",
       "invalid length 12, expected struct SavedConnection with 17 elements"},
      {R"(["c1","Prod","postgres","db",null,"app","",false,null,null,null,"t","t","local",null,null,null,1])",
       "invalid length 18, expected struct SavedConnection with 17 elements"},
      {R"("c1")", "invalid type: string, expected struct SavedConnection"},
  });

  // One bad record fails the list.
  const auto list = json::from_text<std::vector<SavedConnection>>("[{" + req + R"(},{"id":"c2"}])");
  // The first record is complete and the second has only an id. Positions count from zero, so the
  // error path is "[1]".
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().path, "[1]");
}

TEST(SavedConnectionTest, McpListingsCarryOnlyWhatIsGranted) {
  std::vector<SavedConnection> connections;
  for (const char* id : {"a", "b", "c"}) {
    SavedConnection c = bare();
    c.id = id;
    c.name = std::string("Name ") + id;
    c.port = 5433;
    c.username = "secret-user";
    c.has_password = true;
    connections.push_back(c);
  }
  McpSettings settings;
  // Listed in another order than the connections, without "b" and with an "x" that matches no
  // connection. While enabled is not set, the list alone grants nothing and both results are
  // empty.
  settings.connection_allowlist = {"c", "a", "x"};
  EXPECT_TRUE(mcp_connection_summaries(connections, settings).empty());
  EXPECT_TRUE(mcp_grant_connections(connections, settings).empty());

  settings.enabled = true;
  // The result follows the order of the connections, a then c, not that of the allowlist. A
  // summary has no username or has_password, although the records above set both.
  const std::vector<McpConnectionSummary> summaries{
      {"a", "Name a", "postgres", "db.example.com", 5433, "app"},
      {"c", "Name c", "postgres", "db.example.com", 5433, "app"},
  };
  EXPECT_EQ(mcp_connection_summaries(connections, settings), summaries);
  const std::vector<McpGrantConnection> grants{{"a", "Name a"}, {"c", "Name c"}};
  EXPECT_EQ(mcp_grant_connections(connections, settings), grants);
}

}  // namespace
}  // namespace zevrindb::core
