// Opening sessions without a database server: SQLite files, and recording
// factories for the kinds that cannot run here (their drivers are in-memory
// SQLite databases). What the session records hold, which record the driver
// receives, and what a failed connect leaves behind.

#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/support/engine_harness.hpp"
#include "zevrindb/auth/session.hpp"
#include "zevrindb/auth/store.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/drivers/registry.hpp"
#include "zevrindb/sdk/connector.hpp"
#include "zevrindb/sdk/engine_builder.hpp"
#include "zevrindb/sdk/session_services.hpp"
#include "zevrindb/testing/scripted_peer.hpp"

namespace zevrindb::sdk::testing {
namespace {

namespace logging = core::logging;
using core::DatabaseType;
using core::MssqlAuthMode;

// Builds a SQL Server record for one sign-in mode. In the aad_token mode the password field
// carries the token itself. The port stays unset, so the default of 1433 stands in wherever a port
// is compared.
core::ConnectionInfo mssql_record(MssqlAuthMode mode, std::string user, std::string password) {
  core::ConnectionInfo info;
  info.database_type = DatabaseType::Mssql;
  info.host = "sql.example.net";
  info.username = std::move(user);
  info.password = core::SecretString(password);
  info.database = "sales";
  info.ssl_mode = core::SslMode::require;
  core::MssqlAdvancedOptions options;
  options.auth_mode = mode;
  info.advanced_options = core::AdvancedOptions(options);
  return info;
}

// Keeps the object's own order, so that a comparison with ElementsAre covers the order of the
// members as well as their names.
std::vector<std::string> keys_of(const core::json::JsonValue& info) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : info.as_object()) keys.push_back(key);
  return keys;
}

// Fixture that keeps hold of the driver log, the audit log and the session store it gives the
// engine, so that a test can see what a connect did to each of them. The driver log is shared by
// all four factories and outlives a rebuilt engine, so its counts add up until a test clears them.
class ConnectTest : public EngineHarness {
 protected:
  std::shared_ptr<RecordingFactory::Log> recorded = std::make_shared<RecordingFactory::Log>();
  std::shared_ptr<RecordingAuditLog> audit = std::make_shared<RecordingAuditLog>();
  std::shared_ptr<auth::InMemorySessionStore> store = auth::InMemorySessionStore::with_default_ttl(120);

  // SQLite for real, and recording factories for SQL Server, Oracle and MongoDB.
  drivers::DriverRegistry registry(std::optional<core::ZevrinDbError> fail_test = std::nullopt) {
    drivers::DriverRegistry r;
    // An error passed as fail_test goes to all four factories, so the connection test fails
    // whichever kind a case connects to.
    r.register_(std::make_unique<RecordingFactory>(DatabaseType::Sqlite, recorded, true, fail_test));
    r.register_(std::make_unique<RecordingFactory>(DatabaseType::Mssql, recorded, false, fail_test));
    r.register_(std::make_unique<RecordingFactory>(DatabaseType::Oracle, recorded, false, fail_test));
    r.register_(std::make_unique<RecordingFactory>(DatabaseType::MongoDb, recorded, false, fail_test));
    return r;
  }
  // Gives each test a working engine. Tests that need other factories or another audit log call
  // build again, which replaces it.
  void SetUp() override { build(ZevrinDb::builder().registry(registry()).audit(audit).session_store(store)); }

  // Returns a copy of the session's description. The token must belong to a live session, since
  // the lookup is dereferenced without a check.
  core::json::JsonValue info_of(const std::string& token) { return engine->sessions().get(token)->info; }
  // The reference points into info, so callers keep the result of info_of in a variable first; a
  // reference into a temporary would dangle after the statement. The key has to exist, because the
  // result of find is not checked.
  const core::json::JsonValue& at(const core::json::JsonValue& info, std::string_view key) {
    return *info.as_object().find(key);
  }
};

