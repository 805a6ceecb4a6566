// Connecting to the PostgreSQL stand-in as Redshift: one host, the fixed
// 30 s, TLS demanded for prefer, and nothing left open after a failure.

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "rs_support.hpp"
#include "zevrindb/driver_postgres/factory.hpp"
#include "zevrindb/error_sanitize/connect_classify.hpp"
#include "zevrindb/testing/scripted_peer.hpp"

namespace zevrindb::driver_redshift {
namespace {

using core::CellValue;
using test::eventually;

// Builds Redshift drivers from connection records aimed at a test role and judges each attempt
// from two sides: the result or error the factory gives, and how many backends the server still
// counts for that role. Tests start from info(), or from redshift_to with another server, change
// the field under test and hand the record to RedshiftDriverFactory. GoogleTest makes a new
// fixture object for each test, so role_ is never shared between them. The environment fixture
// further down adds variables that belong to the whole process and so have to be removed after
// each of its tests.
class RedshiftConnect : public ::testing::Test {
 protected:
  // Some tests compare English message text, which translated messages would break. The derived
  // fixture inherits this setup.
  static void SetUpTestSuite() { ::setenv("LC_MESSAGES", "C", 1); }
  core::ConnectionInfo info() const { return test::redshift_to(role_.address()); }

  test::TestRole role_;
};

TEST_F(RedshiftConnect, OpensOnePooledConnectionAndReadOnlyOpensNothing) {
  const RedshiftDriverFactory factory;
  // Success and a null driver are separate answers here, so both are checked. The backend count is
  // read before create runs, while 0 is still the right number.
  auto read_only = factory.create_read_only(info());
  ASSERT_TRUE(read_only);
  EXPECT_EQ(*read_only, nullptr);
  EXPECT_EQ(role_.backends(), 0);

  auto driver = factory.create(info());
  ASSERT_TRUE(driver) << driver.error().message();
  EXPECT_EQ((*driver)->database_type(), core::DatabaseType::Redshift);
  // A backend ends a little after its client closes, so the pre-flight's may still be counted when
  // create returns. That is why this polls instead of comparing once.
  EXPECT_TRUE(eventually([&] { return role_.backends() == 1; })) << "the pre-flight closed, the pool holds one";
  EXPECT_TRUE((*driver)->test_connection());
  ASSERT_TRUE((*driver)->disconnect());
  EXPECT_TRUE(eventually([&] { return role_.backends() == 0; }));
}

TEST_F(RedshiftConnect, FailuresAreClassifiedAndLeaveNothingOpen) {
  auto no_port = info();
  // Without a port the expected error names 5439, which pins the fallback port. The check needs
  // nothing to be listening there on the local host.
  no_port.port.reset();
  auto wrong_password = info();
  wrong_password.password = core::SecretString("not-the-password");

  auto closed = RedshiftDriverFactory::build(no_port);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().debug(), core::ZevrinDbError(core::errors::HostUnreachable{"127.0.0.1", 5439}).debug());

  auto refused = RedshiftDriverFactory::build(wrong_password);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is<core::errors::InvalidCredentials>()) << refused.error().debug();
  EXPECT_EQ(role_.backends(), 0);

  // This driver has to be built while the role may still log in; the lines after it take that
  // right away.
  auto test_failed = test::build_redshift(info());
  ASSERT_TRUE(test_failed);
  // NOLOGIN comes before the termination. The other way round, a connection opened between the two
  // statements would survive and the count might not fall to 0.
  test::Admin().exec(fmt::format("ALTER ROLE {} NOLOGIN", role_.name()));
  test::Admin().exec(
      fmt::format("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = '{}'", role_.name()));
  ASSERT_TRUE(eventually([&] { return role_.backends() == 0; }));
  auto unsanitised = test_failed->test_connection();
  ASSERT_FALSE(unsanitised);
  // Here the error stays a general Connection error with the server's own words and the role name,
  // unlike the classified error build gave for the wrong password.
  EXPECT_TRUE(unsanitised.error().is<core::errors::Connection>());
  EXPECT_NE(unsanitised.error().message().find(fmt::format("role \"{}\" is not permitted to log in", role_.name())),
            std::string::npos)
      << "the client's full text: " << unsanitised.error().message();
}

