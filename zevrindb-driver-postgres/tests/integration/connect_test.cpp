/*
 * Builds drivers against live servers, silent or closed ports, a standby and a TLS instance, and
 * checks which host is taken or which error comes back. Most tests are tables of cases: each
 * connection is passed to PostgresDriverFactory, and the outcome is compared with an expected text
 * or asked of the session by SQL. Roles made for one test let it count that role's server sessions
 * without counting those of others. Environment variables are process-wide, so the fixtures that
 * set them for a test also remove them afterwards.
 */
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pg_test_support.hpp"
#include "zevrindb/driver_postgres/factory.hpp"
#include "zevrindb/error_sanitize/connect_classify.hpp"

namespace zevrindb::driver_postgres {
namespace {

using test::eventually;
using test::one_cell;

using core::ZevrinDbError;
using test::connection_to;
using test::pg_options;
using test::ServerAddress;
using test::test_server;

class Connect : public ::testing::Test {
 protected:
  // Messages are compared word for word below, so they are asked for untranslated; the last
  // argument replaces a value that is already set.
  static void SetUpTestSuite() { ::setenv("LC_MESSAGES", "C", 1); }
};

TEST_F(Connect, FailuresReportEachHostOrTheSingleHostsOwnError) {
  const test::SilentListener silent;
  // The test counts on nobody listening on this port while it runs, so that the connection is
  // refused at once.
  const std::uint16_t closed = test::free_port();
  const ServerAddress server = test_server();

  // The hosts list is set apart from the server's own address, and the second option is the
  // one-second limit that the expected timeout error also names.
  auto on_hosts = [&](std::vector<core::HostEntry> hosts) {
    core::ConnectionInfo info = connection_to(server);
    info.hosts = std::move(hosts);
    info.advanced_options = pg_options(std::nullopt, 1);
    return info;
  };
  const ZevrinDbError timeout = error_sanitize::timeout_to_error("127.0.0.1", silent.port(), 1);
  const ZevrinDbError refused = core::errors::HostUnreachable{"127.0.0.1", closed};

  struct Case {
    std::string name;
    core::ConnectionInfo info;
    std::string expected;  // debug form
  };
  // One failing host reports its own error unchanged; two are joined into one message, in the
  // order tried. The empty expected text in the last case means that the build must fail, whatever
  // the wording.
  const std::vector<Case> cases = {
      {"one silent host", on_hosts({{"127.0.0.1", silent.port()}}), timeout.debug()},
      {"two failing hosts", on_hosts({{"127.0.0.1", silent.port()}, {"127.0.0.1", closed}}),
       ZevrinDbError::connection(fmt::format("Could not connect to any host in cluster (2 attempted): {}; {}",
                                             core::format_attempted("127.0.0.1", silent.port(), timeout),
                                             core::format_attempted("127.0.0.1", closed, refused)))
           .debug()},
      {"missing database",
       [&] {
         auto info = connection_to(server);
         info.database = "zevrindb_no_such_db";
         return info;
       }(),
       R"x(DatabaseNotFound { database: "zevrindb_no_such_db" })x"},
      {"empty hosts list", on_hosts({}), ""},
  };
  for (const Case& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    auto driver = PostgresDriverFactory::build(c.info, false);
    ASSERT_FALSE(driver) << c.name;
    if (!c.expected.empty()) {
      EXPECT_EQ(driver.error().debug(), c.expected) << c.name;
    }
    // Two hosts with a one-second limit should end well within five seconds, so a slower case
    // means that the limit was not applied.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.name;
  }
}

TEST_F(Connect, WrongPasswordOpensNothing) {
  // A fresh role starts without sessions, so a count of zero later speaks for this attempt alone.
  const test::TestRole role;
  auto info = role.info();
  info.password = core::SecretString("not-the-password");
  auto driver = PostgresDriverFactory::build(info, false);
  ASSERT_FALSE(driver);
  EXPECT_TRUE(driver.error().is<core::errors::InvalidCredentials>()) << driver.error().debug();
  // The server may need a moment to end a session after the client has gone, hence the polling.
  EXPECT_TRUE(eventually([&] { return role.backends() == 0; }));
}

TEST_F(Connect, PoolHasOneConnectionRightAfterCreation) {
  const test::TestRole role;
  auto driver = PostgresDriverFactory::build(role.info(), false);
  ASSERT_TRUE(driver) << driver.error().message();
  // The pre-flight connection is gone; the pool keeps its one.
  EXPECT_TRUE(eventually([&] { return role.backends() == 1; }));
  // The pool's own count and the server's must agree: a connection that the pool forgot would show
  // up just on the server.
  EXPECT_EQ((*driver)->pool()->size(), 1u);
  // A statement is served by that one; nothing else was opened meanwhile.
  EXPECT_TRUE((*driver)->execute("SELECT 1"));
  // Read once without polling, because an extra session that closed again soon would otherwise go
  // unnoticed.
  EXPECT_EQ(role.backends(), 1);
  EXPECT_EQ((*driver)->pool()->size(), 1u);
}

TEST_F(Connect, TargetSessionAttrsPickTheRightRole) {
  const ServerAddress primary = test_server();
  // A physical copy of the primary, so the primary's user, password and database work on it too;
  // that is why hosts_info can take its credentials from the primary for both.
  const auto standby_instance = test::PgInstance::standby_of(primary);
  ServerAddress standby = standby_instance->address();
  standby.database = primary.database;

  // Keeps the hosts in the given order, which the cases rely on: several are decided by which host
  // is tried first.
  auto hosts_info = [&](std::vector<ServerAddress> hosts, std::optional<core::TargetSessionAttrs> attrs) {
    core::ConnectionInfo info = connection_to(primary);
    std::vector<core::HostEntry> entries;
    for (const auto& host : hosts) entries.push_back({host.host, host.port});
    info.hosts = std::move(entries);
    info.advanced_options = pg_options(attrs);
    return info;
  };
  using T = core::TargetSessionAttrs;
  struct Case {
    std::string name;
    std::vector<ServerAddress> hosts;
    std::optional<T> attrs;
    bool read_only;
    std::string outcome;  // "primary", "standby" or the error message
  };
  // The read-only builds show that standby and primary are judged by recovery state, not by
  // whether the session can write: a read-only session on the primary is still refused as a
  // standby. With prefer-standby a primary in first place is taken, although a standby follows it.
  const std::vector<Case> cases = {
      {"read-write skips the standby", {standby, primary}, T::ReadWrite, false, "primary"},
      {"primary skips the standby", {standby, primary}, T::Primary, false, "primary"},
      {"read-write alone on a standby",
       {standby},
       T::ReadWrite,
       false,
       "Connection failed: host does not satisfy target_session_attrs=read-write (transaction_read_only=on)"},
      {"read-only skips the primary", {primary, standby}, T::ReadOnly, false, "standby"},
      {"read-only build, standby wanted, primary alone",
       {primary},
       T::Standby,
       true,
       "Connection failed: host does not satisfy target_session_attrs=standby (in_recovery=off)"},
      {"read-only build, standby wanted", {primary, standby}, T::Standby, true, "standby"},
      {"read-only build, primary wanted", {standby, primary}, T::Primary, true, "primary"},
      {"prefer-standby takes the first", {primary, standby}, T::PreferStandby, false, "primary"},
      {"any takes the first", {standby, primary}, T::Any, false, "standby"},
  };
  // The outcome field has two uses: a role name means that the build succeeds and the session is
  // asked for its recovery state, and other text is the exact error. Each driver is gone at the
  // end of its pass, so none of them should still hold a session when the standby is counted
  // below.
  for (const Case& c : cases) {
    auto driver = PostgresDriverFactory::build(hosts_info(c.hosts, c.attrs), c.read_only);
    if (c.outcome == "primary" || c.outcome == "standby") {
      ASSERT_TRUE(driver) << c.name << ": " << driver.error().message();
      EXPECT_EQ(one_cell(**driver, "SELECT pg_is_in_recovery()"), core::CellValue::boolean(c.outcome == "standby"))
          << c.name;
    } else {
      ASSERT_FALSE(driver) << c.name;
      EXPECT_EQ(driver.error().message(), c.outcome) << c.name;
    }
  }
  // Pools of rejected hosts were closed: only the test's own sessions remain on the standby.
  test::Admin on_standby(standby_instance->address());
  EXPECT_TRUE(eventually([&] {
    return on_standby.scalar(
               "SELECT count(*) FROM pg_stat_activity WHERE backend_type = 'client backend' "
               "AND pid <> pg_backend_pid()") == "0";
  }));
}

TEST_F(Connect, RefusedReadOnlySetUpIsReportedAsSuch) {
  PgBuildSeams seams;
  // The seam swaps the set-up statement for one the server can't parse. The build must then fail
  // rather than hand out a session that can write.
  seams.read_only_setup = "SET SESSION CHARACTERISTICS AS TRANSACTION NOT A MODE";
  auto driver = PostgresDriverFactory::build(connection_to(test_server()), true, seams);
  ASSERT_FALSE(driver);
  EXPECT_EQ(driver.error().message(),
            "Connection failed: Could not put the session in read-only mode: syntax error at or near \"A\"");
}

TEST_F(Connect, ReadOnlyPoolSessionsCannotWrite) {
  PostgresDriverFactory factory;
  auto driver = factory.create_read_only(connection_to(test_server()));
  ASSERT_TRUE(driver);
  ASSERT_NE(*driver, nullptr);
  // The first setting covers the current transaction and the second those that follow; both must
  // be on, or a later statement could write.
  EXPECT_EQ(one_cell(**driver, "SHOW transaction_read_only"), core::CellValue::text("on"));
  EXPECT_EQ(one_cell(**driver, "SHOW default_transaction_read_only"), core::CellValue::text("on"));
}

// libpq falls back to these for anything not given; none may supply or
// redirect the password, host or address.
class HostileEnvironment : public Connect {
 protected:
  // Offers the role's correct password through three channels, the variable, the password file and
  // the service file, so that a fallback to one of them would let a login succeed that should
  // fail. PGHOSTADDR points to another loopback address.
  void SetUp() override {
    const ServerAddress role = role_.address();
    // The stream is a temporary, so the file is written and closed at the end of the statement.
    // The four stars match all hosts, ports, databases and users.
    std::ofstream(dir_.path() / "pgpass") << fmt::format("*:*:*:*:{}\n", role.password);
    ::chmod((dir_.path() / "pgpass").c_str(), 0600);
    std::ofstream(dir_.path() / "services") << fmt::format("[zevrin]\nhost=127.0.0.1\nport={}\nuser={}\npassword={}\n",
                                                           role.port, role.user, role.password);
    set("PGPASSWORD", role.password);
    set("PGPASSFILE", (dir_.path() / "pgpass").string());
    set("PGSERVICEFILE", (dir_.path() / "services").string());
    set("PGSERVICE", "zevrin");
    set("PGHOSTADDR", "127.0.0.2");
  }
  // Left in place, these would reach the connections of later tests in the same process.
  void TearDown() override {
    for (const char* name : {"PGPASSWORD", "PGPASSFILE", "PGSERVICEFILE", "PGSERVICE", "PGHOSTADDR"}) {
      ::unsetenv(name);
    }
  }
  static void set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

