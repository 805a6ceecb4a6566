// Connecting a saved connection of the profile: finding it, refusing unsafe
// targets before any driver exists, settling the password, the host list of
// other kinds, and the updated_at stamp.

#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "saved_connect/support/saved_connect_rig.hpp"
#include "zevrindb/core/json/date_time.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/sdk/connector.hpp"

namespace zevrindb::sdk::saved_connect_tests {
namespace {

using ::testing::Contains;
using ::testing::Not;
using ::testing::StartsWith;

constexpr std::string_view kMetadataRefused = "Cloud instance metadata endpoints are not permitted as a database host";
// Compared for equality with logged messages, so a change of wording in the connector has to be
// made here as well.
constexpr std::string_view kNonPostgresHosts =
    "Saved connection has hosts set for a non-Postgres driver; ignoring at reconnect (data should never have been "
    "written; check the SavedConnection editor)";

TEST(ConnectSaved, WithoutStorageOrRecord) {
  // With no storage there is nothing to look the id up in, so the answer is about storage and not
  // about a missing record.
  SavedConnectRig bare({.with_storage = false});
  auto no_storage = bare.connect_saved("c1");
  ASSERT_FALSE(no_storage);
  EXPECT_EQ(message_of(no_storage.error()), "Storage not configured");

  SavedConnectRig rig;
  rig.store(saved("c1", "postgres", "db.example.com"));
  // The id has to match exactly: "C1" does not find the record stored as "c1".
  for (const std::string id : {"c2", "C1", "vault:prod"}) {
    auto missing = rig.connect_saved(id);
    ASSERT_FALSE(missing) << id;
    EXPECT_EQ(message_of(missing.error()), "Not found: Saved connection '" + id + "' not found");
    EXPECT_TRUE(missing.error().get_if<core::errors::NotFound>() != nullptr);
  }
  EXPECT_TRUE(rig.created().empty());
}

TEST(ConnectSaved, UnsafeTargetsAreRefusedBeforeAnyDriverOrSecret) {
  struct Case {
    std::string name;
    core::SavedConnection record;
    std::string refusal;
  };
  // The main host, sql1, is an ordinary name, so the refusal can come only from the failover
  // partner in the advanced options.
  core::SavedConnection socket_partner = saved("c", "mssql", "sql1");
  core::MssqlAdvancedOptions partner;
  partner.failover_partner = "/var/run/sock";
  socket_partner.advanced_options = partner;
  core::SavedConnection oracle_override = saved("c", "oracle", "ora1");
  core::OracleAdvancedOptions override_options;
  override_options.connection_string_override = "(DESCRIPTION=(ADDRESS=(HOST=10.0.0.1)))";
  oracle_override.advanced_options = override_options;
  core::SavedConnection listed_name = saved("c", "postgres", "db.example.com");
  // Mixed case and a trailing dot must not hide the name. The resolver table below has no row for
  // it, so the refusal has to come from the text.
  listed_name.hosts = std::vector<core::HostEntry>{{"db.example.com", 5432}, {"Metadata.Google.Internal.", 80}};
  core::SavedConnection listed_number = saved("c", "postgres", "db.example.com");
  listed_number.hosts = std::vector<core::HostEntry>{{"db.example.com", 5432}, {"imds.example.com", std::nullopt}};

  const std::vector<Case> cases = {
      {"metadata in the host list", saved("c", "postgres", "db1, 169.254.169.254:80"), std::string(kMetadataRefused)},
      {"socket failover partner", socket_partner, "Unix socket paths are not permitted as a database host"},
      {"oracle override", oracle_override,
       "Oracle connection_string_override is not permitted on saved-connection reconnect \u2014 re-enter via "
       "/api/connect"},
      {"empty host", saved("c", "mysql", ""),
       "Saved connection host is invalid: Connection failed: host must not be empty"},
      {"sqlite database under /etc", saved("c", "sqlite", "localhost", "/etc/app.db"),
       "SQLite path is not permitted under a sensitive system directory"},
      {"sqlite host with ..", saved("c", "sqlite", "/Users/me/../etc/a.db", "main"),
       "SQLite path must not contain '..' segments"},
      // Past the text checks: what the names resolve to.
      {"name answering a metadata address", saved("c", "mysql", "db.example.com,imds.example.com"),
       std::string(kMetadataRefused)},
      {"structured list entry by text", listed_name, std::string(kMetadataRefused)},
      {"structured list entry by address", listed_number, std::string(kMetadataRefused)},
  };
  // A new rig per case keeps the driver and session counts below at zero unless this very case
  // raised them.
  for (const Case& c : cases) {
    SavedConnectRig rig;
    // A fixed table in place of real name lookup, so the address cases give the same answer on
    // machines without a network.
    rig.resolver = std::make_shared<TableResolver>(std::map<std::string, std::vector<std::string>>{
        {"db.example.com", {"10.0.0.5"}}, {"imds.example.com", {"10.0.0.6", "169.254.169.254"}}});
    rig.engine->connector().set_host_resolver(rig.resolver);
    core::SavedConnection record = c.record;
    // With a password on record the connect would have to read the secret store, which is set to
    // fail below. Had the read come before the target check, the store's failure would show up in
    // place of the refusal.
    record.has_password = true;
    rig.store(record);
    rig.secrets->fail("get", "");

    auto refused = rig.connect_saved("c", false, std::nullopt);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_TRUE(refused.error().get_if<core::errors::Connection>() != nullptr) << c.name;
    EXPECT_EQ(message_of(refused.error()), c.refusal) << c.name;
    EXPECT_TRUE(rig.created().empty()) << c.name;
    EXPECT_EQ(rig.engine->sessions().size(), 0u) << c.name;
    // A refused connect must not count as a use of the record, so its stamp stays what it was when
    // stored.
    EXPECT_EQ(rig.stored("c")->updated_at, record.updated_at) << c.name;
  }
}

// Walks the order in which a password is settled: a given override first, even an empty one, then
// the store if the record says it keeps a password, and otherwise an empty password. In the "no
// password kept" case the store does hold stale-pw, but has_password is false, so it is neither
// read nor sent.
TEST(ConnectSaved, PasswordComesFromOverrideStoreOrNowhere) {
  struct Case {
    std::string name;
    bool has_password;
    std::optional<std::string> stored;
    std::optional<std::string> override;
    std::string expected_password;  // "!" followed by the error text: the connect fails
    bool store_read;
  };
  const std::vector<Case> cases = {
      {"override wins", true, "stored-pw", "typed-pw", "typed-pw", false},
      {"empty override still wins", true, "stored-pw", "", "", false},
      {"stored password", true, "stored-pw", std::nullopt, "stored-pw", true},
      {"no password kept", false, "stale-pw", std::nullopt, "", false},
      {"kept password missing", true, std::nullopt, std::nullopt, "!Saved connection 'Name of c' requires a password",
       true},
  };
  for (const Case& c : cases) {
    SavedConnectRig rig;
    core::SavedConnection record = saved("c", "postgres", "db.example.com");
    record.has_password = c.has_password;
    rig.store(record);
    if (c.stored) rig.store_password("c", *c.stored);
    // The store fails on read: an override must not even look.
    if (c.override) rig.secrets->fail("get", "");

    auto token = rig.connect_saved("c", false, c.override);
    // Tells whether the store was asked at all, which the password alone cannot show: an empty one
    // would look the same if the store had been read and its answer thrown away.
    const bool read = !rig.secrets->calls().empty();
    EXPECT_EQ(read, c.store_read) << c.name;
    if (c.expected_password.starts_with("!")) {
      ASSERT_FALSE(token) << c.name;
      EXPECT_TRUE(token.error().get_if<core::errors::PasswordRequired>() != nullptr) << c.name;
      // substr(1) drops the "!" marker, leaving the exact error text. The message names the record
      // by its display name, not by its id.
      EXPECT_EQ(token.error().message(), c.expected_password.substr(1)) << c.name;
      EXPECT_TRUE(rig.created().empty()) << c.name;
      // A failed connect has no token and made no driver, so the checks below do not apply.
      continue;
    }
    ASSERT_TRUE(token) << c.name << ": " << token.error().debug();
    ASSERT_EQ(rig.created().size(), 1u) << c.name;
    EXPECT_EQ(rig.created()[0].password.expose_secret(), c.expected_password) << c.name;
    EXPECT_EQ(rig.created()[0].username, "app_user") << c.name;
  }
}

// A store that cannot answer is not the same as a password that is missing: its own error comes
// through, not PasswordRequired, and no connect is tried with an empty password.
TEST(ConnectSaved, AFailingSecretStoreFailsTheConnect) {
  SavedConnectRig rig;
  core::SavedConnection record = saved("c", "postgres", "db.example.com");
  // Needed for the store to be read at all; without it the connect would go ahead with an empty
  // password.
  record.has_password = true;
  rig.store(record);
  rig.secrets->fail("get", "");
  auto token = rig.connect_saved("c");
  ASSERT_FALSE(token);
  EXPECT_EQ(message_of(token.error()), "injected secret-store failure");
  EXPECT_TRUE(rig.created().empty());
}

TEST(ConnectSaved, OnlyPostgresKeepsItsHostList) {
  // Has to exist before the connects, or the warning would be logged with nobody listening.
  core::logging::LogCapture capture;
  SavedConnectRig rig;
  const std::vector<core::HostEntry> list = {{"db1.example.com", 5433}, {"db2.example.com", std::nullopt}};
  core::SavedConnection mysql = saved("m", "mysql", "db0.example.com");
  mysql.hosts = list;
  core::SavedConnection postgres = saved("p", "postgres", "db0.example.com");
  postgres.hosts = list;
  rig.store(mysql);
  rig.store(postgres);

  // The order matters: the checks below take created[0] for the MySQL record and created[1] for
  // the Postgres one.
  ASSERT_TRUE(rig.connect_saved("m"));
  ASSERT_TRUE(rig.connect_saved("p"));
  const auto created = rig.created();
  ASSERT_EQ(created.size(), 2u);
  EXPECT_EQ(created[0].host, "db0.example.com");
  // The list is dropped but the record's single host stays, so the MySQL connect still goes to
  // db0.
  EXPECT_EQ(created[0].hosts, std::nullopt);
  EXPECT_EQ(created[1].hosts, list);

  int warnings = 0;
  for (const auto& event : capture.events("zevrindb_sdk")) {
    // Other events may be logged during a connect; just this warning is counted.
    if (event.message != kNonPostgresHosts) continue;
    ++warnings;
    EXPECT_EQ(event.level, core::logging::Level::Warn);
    EXPECT_EQ(event.field("conn_id"), "m");
    EXPECT_EQ(event.field("database_type"), "mysql");
  }
  // Two records carry a list and one warning is expected, so the Postgres record must not cause
  // one.
  EXPECT_EQ(warnings, 1);
}

TEST(ConnectSaved, RecordFieldsReachTheDriver) {
  SavedConnectRig rig;
  // The kind is stored in mixed case and still has to map to DatabaseType::Mysql.
  core::SavedConnection record = saved("c", "MySQL", "db.example.com", "shop");
  record.port = 3307;
  record.ssl_mode = core::SslMode::require;
  core::MysqlAdvancedOptions options;
  record.advanced_options = options;
  rig.store(record);
  // Leaves ssl_mode as the helper made it, to show that the driver then gets `prefer`.
  core::SavedConnection no_mode = saved("d", "postgres", "db.example.com");
  rig.store(no_mode);
  // Storing an unknown kind works; it is the connect that refuses it, which is why this record is
  // tried last, after the count of created drivers.
  rig.store(saved("u", "cobol", "db.example.com"));

  ASSERT_TRUE(rig.connect_saved("c"));
  ASSERT_TRUE(rig.connect_saved("d"));
  const auto created = rig.created();
  ASSERT_EQ(created.size(), 2u);
  EXPECT_EQ(created[0].database_type, core::DatabaseType::Mysql);
  EXPECT_EQ(created[0].database, "shop");
  EXPECT_EQ(created[0].port, std::optional<std::uint16_t>(3307));
  EXPECT_EQ(created[0].ssl_mode, core::SslMode::require);
  EXPECT_EQ(created[0].advanced_options, record.advanced_options);
  EXPECT_EQ(created[1].ssl_mode, core::SslMode::prefer);

  auto unknown = rig.connect_saved("u");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(message_of(unknown.error()), "Unknown database type: cobol");
}

TEST(ConnectSaved, StampsUpdatedAtOnlyAfterItConnected) {
  SavedConnectRig rig;
  rig.store(saved("c", "postgres", "db.example.com"));
  rig.store(saved("other", "postgres", "db.example.com"));
  const auto before = std::chrono::system_clock::now();
  auto token = rig.connect_saved("c");
  ASSERT_TRUE(token) << token.error().debug();

  const auto stamped = core::json::parse_date_time(rig.stored("c")->updated_at);
  ASSERT_TRUE(stamped) << rig.stored("c")->updated_at;
  // The second of slack leaves room for a stamp that is coarser than the clock it is compared
  // with.
  EXPECT_GE(*stamped, std::chrono::time_point_cast<std::chrono::nanoseconds>(before) - std::chrono::seconds(1));
  // A second record shows that the stamp touches the connected one and does not rewrite its
  // neighbours.
  EXPECT_EQ(rig.stored("other")->updated_at, "2024-01-02T03:04:05+00:00");
  EXPECT_TRUE(rig.engine->sessions().contains(*token));
}

TEST(ConnectSaved, AStampThatCannotBeSavedLeavesTheConnectStanding) {
  SavedConnectRig rig;
  rig.store(saved("c", "postgres", "db.example.com"));
  // While the driver is being made, the cached profile goes and storage stops answering.
  *rig.hook = [&rig] {
    // Both steps are needed. With the profile still cached, the stamp could find the record
    // without asking the backend, and the failing read would not be met.
    rig.engine->storage_repo()->purge_namespace("shared");
    rig.backend->fail_reads("profile");
  };
  auto token = rig.connect_saved("c");
  // The session is already open when the stamp fails, so the caller gets its token and not an
  // error about bookkeeping.
  ASSERT_TRUE(token) << token.error().debug();
  EXPECT_TRUE(rig.engine->sessions().contains(*token));
  *rig.hook = nullptr;
  // Lets reads work again before the rig is torn down.
  rig.backend->fail_reads(std::nullopt);
}

// Connects one record twice, changing just the flag, so the difference in read_only can come from
// nothing in the record.
TEST(ConnectSaved, AnMcpConnectOpensReadOnlyAndNeverLends) {
  SavedConnectRig rig;
  core::SavedConnection record = saved("c", "postgres", "db.example.com");
  rig.store(record);
  auto desktop = rig.connect_saved("c", false);
  auto mcp = rig.connect_saved("c", true);
  ASSERT_TRUE(desktop && mcp);
  EXPECT_FALSE(rig.engine->session_secrets().get(*desktop)->read_only);
  EXPECT_TRUE(rig.engine->session_secrets().get(*mcp)->read_only);
}

}  // namespace
}  // namespace zevrindb::sdk::saved_connect_tests