TEST_F(ConnectTest, ASessionGetsItsTokenRecordsAndOneAuditEntry) {
  logging::LogCapture capture;
  const auto record = sqlite_record(sqlite_file());
  auto token = connect(record);
  ASSERT_TRUE(token) << token.error().message();
  // Forty-three characters of the URL-safe base64 alphabet are the unpadded length of 32 bytes:
  // 256 bits at 6 bits a character make 42.67, rounded up.
  EXPECT_TRUE(std::regex_match(*token, std::regex("[A-Za-z0-9_-]{43}"))) << *token;

  const auto info = info_of(*token);
  // The list is exact and ordered. A member that does not apply to the session is present with the
  // value null and not left out, as the checks on user_id and aad_upn below show.
  EXPECT_THAT(keys_of(info),
              ::testing::ElementsAre("database_type", "host", "database", "storage_namespace", "conn_hash", "user_id",
                                     "session_persistence", "is_incognito", "aad_upn", "oracle_driver_mode"));
  EXPECT_EQ(at(info, "database_type").as_string(), "sqlite");
  EXPECT_EQ(at(info, "host").as_string(), record.host);
  EXPECT_EQ(at(info, "storage_namespace").as_string(), "shared");
  EXPECT_EQ(at(info, "conn_hash").as_string(), Connector::compute_conn_hash(record));
  EXPECT_TRUE(at(info, "user_id").is_null());
  EXPECT_TRUE(at(info, "session_persistence").is_null());
  EXPECT_FALSE(at(info, "is_incognito").as_bool());
  EXPECT_TRUE(at(info, "aad_upn").is_null());
  EXPECT_TRUE(at(info, "oracle_driver_mode").is_null());

  // The session manager holds the same description under the same token.
  auto stored = run(engine->session_manager()->get_session(core::SessionToken(*token)));
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, info);
  EXPECT_TRUE(engine->session_secrets().contains(*token));

  const auto created = capture.events("zevrindb_auth::session");
  ASSERT_EQ(std::count_if(created.begin(), created.end(), [](const auto& e) { return e.message == "Session created"; }),
            1);
  // The log shows only the first four and the last four characters, 39 being 43 minus 4. The whole
  // token is what gives access to the session, so it must not appear in the log.
  EXPECT_EQ(created[0].field("token"), token->substr(0, 4) + "..." + token->substr(39));

  // The audit entry, unlike the log line, carries the full token as its session id, so that later
  // entries can be matched to this connect.
  const auto entries = audit->entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].session_id, *token);
  EXPECT_EQ(entries[0].action, core::AuditAction::Connect);
  EXPECT_EQ(entries[0].details, "Connected to SQLite at " + record.host);
  EXPECT_EQ(entries[0].duration_ms, 0u);
  EXPECT_TRUE(entries[0].success);
  EXPECT_FALSE(entries[0].mcp.has_value());
}

TEST_F(ConnectTest, StorageNamespaceFollowsThePersistence) {
  const auto record = sqlite_record(sqlite_file());
  struct Case {
    ConnectContext context;
    // Matched in full as a regular expression, because an incognito name is different each time; a
    // plain name such as shared simply matches itself.
    std::string namespace_pattern;
    const char* persistence;  // null: JSON null
    bool incognito;
  };
  // An empty user id counts as none, so that case lands in shared even with User persistence. A
  // resource session is named after its resource id, with the prefix _r_. Incognito wins over a
  // user id: alice gets a random _i_ name and not the hash of hers.
  const Case cases[] = {
      {{}, "shared", nullptr, false},
      {{.user_id = "alice"}, core::sha12("alice"), nullptr, false},
      {{.user_id = "", .session_persistence = core::PersistenceMode::User}, "shared", "user", false},
      {{.resource_id = "res-1", .session_persistence = core::PersistenceMode::Resource},
       "_r_" + core::sha12("res-1"),
       "resource",
       false},
      {{.user_id = "alice", .session_persistence = core::PersistenceMode::Incognito}, "_i_[0-9a-f]{12}", "none", true},
  };
  for (const auto& c : cases) {
    auto token = connect(record, c.context);
    ASSERT_TRUE(token) << token.error().message();
    const auto info = info_of(*token);
    EXPECT_TRUE(std::regex_match(at(info, "storage_namespace").as_string(), std::regex(c.namespace_pattern)))
        << at(info, "storage_namespace").as_string();
    if (c.persistence) {
      EXPECT_EQ(at(info, "session_persistence").as_string(), c.persistence);
    } else {
      EXPECT_TRUE(at(info, "session_persistence").is_null());
    }
    EXPECT_EQ(at(info, "is_incognito").as_bool(), c.incognito);
  }
  // Every incognito session gets a namespace of its own.
  ConnectContext incognito{.session_persistence = core::PersistenceMode::Incognito};
  auto a = connect(record, incognito);
  auto b = connect(record, incognito);
  ASSERT_TRUE(a && b);
  const auto info_a = info_of(*a);
  const auto info_b = info_of(*b);
  EXPECT_NE(at(info_a, "storage_namespace"), at(info_b, "storage_namespace"));
}