TEST_F(RedshiftConnect, PoolRefusedAfterThePreflightLeavesNothingOpen) {
  const auto server = test::test_server();
  // The record points at the relay's port, so the relay sits between driver and server and can
  // turn away a later connection. No statement in this test contains the marker text.
  testing::ScriptedPeer relay({testing::python_interpreter(),
                               zevrindb::driver_postgres::test::peers_dir() + "/cutting_relay.py", server.host,
                               std::to_string(server.port), "zevrindb-never-sent", "1"});
  auto via = info();
  via.port = relay.port();
  auto made = RedshiftDriverFactory::build(via);
  ASSERT_FALSE(made);
  // This line shows that the relay caused the failure; without it, any other connection error
  // could be mistaken for the case under test.
  EXPECT_EQ(relay.read_line(), "REFUSED");
  EXPECT_EQ(made.error().debug(), core::ZevrinDbError::connection("I/O error: unexpected end of file").debug());
  EXPECT_TRUE(eventually([&] { return role_.backends() == 0; })) << "the pre-flight's connection is closed";
}

TEST_F(RedshiftConnect, SilentServerTimesOutAfterTheFixedThirtySeconds) {
  const test::SilentListener silent;
  auto at_silent = info();
  at_silent.port = silent.port();
  // Taking the options from the Redshift factory lets the short attempt below use the same
  // settings as the full build.
  auto options = RedshiftDriverFactory::connect_options(at_silent);
  ASSERT_TRUE(options);
  // build takes no timeout argument, so the pre-flight is called directly with 1 second. The error
  // must name the limit that was passed: 1 here, 30 for the build below, which makes this test run
  // for about 31 seconds.
  auto quick = driver_postgres::PostgresDriverFactory::preflight_connect(*options, 1);
  ASSERT_FALSE(quick);
  EXPECT_EQ(quick.error().debug(), error_sanitize::timeout_to_error("127.0.0.1", silent.port(), 1).debug());

  auto made = RedshiftDriverFactory::build(at_silent);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().debug(), error_sanitize::timeout_to_error("127.0.0.1", silent.port(), 30).debug());
  EXPECT_TRUE(silent.reached());
}

class RedshiftEnvironment : public RedshiftConnect {
 protected:
  // Any variable a test in this fixture sets must be listed here, or it leaks into later tests of
  // the same process. Unsetting a name that was never set does no harm.
  static constexpr const char* kVariables[] = {"PGPASSWORD", "PGPASSFILE", "PGSERVICEFILE", "PGSERVICE",
                                               "PGHOSTADDR", "PGAPPNAME",  "SSL_CERT_FILE", "PGSSLROOTCERT"};
  void TearDown() override {
    for (const char* name : kVariables) ::unsetenv(name);
  }
  static void set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }
};