  test::TestRole role_;
  testing::TempDir dir_;
};

TEST_F(HostileEnvironment, OnlyTheConnectionSuppliesCredentialsAndAddress) {
  // Listens on the role's own port at the address PGHOSTADDR names, so a redirected attempt would
  // arrive here and be seen.
  const test::SilentListener redirect("127.0.0.2", role_.address().port);

  // An empty password must be treated as none given. With the right one on offer in the
  // environment, a successful build would mean that it was taken from there.
  auto empty = role_.info();
  empty.password = core::SecretString("");
  auto refused = PostgresDriverFactory::build(empty, false);
  ASSERT_FALSE(refused) << "an empty password must not be replaced";
  EXPECT_NE(refused.error().message().find("no password supplied"), std::string::npos) << refused.error().message();

  // The same environment must not disturb a connection that brings its own password.
  auto driver = PostgresDriverFactory::build(role_.info(), false);
  ASSERT_TRUE(driver) << driver.error().message();
  EXPECT_EQ(one_cell(**driver, "SELECT current_user"), core::CellValue::text(role_.name()));
  EXPECT_FALSE(redirect.reached()) << "PGHOSTADDR redirected the connection";
}

class Tls : public Connect {
 protected:
  // Runs after a failed ASSERT as well, so a CA file set by one case does not reach later tests.
  void TearDown() override {
    ::unsetenv("SSL_CERT_FILE");
    ::unsetenv("PGSSLROOTCERT");
  }
};

TEST_F(Tls, ModesGiveTheExpectedSessionsAndRequireVerifies) {
  testing::TempDir ca_dir;
  // The certificate is issued for localhost, which is why the server's address is changed to that
  // name below.
  const test::TestCa ca(ca_dir.path(), "localhost");
  const auto instance = test::PgInstance::fresh(ca.server);
  ServerAddress tls_server = instance->address();
  tls_server.host = "localhost";

  struct Case {
    std::string name;
    ServerAddress server;
    core::SslMode mode;
    const char* trust_variable;  // names the CA file, or null
    std::optional<bool> ssl;     // the session's pg_stat_ssl.ssl, or none for a TLS error
  };
  // The same server under a name its certificate does not carry, so even with a trusted CA the
  // check of the host name has to fail.
  ServerAddress by_address = tls_server;
  by_address.host = "127.0.0.1";
  // With prefer, an unknown CA is accepted and a server without TLS gets a plain session. With
  // require, the CA, the host name and TLS itself must all be in order, or the build ends in a TLS
  // error.
  const std::vector<Case> cases = {
      {"disable", tls_server, core::SslMode::disable, nullptr, false},
      {"prefer, unknown CA", tls_server, core::SslMode::prefer, nullptr, true},
      {"require, unknown CA", tls_server, core::SslMode::require, nullptr, std::nullopt},
      {"require, trusted through SSL_CERT_FILE", tls_server, core::SslMode::require, "SSL_CERT_FILE", true},
      {"require, trusted through PGSSLROOTCERT", tls_server, core::SslMode::require, "PGSSLROOTCERT", true},
      {"require, another host name", by_address, core::SslMode::require, "SSL_CERT_FILE", std::nullopt},
      {"prefer, server without TLS", test_server(), core::SslMode::prefer, nullptr, false},
      {"require, server without TLS", test_server(), core::SslMode::require, nullptr, std::nullopt},
  };
  // Both variables are cleared first, so a case without one does not inherit the trust of the case
  // before it.
  for (const Case& c : cases) {
    ::unsetenv("SSL_CERT_FILE");
    ::unsetenv("PGSSLROOTCERT");
    if (c.trust_variable != nullptr) ::setenv(c.trust_variable, ca.ca_cert.c_str(), 1);
    auto driver = PostgresDriverFactory::build(connection_to(c.server, c.mode), false);
    if (!c.ssl) {
      ASSERT_FALSE(driver) << c.name;
      EXPECT_TRUE(driver.error().is<core::errors::TlsError>()) << c.name << ": " << driver.error().debug();
      continue;
    }
    ASSERT_TRUE(driver) << c.name << ": " << driver.error().message();
    // Asks the server about this very session, so the result shows what was negotiated, not what
    // was requested.
    EXPECT_EQ(one_cell(**driver, "SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()"),
              core::CellValue::boolean(*c.ssl))
        << c.name;
  }
}

}  // namespace
}  // namespace zevrindb::driver_postgres