TEST(ConnHash, IgnoresLetterCaseAndAnExplicitDefaultPort) {
  const auto record = [](DatabaseType kind, std::string host, std::optional<std::uint16_t> port, std::string db) {
    core::ConnectionInfo info;
    info.database_type = kind;
    info.host = std::move(host);
    info.port = port;
    info.database = std::move(db);
    return info;
  };
  struct Case {
    core::ConnectionInfo a;
    core::ConnectionInfo b;
    bool equal;
  };
  // In the first pair both sides come down to db.example.com:5432/app. The last two pairs show the
  // limits: port 5433 is not the PostgreSQL default, and databases d and e are different, so their
  // hashes must differ.
  const Case cases[] = {
      {record(DatabaseType::Postgres, "DB.Example.com", std::nullopt, "App"),
       record(DatabaseType::Postgres, "db.example.com", 5432, "app"), true},
      {record(DatabaseType::Mysql, "h", std::nullopt, "d"), record(DatabaseType::Mysql, "h", 3306, "d"), true},
      {record(DatabaseType::Mssql, "h", std::nullopt, "d"), record(DatabaseType::Mssql, "h", 1433, "d"), true},
      {record(DatabaseType::Postgres, "h", std::nullopt, "d"), record(DatabaseType::Postgres, "h", 5433, "d"), false},
      {record(DatabaseType::Postgres, "h", std::nullopt, "d"), record(DatabaseType::Postgres, "h", std::nullopt, "e"),
       false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Connector::compute_conn_hash(c.a) == Connector::compute_conn_hash(c.b), c.equal) << c.a << " vs " << c.b;
  }
  // The hash is taken over "host:port/database", the kind's port standing in.
  EXPECT_EQ(Connector::compute_conn_hash(record(DatabaseType::Postgres, "Db", std::nullopt, "postgres")),
            core::sha12("db:5432/postgres"));
  // A kind without a default port puts 0 in its place, and an empty database still leaves the
  // slash at the end, which gives /tmp/x.db:0/.
  EXPECT_EQ(Connector::compute_conn_hash(record(DatabaseType::Sqlite, "/tmp/x.db", std::nullopt, "")),
            core::sha12("/tmp/x.db:0/"));
  EXPECT_EQ(Connector::compute_conn_hash(record(DatabaseType::DynamoDb, "local", std::nullopt, "")),
            core::sha12("local:0/"));
}

TEST(ResolveConnectionDatabase, FillsDefaultsAndRefusesAnOracleRecordWithout) {
  struct Case {
    DatabaseType kind;
    std::string database;
    std::optional<std::string> resolved;  // none: refused
  };
  // Blank covers spaces as well as the empty string, so two spaces resolve to postgres. MySQL can
  // connect without choosing a database, so its empty name stays empty. Oracle has no default to
  // fall back on, so a blank name is an error, while a given name is passed through.
  const Case cases[] = {
      {DatabaseType::Postgres, "  ", "postgres"}, {DatabaseType::Postgres, "", "postgres"},
      {DatabaseType::Redshift, "", "dev"},        {DatabaseType::Mysql, "", ""},
      {DatabaseType::Oracle, "  ", std::nullopt}, {DatabaseType::Oracle, "ORCLPDB1", "ORCLPDB1"},
  };
  for (const auto& c : cases) {
    core::ConnectionInfo info;
    info.database_type = c.kind;
    info.database = c.database;
    auto resolved = Connector::resolve_connection_database(info);
    if (!c.resolved) {
      ASSERT_FALSE(resolved);
      EXPECT_EQ(resolved.error().message(), "Oracle connections require a database name");
      continue;
    }
    ASSERT_TRUE(resolved);
    EXPECT_EQ((*resolved)->database, *c.resolved);
  }
}