TEST_F(RedshiftEnvironment, OnlyTheConnectionSuppliesCredentialsAndAddress) {
  // PGHOSTADDR carries an address but no port, so the listener has to use the server's own port to
  // catch a diverted connection.
  const auto role = role_.address();
  // Not 127.0.0.2: the PostgreSQL driver's own check listens there, on the same port, and may run beside this one.
  const test::SilentListener redirect("127.0.0.3", role.port);
  testing::TempDir dir;
  // The planted password is the role's real one on purpose. With a wrong one the empty-password
  // attempt would fail either way and prove nothing.
  std::ofstream(dir.path() / "pgpass") << fmt::format("*:*:*:*:{}\n", role.password);
  std::ofstream(dir.path() / "services") << fmt::format("[zevrin]\nhost=127.0.0.1\nport={}\nuser={}\npassword={}\n",
                                                        role.port, role.user, role.password);
  set("PGPASSWORD", role.password);
  set("PGPASSFILE", (dir.path() / "pgpass").string());
  set("PGSERVICEFILE", (dir.path() / "services").string());
  set("PGSERVICE", "zevrin");
  set("PGHOSTADDR", "127.0.0.3");
  set("PGAPPNAME", "zevrin-redshift-app");

  auto empty = info();
  empty.password = core::SecretString("");
  auto refused = RedshiftDriverFactory::build(empty);
  ASSERT_FALSE(refused) << "an empty password must not be replaced";

  auto driver = test::build_redshift(info());
  ASSERT_TRUE(driver);
  // The login must be the record's role, while the application name is still expected to come from
  // PGAPPNAME.
  EXPECT_EQ(test::one_cell(*driver, "SELECT current_user"), CellValue::text(role_.name()));
  EXPECT_EQ(test::one_cell(*driver, "SELECT current_setting('application_name')"),
            CellValue::text("zevrin-redshift-app"));
  // Read last, so that it covers both the refused attempt and the successful one.
  EXPECT_FALSE(redirect.reached()) << "PGHOSTADDR redirected the connection";
}

TEST_F(RedshiftEnvironment, PreferDemandsTlsAndRequireVerifies) {
  testing::TempDir ca_dir;
  const test::TestCa ca(ca_dir.path(), "localhost");
  const auto instance = test::PgInstance::fresh(ca.server);
  test::ServerAddress tls_server = instance->address();
  tls_server.host = "localhost";
  // The same server under a name its certificate was not made for: the CA is set up for localhost,
  // and this address reaches it as 127.0.0.1.
  test::ServerAddress by_address = tls_server;
  by_address.host = "127.0.0.1";

  struct Case {
    std::string name;
    test::ServerAddress server;
    core::SslMode mode;
    bool trusted;             // PGSSLROOTCERT names the test CA
    std::optional<bool> ssl;  // the session's pg_stat_ssl.ssl, or none for a failure
  };
  // Each failure has one cause. The host name case trusts the CA, so only the name can be at
  // fault, and the disable case uses a server that offers TLS, so a false ssl value comes from the
  // mode.
  const std::vector<Case> cases = {
      {"disable", tls_server, core::SslMode::disable, false, false},
      {"prefer, unknown CA: TLS without verification", tls_server, core::SslMode::prefer, false, true},
      {"prefer, server without TLS", test::test_server(), core::SslMode::prefer, false, std::nullopt},
      {"require, unknown CA", tls_server, core::SslMode::require, false, std::nullopt},
      {"require, another host name", by_address, core::SslMode::require, true, std::nullopt},
      {"require, trusted through PGSSLROOTCERT", tls_server, core::SslMode::require, true, true},
  };
  // The variable is cleared at the start of each round, so a trusted case cannot hand its CA to
  // the next one and the order of cases does not matter.
  for (const Case& c : cases) {
    ::unsetenv("PGSSLROOTCERT");
    if (c.trusted) set("PGSSLROOTCERT", ca.ca_cert.string());
    auto made = RedshiftDriverFactory::build(test::redshift_to(c.server, c.mode));
    if (!c.ssl) {
      ASSERT_FALSE(made) << c.name;
      EXPECT_TRUE(made.error().is<core::errors::TlsError>()) << c.name << ": " << made.error().debug();
      continue;
    }
    ASSERT_TRUE(made) << c.name << ": " << made.error().message();
    // The server is asked about the very backend that answers, so this checks the driver's working
    // connection and not the pre-flight's.
    EXPECT_EQ(test::one_cell(**made, "SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()"),
              CellValue::boolean(*c.ssl))
        << c.name;
  }
}

}  // namespace
}  // namespace zevrindb::driver_redshift
