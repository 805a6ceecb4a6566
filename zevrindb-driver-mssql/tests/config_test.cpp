// Host order, per-host configuration and the fixed settings: no network work.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mssql_test_support.hpp"
#include "zevrindb/driver_mssql/cluster_connect.hpp"
#include "zevrindb/driver_mssql/driver.hpp"
#include "zevrindb/driver_mssql/factory.hpp"

namespace zevrindb::driver_mssql {
namespace {

using core::ConnectionInfo;
using core::HostPort;
using core::logging::Level;
using core::logging::LogCapture;
using mssql_test::mssql_options;
using namespace std::chrono_literals;

// A complete SQL login that leaves port, host list, ssl_mode and driver options unset, so each
// test sees the defaults except for what it changes itself.
ConnectionInfo base() {
  ConnectionInfo info;
  info.database_type = core::DatabaseType::Mssql;
  info.host = "db1";
  info.username = "sa";
  info.password = core::SecretString("Secret#1");
  info.database = "sales";
  return info;
}

// A host uses its own port, else the connection's, else 1433. The failover partner comes last and
// takes the connection's port or 1433.
TEST(MssqlHostOrder, HostsThenThePartnerInOrderWithDuplicatesKept) {
  struct Case {
    const char* name;
    std::function<void(ConnectionInfo&)> set;
    std::vector<HostPort> expected;
  };
  // With 1600 as the connection's port, a keeps its 1500 and b, which has none, gets 1600. The
  // partner's text is not parsed: in "srv\inst,1500" the number stays part of the host name and
  // the port is still 1433. The host field, by contrast, may hold a list, so "db1,db1:1433" gives
  // two attempts, and a partner of the same name adds a third.
  const Case cases[] = {
      {"one host, default port", [](ConnectionInfo&) {}, {{"db1", 1433}}},
      {"per-entry ports",
       [](ConnectionInfo& i) {
         i.hosts = {{"a", 1500}, {"b", std::nullopt}};
         i.port = 1600;
       },
       {{"a", 1500}, {"b", 1600}}},
      {"partner with the connection's port",
       [](ConnectionInfo& i) {
         i.port = 1700;
         mssql_options(i).failover_partner = "mirror";
       },
       {{"db1", 1700}, {"mirror", 1700}}},
      {"partner with 1433",
       [](ConnectionInfo& i) { mssql_options(i).failover_partner = "mirror"; },
       {{"db1", 1433}, {"mirror", 1433}}},
      {"partner text kept as stored",
       [](ConnectionInfo& i) { mssql_options(i).failover_partner = "srv\\inst,1500"; },
       {{"db1", 1433}, {"srv\\inst,1500", 1433}}},
      {"duplicates kept",
       [](ConnectionInfo& i) {
         i.host = "db1,db1:1433";
         mssql_options(i).failover_partner = "db1";
       },
       {{"db1", 1433}, {"db1", 1433}, {"db1", 1433}}},
  };
  for (const auto& c : cases) {
    // Each case changes a fresh copy, so no setting leaks into the next one.
    ConnectionInfo info = base();
    c.set(info);
    auto order = cluster_connect::attempt_order(info);
    ASSERT_TRUE(order) << c.name << ": " << order.error().message();
    EXPECT_EQ(*order, c.expected) << c.name;
  }
}

TEST(MssqlHostOrder, AnEmptyHostListFailsCreateBeforeAnyConnection) {
  tds_test::Peer peer;
  ConnectionInfo info = mssql_test::sql_info(peer);
  // A list that is present but empty is an error; the driver does not fall back to the single
  // host, which is still set here.
  info.hosts = std::vector<core::HostEntry>{};
  auto driver = build(info, mssql_test::fast_timing(), mssql_test::fast_pool());
  ASSERT_FALSE(driver);
  EXPECT_EQ(driver.error().message(), "Connection failed: hosts list is empty");
  // The peer counts accepted connections, so zero shows that the refusal came before any network
  // work.
  EXPECT_EQ(peer.count("accepted"), 0);
}

TEST(MssqlHostOrder, EntraPasswordSettingsAreRefusedBeforeAnyConnection) {
  tds_test::Peer peer;
  ConnectionInfo info = mssql_test::sql_info(peer);
  info.username = "alice@example.com";
  mssql_options(info).auth_mode = core::MssqlAuthMode::aad_password;
  // Made through the factory, so the refusal is proved on the route that takes nothing but the
  // connection's settings.
  auto driver = MssqlDriverFactory().create(info);
  ASSERT_FALSE(driver);
  EXPECT_EQ(driver.error().message(),
            "Connection failed: Entra password sign-in must be exchanged for an access token before the SQL Server "
            "driver connects");
  EXPECT_EQ(peer.count("accepted"), 0);
}

TEST(MssqlTimeout, ConnectTimeOutIsTheOptionAsGivenElseThirty) {
  ConnectionInfo info = base();
  EXPECT_EQ(cluster_connect::connect_timeout_secs(info), 30u);
  core::MysqlAdvancedOptions mysql;
  mysql.connect_timeout_secs = 7;
  // The options now belong to another database kind, so their 7 seconds must not be picked up.
  info.advanced_options = core::AdvancedOptions(mysql);
  EXPECT_EQ(cluster_connect::connect_timeout_secs(info), 30u) << "another kind's options count as none";
  info.advanced_options.reset();
  // Zero is a value like any other here: it is passed on as 0 ms and not replaced by the default
  // of 30.
  mssql_options(info).connect_timeout_secs = 0;
  EXPECT_EQ(cluster_connect::connect_timeout_secs(info), 0u);
  EXPECT_EQ(cluster_connect::build_single_host_config(info, "db1", 1433).connect_timeout, 0ms);
}

// Pairs level and text so that the whole list of log events can be compared at once, order
// included. The stream operator lets GoogleTest print both when a comparison fails.
struct Logged {
  Level level;
  std::string message;
  friend bool operator==(const Logged&, const Logged&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Logged& l) {
    return os << core::logging::level_name(l.level) << " " << l.message;
  }
};

// The encrypt option outranks ssl_mode in both directions, and ssl_mode counts when the option is
// unset. Certificate trust is decided separately from encryption.
TEST(MssqlHostConfig, EncryptionCertificateAndSignInByTheSettings) {
  const std::string plaintext_opt_out =
      "MSSQL connection has encryption disabled by user opt-out — wire credentials are plaintext";
  const std::string plaintext_ssl_mode =
      "MSSQL connection has encryption disabled by explicit ssl_mode=disable — wire credentials are plaintext";
  const std::string bearer =
      "MSSQL Azure AD session with trust_server_certificate=true — the bearer token will be sent to a server whose "
      "certificate is not validated; this is an explicit opt-out";
  const std::string strict = "MSSQL: strict server-certificate validation";
  struct Case {
    const char* name;
    std::function<void(ConnectionInfo&)> set;
    tds::Encryption encryption;
    bool trusted;
    std::vector<Logged> logged;
  };
  // Turning encryption off logs a warning that names the setting responsible, followed by the
  // debug line on strict validation, which appears whenever the certificate is not trusted. A
  // trusted certificate logs nothing with a SQL login, but warns when a token is sent.
  const Case cases[] = {
      {"defaults", [](ConnectionInfo&) {}, tds::Encryption::Required, false, {{Level::Debug, strict}}},
      {"trusted certificate",
       [](ConnectionInfo& i) { mssql_options(i).trust_server_certificate = true; },
       tds::Encryption::Required,
       true,
       {}},
      {"explicit false trust validates",
       [](ConnectionInfo& i) { mssql_options(i).trust_server_certificate = false; },
       tds::Encryption::Required,
       false,
       {{Level::Debug, strict}}},
      {"encrypt false beats require",
       [](ConnectionInfo& i) {
         i.ssl_mode = core::SslMode::require;
         mssql_options(i).encrypt = false;
       },
       tds::Encryption::None,
       false,
       {{Level::Warn, plaintext_opt_out}, {Level::Debug, strict}}},
      {"encrypt true beats disable",
       [](ConnectionInfo& i) {
         i.ssl_mode = core::SslMode::disable;
         mssql_options(i).encrypt = true;
       },
       tds::Encryption::Required,
       false,
       {{Level::Debug, strict}}},
      {"ssl_mode disable",
       [](ConnectionInfo& i) { i.ssl_mode = core::SslMode::disable; },
       tds::Encryption::None,
       false,
       {{Level::Warn, plaintext_ssl_mode}, {Level::Debug, strict}}},
      {"token with trusted certificate",
       [](ConnectionInfo& i) {
         mssql_options(i).auth_mode = core::MssqlAuthMode::aad_token;
         mssql_options(i).trust_server_certificate = true;
       },
       tds::Encryption::Required,
       true,
       {{Level::Warn, bearer}}},
  };
  for (const auto& c : cases) {
    ConnectionInfo info = base();
    c.set(info);
    // The capture must be in place before the configuration is built, as the events are logged
    // during that call. One for each case keeps their events apart.
    LogCapture capture;
    const tds::Config config = cluster_connect::build_single_host_config(info, "db7", 1500);
    EXPECT_EQ(config.host, "db7") << c.name;
    EXPECT_EQ(config.port, 1500) << c.name;
    EXPECT_EQ(config.encryption, c.encryption) << c.name;
    EXPECT_EQ(config.trust_server_certificate, c.trusted) << c.name;
    EXPECT_EQ(config.connect_timeout, 30s) << c.name;
    // The builder leaves the handshake limit and the application name unset.
    EXPECT_FALSE(config.handshake_timeout) << c.name;
    EXPECT_TRUE(config.application_name.empty()) << c.name;
    std::vector<Logged> logged;
    // Filtered to one log target, then compared as a whole, so an extra, missing or reordered
    // event fails the case.
    for (const auto& e : capture.events("zevrindb_driver_mssql::cluster_connect")) {
      logged.push_back({e.level, e.message});
      // The event names the host passed to the builder, db7, and not the db1 held in the
      // connection settings.
      EXPECT_EQ(e.field("host"), "db7") << c.name;
    }
    EXPECT_EQ(logged, c.logged) << c.name;
  }
}

TEST(MssqlHostConfig, SignInMethodFollowsTheEffectiveMode) {
  ConnectionInfo info = base();
  const tds::Config login = cluster_connect::build_single_host_config(info, "h", 1);
  const auto* sql = std::get_if<tds::SqlLogin>(&login.auth);
  ASSERT_TRUE(sql);
  EXPECT_EQ(sql->user, "sa");
  EXPECT_EQ(sql->password.expose_secret(), "Secret#1");

  // With no mode set, the backslash between domain and user is enough to switch from a SQL login
  // to NTLM. The user text is passed on whole, with its domain.
  info.username = "CORP\\alice";
  const tds::Config windows = cluster_connect::build_single_host_config(info, "h", 1);
  const auto* ntlm = std::get_if<tds::NtlmLogin>(&windows.auth);
  ASSERT_TRUE(ntlm);
  EXPECT_EQ(ntlm->user, "CORP\\alice");

  info.password = core::SecretString("tok");
  // An explicit mode outranks the form of the user name, which still holds a domain here. The
  // password field then carries the access token.
  mssql_options(info).auth_mode = core::MssqlAuthMode::aad_token;
  const tds::Config token = cluster_connect::build_single_host_config(info, "h", 1);
  ASSERT_TRUE(std::holds_alternative<tds::AccessToken>(token.auth));
  EXPECT_EQ(std::get<tds::AccessToken>(token.auth).token.expose_secret(), "tok");

  // An empty database name is passed on as it is, with no default put in its place.
  info.database.clear();
  EXPECT_EQ(cluster_connect::build_single_host_config(info, "h", 1).database, "");
}

TEST(MssqlHostConfig, DebugFormsShowNoSecret) {
  ConnectionInfo info = base();
  const tds::Config config = cluster_connect::build_single_host_config(info, "db1", 1433);
  const std::string text = debug_text(config);
  EXPECT_THAT(text, ::testing::HasSubstr("password: [REDACTED]"));
  EXPECT_THAT(text, ::testing::HasSubstr("host: \"db1\""));
  // The settings switch to a token after the first text was made, so that text covers the password
  // and the manager's covers the token. The loop then looks for both secrets in all three forms.
  mssql_options(info).auth_mode = core::MssqlAuthMode::aad_token;
  info.password = core::SecretString(mssql_test::kToken);
  const ConnectionManager manager(cluster_connect::build_single_host_config(info, "db1", 1433));
  LoginFailureSink sink(std::make_shared<std::atomic<bool>>(true));
  for (const std::string& form : {text, manager.debug(), sink.debug()}) {
    EXPECT_EQ(form.find("Secret#1"), std::string::npos) << form;
    EXPECT_EQ(form.find(mssql_test::kToken), std::string::npos) << form;
  }
  // The sink shows the current value of its shared flag, which was set to true above.
  EXPECT_EQ(sink.debug(), "LoginFailureSink { flag: true }");
}

TEST(MssqlSettings, TheFixedClocksAndSizes) {
  // Built with no arguments, so the defaults themselves are pinned here, not the fast values that
  // other tests pass to build.
  const PoolSettings pool;
  EXPECT_EQ(pool.max_clients, 5u);
  EXPECT_EQ(pool.min_idle_clients, 1u);
  EXPECT_EQ(pool.max_lifetime, 1800s);
  EXPECT_EQ(pool.idle_timeout, 3600s);
  EXPECT_EQ(pool.sweep_interval, 30s);
  const RetryTiming timing;
  EXPECT_EQ(timing.interval, 5s);
  EXPECT_EQ(timing.window, 60s);
  const MssqlDriverFactory factory;
  EXPECT_EQ(factory.database_type(), core::DatabaseType::Mssql);
  EXPECT_EQ(factory.display_name(), "SQL Server");
  EXPECT_EQ(factory.default_port(), 1433);
  // The star opens the returned result, so it is the value inside that must be false, not the
  // result itself.
  EXPECT_FALSE(*factory.create_read_only(base()));
}

TEST(MssqlPoolError, TextsOfEachKind) {
  // The stage given to malformed is worked into the sentence, so one text serves both the
  // handshake and the validation of a connection.
  EXPECT_EQ(PoolError::malformed(kHandshakeStage).text(),
            "the server sent a malformed SQL Server (TDS) response during the connection handshake; the endpoint may "
            "not be a SQL Server, or a proxy in the path is corrupting the protocol");
  EXPECT_THAT(PoolError::malformed(kValidationStage).text(), ::testing::HasSubstr("during connection validation;"));
  // An I/O error keeps its message word for word; the kind is not added to the text.
  EXPECT_EQ(PoolError::io(tds::IoKind::TimedOut, "TCP connect to h:1 timed out after 30s").text(),
            "TCP connect to h:1 timed out after 30s");
  tds::ServerError refused;
  // SQL Server reports a failed login as error 18456. A server error with that number counts as a
  // refused login, while an I/O error does not.
  refused.number = 18456;
  refused.message = "Login failed for user 'sa'.";
  EXPECT_TRUE(PoolError::tds(tds::Error::server(refused)).is_login_refused());
  EXPECT_FALSE(PoolError::io(tds::IoKind::Other, "x").is_login_refused());
}

}  // namespace
}  // namespace zevrindb::driver_mssql