TEST_F(ConnectTest, AFailedConnectLeavesNothingBehind) {
  core::ConnectionInfo oracle;
  oracle.database_type = DatabaseType::Oracle;
  oracle.host = "ora.example.net";
  oracle.database = " ";

  struct Case {
    std::string name;
    core::ConnectionInfo record;
    ConnectContext context;
    bool failing_test;
    std::string message;
  };
  // The cases fail at different stages: the database name, the persistence rules, the driver's
  // connection test and the SQL Server sign-in rules. Each has its own message, so a case that
  // stops at the wrong stage shows up.
  const Case cases[] = {
      {"blank Oracle database", oracle, {}, false, "Oracle connections require a database name"},
      {"Resource without id",
       sqlite_record(sqlite_file()),
       {.session_persistence = core::PersistenceMode::Resource},
       false,
       "Authentication failed: session_persistence=resource requires resource_id"},
      {"failing test", sqlite_record(sqlite_file()), {}, true, "Connection failed: test refused"},
      {"SQL Server sign-in rules",
       mssql_record(MssqlAuthMode::aad_password, " ", "pw"),
       {},
       false,
       "Connection failed: Entra password authentication requires a username and password"},
  };
  for (const auto& c : cases) {
    // Each case needs a new engine, because the failing test is fixed in the factories when they
    // are registered. The audit log and the session store carry over, so anything one case left
    // there would also fail the cases after it.
    build(ZevrinDb::builder()
              .registry(registry(c.failing_test ? std::optional(core::ZevrinDbError::connection("test refused"))
                                                : std::nullopt))
              .audit(audit)
              .session_store(store));
    {
      // The driver log is shared with the factories, so it is cleared under its mutex. The inner
      // scope lets go of the lock before connect, which may have to record a driver under the same
      // mutex.
      std::lock_guard lock(recorded->mutex);
      recorded->created.clear();
    }
    auto token = connect(c.record, c.context);
    ASSERT_FALSE(token) << c.name;
    EXPECT_EQ(token.error().message(), c.message) << c.name;
    // A session lives in three places: the engine's records, its secrets and the session store. A
    // failed connect must leave all three empty, or a password could stay in memory for a session
    // that nobody can use.
    EXPECT_EQ(engine->sessions().size(), 0u) << c.name;
    EXPECT_EQ(engine->session_secrets().size(), 0u) << c.name;
    EXPECT_EQ(store->live_session_count(), 0u) << c.name;
    EXPECT_TRUE(audit->entries().empty()) << c.name;
    std::lock_guard lock(recorded->mutex);
    // Only the failing test got as far as a driver.
    EXPECT_EQ(recorded->created.size(), c.failing_test ? 1u : 0u) << c.name;
  }
}

TEST_F(ConnectTest, AFailingAuditLogDoesNotFailTheConnect) {
  // The argument true makes this log refuse its entries. The connect must still offer it one, as
  // the count below shows, and then carry on in spite of the error.
  auto refusing = std::make_shared<RecordingAuditLog>(true);
  build(ZevrinDb::builder().registry(registry()).audit(refusing));
  auto token = connect(sqlite_record(sqlite_file()));
  ASSERT_TRUE(token) << token.error().message();
  EXPECT_EQ(refusing->entries().size(), 1u);
  EXPECT_TRUE(engine->sessions().contains(*token));
}

TEST_F(ConnectTest, ReadOnlyFallsBackForKindsWithoutItAndIsKeptInTheSecrets) {
  struct Case {
    core::ConnectionInfo record;
    bool fallback;
  };
  core::ConnectionInfo mongo;
  mongo.database_type = DatabaseType::MongoDb;
  mongo.host = "mongo.example.net";
  // SQLite has a read-only driver of its own; MongoDB stands for the kinds without one, where a
  // normal driver is used and a log event says so.
  const Case cases[] = {{sqlite_record(sqlite_file()), false}, {mongo, true}};
  ASSERT_TRUE(connect(sqlite_record(sqlite_file())));  // creates the file a read-only driver needs
  for (const auto& c : cases) {
    // A capture for each case, so that events of one connect are not taken for those of another.
    logging::LogCapture capture;
    auto token = connect(c.record, {.read_only = true});
    ASSERT_TRUE(token) << token.error().message();
    // The flag is kept in both cases. For MongoDB it matters more, since the driver itself is a
    // normal one and, as the logged message says, the session relies on the SQL rail.
    EXPECT_TRUE(engine->session_secrets().get(*token)->read_only);
    const auto events = capture.events("zevrindb_sdk");
    const auto fallback = std::find_if(events.begin(), events.end(), [](const auto& e) {
      return e.message == "engine has no session-level read-only; MCP session relies on the SQL rail";
    });
    EXPECT_EQ(fallback != events.end(), c.fallback);
    if (c.fallback) {
      EXPECT_EQ(fallback->field("database"), "MongoDB");
    }
  }
  // Three connects were made in all, and the factories keep read-only and normal drivers in
  // separate lists, so they split into one and two.
  std::lock_guard lock(recorded->mutex);
  EXPECT_EQ(recorded->created_read_only.size(), 1u);  // SQLite's read-only driver
  EXPECT_EQ(recorded->created.size(), 2u);            // the file's creator and MongoDB's normal driver
}

TEST_F(ConnectTest, TheSqliteReadOnlyDriverRefusesWrites) {
  const auto file = sqlite_file();
  // The writer has to come first: it creates the file and the table, which a read-only connection
  // could not do.
  auto writer = connect(sqlite_record(file));
  ASSERT_TRUE(writer);
  const auto writing = engine->session_services().session_handles(*writer)->driver;
  ASSERT_TRUE(writing->execute("CREATE TABLE t (x INTEGER)"));
  EXPECT_TRUE(writing->execute("INSERT INTO t VALUES (1)"));
  auto reader = connect(sqlite_record(file), {.read_only = true});
  ASSERT_TRUE(reader);
  const auto reading = engine->session_services().session_handles(*reader)->driver;
  auto refused = reading->execute("INSERT INTO t VALUES (2)");
  ASSERT_FALSE(refused);
  // The word comes from SQLite's own error for a write on a read-only database. It shows that the
  // database refuses the statement, and not a check of the SQL text before it.
  EXPECT_THAT(refused.error().message(), ::testing::HasSubstr("readonly"));
  EXPECT_TRUE(reading->execute("SELECT x FROM t"));
}

TEST_F(ConnectTest, EntraLendingIsOfferedOnlyByStoredTokenSessions) {
  const std::string jwt =
      "eyJhbGciOiJub25lIn0.eyJ1cG4iOiJib2JAY29ycC5leGFtcGxlIiwidW5pcXVlX25hbWUiOiJ4In0.c2ln";  // upn bob@corp.example
  struct Case {
    std::string name;
    core::ConnectionInfo record;
    bool may_lend;
    bool lends;
    std::optional<std::string> upn;
  };
  core::ConnectionInfo inferred_windows = mssql_record(MssqlAuthMode::sql_server, "bob@corp", "pw");
  // may_lend is what the caller permits and lends is what should result. Both conditions are
  // needed: a record with a stored token and a caller that permits lending. The token's user name
  // is reported as aad_upn whether or not the session lends, and a token that does not decode can
  // still be lent, only without a name.
  const Case cases[] = {
      {"stored token", mssql_record(MssqlAuthMode::aad_token, "", jwt), true, true, "bob@corp.example"},
      {"stored token for MCP", mssql_record(MssqlAuthMode::aad_token, "", jwt), false, false, "bob@corp.example"},
      {"token that does not decode", mssql_record(MssqlAuthMode::aad_token, "", "opaque"), true, true, std::nullopt},
      {"login", mssql_record(MssqlAuthMode::sql_server, "sa", "pw"), true, false, std::nullopt},
      {"windows inferred from the user name", inferred_windows, true, false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto token = connect(c.record, {.may_lend_entra = c.may_lend});
    ASSERT_TRUE(token) << c.name << ": " << token.error().message();
    const auto secrets = engine->session_secrets().get(*token);
    EXPECT_EQ(secrets->entra_lend_since.has_value(), c.lends) << c.name;
    // For the token cases this password is the stored token, so the secrets keep exactly what the
    // record supplied.
    EXPECT_EQ(secrets->password, c.record.password) << c.name;
    const auto info = info_of(*token);
    const auto& upn = at(info, "aad_upn");
    if (c.upn) {
      EXPECT_EQ(upn.as_string(), *c.upn) << c.name;
    } else {
      EXPECT_TRUE(upn.is_null()) << c.name;
    }
  }
  // The sessions from the loop are still open, so one that lends answers for its server. The host
  // is compared without regard to letter case, and the records left the port unset, which counts
  // as 1433; port 1434 therefore finds nothing.
  EXPECT_TRUE(engine->connector().has_lendable_session("SQL.example.NET", 1433));
  EXPECT_FALSE(engine->connector().has_lendable_session("sql.example.net", 1434));
}

// SQL Server sign-in with an Entra user name and password, against a stand-in
// for the identity platform's token endpoint.
class EntraConnectTest : public ConnectTest {
 protected:
  zevrindb::testing::ScriptedPeer stub{
      {zevrindb::testing::python_interpreter(),
       (zevrindb::testing::source_root() / "zevrindb-auth/tests/peers/entra_token_stub.py").string()}};

  // The stub is a member, so it is already running and its port is known when this is called. The
  // base SetUp has to be called by hand, because this one replaces it.
  void SetUp() override {
    ConnectTest::SetUp();
    ::setenv("ZEVRINDB_ENTRA_AUTHORITY", ("http://127.0.0.1:" + std::to_string(stub.port())).c_str(), 1);
    ::setenv("ZEVRINDB_ENTRA_TENANT", "contoso", 1);
  }
  // Environment variables belong to the whole process. Left in place, they would send later tests
  // to a stub that has ended with this fixture.
  void TearDown() override {
    ::unsetenv("ZEVRINDB_ENTRA_AUTHORITY");
    ::unsetenv("ZEVRINDB_ENTRA_TENANT");
  }
};

TEST_F(EntraConnectTest, OnlyTheDriverSeesTheAccessToken) {
  const auto record = mssql_record(MssqlAuthMode::aad_password, "ok@contoso.com", "entra-pw");
  auto token = connect(record);
  ASSERT_TRUE(token) << token.error().message();
  // The stub reports each request it receives. The tenant set in the environment, contoso, must
  // form the first part of the path.
  EXPECT_THAT(stub.read_line(), ::testing::HasSubstr("\"path\": \"/contoso/oauth2/v2.0/token\""));

  std::lock_guard lock(recorded->mutex);
  ASSERT_EQ(recorded->created.size(), 1u);
  const core::ConnectionInfo& seen = recorded->created[0];
  // The token the stub hands out is built from the password it was sent: entra-pw comes back as
  // token-for-entra-pw. One check thus shows that the right password went out and that the driver
  // received the answer in its place.
  EXPECT_EQ(seen.password.expose_secret(), "token-for-entra-pw");
  // The mode has to change together with the password, or the driver would try to sign in with a
  // token as if it were a password.
  EXPECT_EQ(seen.mssql_auth_mode(), MssqlAuthMode::aad_token);
  EXPECT_EQ(seen.username, record.username);
  EXPECT_EQ(seen.host, record.host);

  // The caller's record, the secrets and the session info keep the Entra sign-in.
  EXPECT_EQ(record.password.expose_secret(), "entra-pw");
  const auto secrets = engine->session_secrets().get(*token);
  EXPECT_EQ(secrets->password.expose_secret(), "entra-pw");
  EXPECT_FALSE(secrets->entra_lend_since.has_value());
  const auto info = info_of(*token);
  // The text token-for-entra-pw holds no user name, so this one must come from the record.
  EXPECT_EQ(at(info, "aad_upn").as_string(), "ok@contoso.com");
}

TEST_F(EntraConnectTest, ARefusedSignInCreatesNoDriver) {
  struct Case {
    std::string user;
    std::string message;
  };
  // Only the user name differs between the cases, so it decides how the stub answers, and each
  // kind of answer leads to a message of its own.
  const Case cases[] = {
      {"denied@contoso.com", "Authentication failed: Microsoft sign-in failed: entra-pw"},
      {"notjson@contoso.com", "Authentication failed: Microsoft sign-in failed"},
      {"notoken@contoso.com", "Authentication failed: Microsoft sign-in service returned an unexpected response"},
  };
  for (const auto& c : cases) {
    auto token = connect(mssql_record(MssqlAuthMode::aad_password, c.user, "entra-pw"));
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().message(), c.message);
  }
  std::lock_guard lock(recorded->mutex);
  // Sign-in comes before the driver is created, so a refusal leaves the driver log empty. The
  // fixture is new for each test, so nothing has to be cleared first.
  EXPECT_TRUE(recorded->created.empty());
  EXPECT_EQ(engine->sessions().size(), 0u);
}

TEST_F(EntraConnectTest, AnUnreachableServiceIsReported) {
  ::setenv("ZEVRINDB_ENTRA_AUTHORITY", "http://127.0.0.1:9", 1);
  // Calls the exchange step directly, without a session around it. The address set above replaces
  // the stub's, and TearDown removes it again.
  auto info = run(Connector::driver_connection_info(mssql_record(MssqlAuthMode::aad_password, "ok@x", "pw")));
  ASSERT_FALSE(info);
  // Only the beginning is compared, since what follows is the detail of the network error and can
  // differ between platforms.
  EXPECT_THAT(info.error().message(),
              ::testing::StartsWith("Authentication failed: could not reach the Microsoft sign-in service: "));
}

TEST(DriverConnectionInfo, OtherRecordsComeBackAsExactCopies) {
  boost::asio::io_context io;
  core::ConnectionInfo pg;
  pg.host = "db";
  pg.password = core::SecretString("pw");
  core::ConnectionInfo token = mssql_record(MssqlAuthMode::aad_token, "", "tok");
  core::ConnectionInfo email = mssql_record(MssqlAuthMode::sql_server, "bob@corp.example", "pw");
  email.advanced_options.reset();  // inferred as windows, not an Entra sign-in
  // None of these records asks for a password sign-in with Entra, so there is nothing to exchange,
  // and the copy must equal the record, stored token and password included.
  for (const auto& record : {pg, token, email}) {
    auto copy = run_on(io, Connector::driver_connection_info(record));
    ASSERT_TRUE(copy);
    EXPECT_EQ(*copy, record);
  }
  ::setenv("ZEVRINDB_ENTRA_AUTHORITY", "http://127.0.0.1:9", 1);
  // The address leads nowhere on purpose. If a blank password got as far as a request, the error
  // would speak of a service that could not be reached and not of the missing password.
  auto blank = run_on(io, Connector::driver_connection_info(mssql_record(MssqlAuthMode::aad_password, "u", "")));
  ::unsetenv("ZEVRINDB_ENTRA_AUTHORITY");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message(),
            "Connection failed: Entra password authentication requires a username and password");
}

TEST(EntraNoSignInError, NamesTheConnection) {
  // The connection's name stands in quotes in the message, so that the user can tell which one to
  // open before trying again.
  EXPECT_EQ(Connector::entra_no_sign_in_error("Prod SQL").message(),
            "Connection failed: Entra ID connection 'Prod SQL' has no active sign-in. Open it in ZevrinDB first, then "
            "retry.");
}

}  // namespace
}  // namespace zevrindb::sdk::testing
