// Opening connections through the factory against private stand-ins: servers,
// sign-in, TLS with a pasted CA, ping, version and sessions.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "mongo_test_support.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/driver_mongodb/factory.hpp"
#include "zevrindb/testing/scoped_env.hpp"

namespace zevrindb::driver_mongodb {
namespace {

using mongo_test::info_for;
using mongo_test::StandIn;
using ::testing::HasSubstr;
using ::testing::StartsWith;

core::DbResult<std::unique_ptr<core::DatabaseDriver>> create(const core::ConnectionInfo& info) {
  return MongoDbDriverFactory().create(info);
}

TEST(MongoFactory, DescribesItself) {
  const MongoDbDriverFactory factory;
  EXPECT_EQ(factory.database_type(), core::DatabaseType::MongoDb);
  EXPECT_EQ(factory.display_name(), "MongoDB");
  EXPECT_EQ(factory.default_port(), 27017);
}

TEST(MongoConnect, HostListIsUsedAloneAndEveryServerOfAHostTextIsReached) {
  const StandIn first, second;
  core::ConnectionInfo listed = info_for(0);
  listed.host = "no-such-host.invalid";
  listed.port = first.port();
  listed.hosts = std::vector<core::HostEntry>{{"127.0.0.1", std::nullopt}};
  auto driver = create(listed);
  ASSERT_TRUE(driver) << driver.error().message();
  EXPECT_TRUE((*driver)->test_connection());

  core::ConnectionInfo empty_list = info_for(second.port());
  empty_list.hosts = std::vector<core::HostEntry>{};
  driver = create(empty_list);
  ASSERT_TRUE(driver) << driver.error().message();
  EXPECT_TRUE((*driver)->test_connection());

  // Two standalones in one seed list: the ping itself may be refused, but both are contacted.
  core::ConnectionInfo both = info_for(0);
  both.port.reset();
  const StandIn fresh_a, fresh_b;
  both.host = fmt::format("127.0.0.1:{},127.0.0.1:{}", fresh_a.port(), fresh_b.port());
  auto pair = build_driver(both, mongo_test::short_limits());
  ASSERT_TRUE(pair);
  (void)(*pair)->test_connection();
  EXPECT_FALSE(fresh_a.requests().empty());
  EXPECT_FALSE(fresh_b.requests().empty());
}

TEST(MongoConnect, UriSyntaxInAHostIsRefusedBeforeAnyConnection) {
  const StandIn standin;
  core::ConnectionInfo info = info_for(standin.port());
  info.host = "h/?tlsAllowInvalidCertificates=true";
  auto driver = create(info);
  ASSERT_FALSE(driver);
  EXPECT_EQ(driver.error().message(),
            "Connection failed: invalid characters in host 'h/?tlsAllowInvalidCertificates=true'");
}

TEST(MongoConnect, SignsInWithScramAgainstAdminOnlyWithAUserName) {
  const StandIn standin({.users = {"ann:s3cret", "blank:"}});
  struct Case {
    const char* name;
    std::string user;
    std::string password;
    bool signs_in;
  };
  for (const Case& c :
       {Case{"user and password", "ann", "s3cret", true}, Case{"password without user", "", "ignored", false}}) {
    standin.control({{"op", "clear"}});
    core::ConnectionInfo info = info_for(standin.port(), "sales");
    info.username = c.user;
    info.password = core::SecretString(c.password);
    auto driver = create(info);
    ASSERT_TRUE(driver) << c.name;
    auto ping = (*driver)->test_connection();
    EXPECT_TRUE(ping) << c.name << ": " << (ping ? "" : ping.error().message());
    const auto starts = standin.requests_named("saslStart");
    if (!c.signs_in) {
      EXPECT_TRUE(starts.empty()) << c.name;
      continue;
    }
    ASSERT_FALSE(starts.empty()) << c.name;
    for (const auto& start : starts) {
      EXPECT_EQ(start["db"], "admin") << c.name;
      EXPECT_EQ(start["body"]["mechanism"], "SCRAM-SHA-256") << c.name;
    }
  }

  // The empty password reaches libmongoc (see the URI test), whose SCRAM-SHA-256
  // refuses it before anything is sent; its own text comes through.
  core::ConnectionInfo blank = info_for(standin.port());
  blank.username = "blank";
  auto blank_driver = build_driver(blank, mongo_test::short_limits());
  ASSERT_TRUE(blank_driver);
  auto blank_ping = (*blank_driver)->test_connection();
  ASSERT_FALSE(blank_ping);
  EXPECT_THAT(blank_ping.error().message(),
              StartsWith("Connection failed: MongoDB ping failed: could not calculate UTF-16 length of password"));

  core::ConnectionInfo wrong = info_for(standin.port());
  wrong.username = "ann";
  wrong.password = core::SecretString("wrong");
  auto driver = build_driver(wrong, mongo_test::short_limits());
  ASSERT_TRUE(driver);
  auto ping = (*driver)->test_connection();
  ASSERT_FALSE(ping);
  EXPECT_THAT(ping.error().message(), StartsWith("Connection failed: MongoDB ping failed: "));
  EXPECT_THAT(ping.error().message(), HasSubstr("Authentication failed"));
}

TEST(MongoConnect, TheMechanismFollowsTheCredentialsTheServerHolds) {
  struct Case {
    std::vector<std::string> held;
    const char* chosen;
  };
  for (const Case& c :
       {Case{{"SCRAM-SHA-1"}, "SCRAM-SHA-1"}, Case{{"SCRAM-SHA-256"}, "SCRAM-SHA-256"}, Case{{}, "SCRAM-SHA-256"}}) {
    const StandIn standin({.users = {"ann:s3cret"}, .tls = false, .mechanisms = c.held});
    core::ConnectionInfo info = info_for(standin.port(), "sales");
    info.username = "ann";
    info.password = core::SecretString("s3cret");
    auto driver = build_driver(info, mongo_test::short_limits());
    ASSERT_TRUE(driver);
    auto listed = (*driver)->list_schemas();
    ASSERT_TRUE(listed) << c.chosen << ": " << listed.error().message();
    const auto starts = standin.requests_named("saslStart");
    ASSERT_FALSE(starts.empty()) << c.chosen;
    for (const auto& start : starts) EXPECT_EQ(start["body"]["mechanism"], c.chosen);
  }
}

class MongoTls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    standin_ = new StandIn({.users = {}, .tls = true});
    other_ = new StandIn({.users = {}, .tls = true});
  }
  static void TearDownTestSuite() {
    delete standin_;
    delete other_;
  }

  core::ConnectionInfo tls_info(core::SslMode mode, std::optional<std::string> ca, std::optional<bool> allow = {}) {
    core::ConnectionInfo info = info_for(mode == core::SslMode::require ? standin_->tls_port() : standin_->port());
    info.ssl_mode = mode;
    core::MongoDbAdvancedOptions options;
    options.tls_ca_cert = std::move(ca);
    options.allow_invalid_certificates = allow;
    info.advanced_options = core::AdvancedOptions(options);
    return info;
  }

  static bool staged_files_left(const std::filesystem::path& dir) {
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (entry.path().filename().string().starts_with("zevrindb-mongodb-ca-")) return true;
    }
    return false;
  }

  testing::TempDir tmp_;
  testing::ScopedEnv tmpdir_{"TMPDIR", tmp_.path().string()};
  static inline StandIn* standin_ = nullptr;
  static inline StandIn* other_ = nullptr;
};

TEST_F(MongoTls, RequireWithThePastedCaPingsAndLeavesNoFile) {
  {
    auto driver = create(tls_info(core::SslMode::require, standin_->ca_pem()));
    ASSERT_TRUE(driver) << driver.error().message();
    // libmongoc reads the CA at its first TLS handshake, so the file lives with the pool.
    EXPECT_TRUE(staged_files_left(tmp_.path()));
    auto ping = (*driver)->test_connection();
    EXPECT_TRUE(ping) << ping.error().message();
  }
  EXPECT_FALSE(staged_files_left(tmp_.path()));
}

TEST_F(MongoTls, TheCaIsReadAtTheHandshakeSoItMustOutliveCreate) {
  auto driver = build_driver(tls_info(core::SslMode::require, standin_->ca_pem()), mongo_test::short_limits());
  ASSERT_TRUE(driver) << driver.error().message();
  for (const auto& entry : std::filesystem::directory_iterator(tmp_.path())) std::filesystem::remove_all(entry);
  auto ping = (*driver)->test_connection();
  ASSERT_FALSE(ping) << "libmongoc read the CA while the pool was built: it could be removed at once";
  EXPECT_THAT(ping.error().message(), StartsWith("Connection failed: MongoDB ping failed: "));
}

TEST_F(MongoTls, AnotherCaFailsThePing) {
  auto driver = build_driver(tls_info(core::SslMode::require, other_->ca_pem()), mongo_test::short_limits());
  ASSERT_TRUE(driver) << driver.error().message();
  auto ping = (*driver)->test_connection();
  ASSERT_FALSE(ping);
  EXPECT_THAT(ping.error().message(), StartsWith("Connection failed: MongoDB ping failed: "));
  driver->reset();
  EXPECT_FALSE(staged_files_left(tmp_.path()));
}

TEST_F(MongoTls, BadCaTextsAreRefusedAtCreateWithoutAFile) {
  const std::string cert = standin_->ca_pem();
  struct Case {
    std::string pem;
    std::string message;
  };
  const std::vector<Case> cases = {
      {cert + "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n",
       "Connection failed: MongoDB TLS CA field contains a private key; paste only the CA certificate (public "
       "material)"},
      {"just text", "Connection failed: MongoDB TLS CA certificate is not valid PEM (missing BEGIN CERTIFICATE block)"},
      {"-----BEGIN CERTIFICATE-----\nnot base64 at all!\n-----END CERTIFICATE-----\n",
       "Connection failed: MongoDB TLS configuration invalid: "},
  };
  for (const Case& c : cases) {
    auto driver = create(tls_info(core::SslMode::require, c.pem));
    ASSERT_FALSE(driver) << c.pem;
    EXPECT_THAT(driver.error().message(), StartsWith(c.message));
    EXPECT_FALSE(staged_files_left(tmp_.path()));
  }
}

TEST_F(MongoTls, AllowingInvalidCertificatesWarnsOncePerCreate) {
  core::logging::LogCapture capture;
  for (int i = 0; i < 2; ++i) {
    auto driver = create(tls_info(core::SslMode::require, std::nullopt, true));
    ASSERT_TRUE(driver) << driver.error().message();
    // The front's certificate is not trusted by the system, yet the ping passes.
    EXPECT_TRUE((*driver)->test_connection());
  }
  const auto warnings = capture.events("zevrindb_driver_mongodb::factory");
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].message,
            "MongoDB TLS certificate verification disabled (allow_invalid_certificates) \u2014 testing only, never "
            "use in production");
}

TEST_F(MongoTls, PreferAndDisableConnectInPlainAndIgnoreTheCa) {
  core::logging::LogCapture capture;
  for (const core::SslMode mode : {core::SslMode::prefer, core::SslMode::disable}) {
    auto driver = create(tls_info(mode, "not a certificate -----BEGIN PRIVATE KEY-----", true));
    ASSERT_TRUE(driver) << driver.error().message();
    EXPECT_TRUE((*driver)->test_connection());
  }
  EXPECT_TRUE(capture.events("zevrindb_driver_mongodb::factory").empty());
  EXPECT_FALSE(staged_files_left(tmp_.path()));
}

TEST(MongoDriver, PingsAdminAndReadsTheVersion) {
  const StandIn standin;
  auto driver = mongo_test::open_driver(info_for(standin.port(), "sales"));
  ASSERT_TRUE(driver->test_connection());
  const auto pings = standin.requests_named("ping");
  ASSERT_EQ(pings.size(), 1u);
  EXPECT_EQ(pings[0]["db"], "admin");
  EXPECT_EQ(driver->server_version(), "MongoDB 6.0.0-standin");
  EXPECT_EQ(standin.requests_named("buildInfo").at(0)["db"], "admin");

  standin.fail("buildInfo", 13, "not authorized on admin to execute command");
  EXPECT_EQ(driver->server_version(), std::nullopt);

  EXPECT_TRUE(driver->disconnect());
  auto session = driver->open_session();
  ASSERT_TRUE(session);
  EXPECT_TRUE((*session)->is_alive());
  EXPECT_EQ((*session)->cancel_handle(), nullptr);
  EXPECT_EQ(driver->default_schema(), "sales");
  EXPECT_EQ(driver->display_database(), "sales");
  EXPECT_EQ(driver->active_db(), "sales");
}

TEST(MongoDriver, LibmongocMessagesGoToTheLoggingFacadeAtDebugLevel) {
  init_mongoc();
  core::logging::LogCapture capture;
  mongoc_log(MONGOC_LOG_LEVEL_WARNING, "cluster", "Failed to connect to target host");
  const auto events = capture.events("zevrindb_driver_mongodb::libmongoc");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, core::logging::Level::Debug);
  EXPECT_EQ(events[0].message, "Failed to connect to target host");
  EXPECT_EQ(events[0].field("domain"), "cluster");
}

TEST(MongoDriver, AnEmptyDatabaseIsAdmin) {
  auto driver = mongo_test::open_driver(info_for(1));
  EXPECT_EQ(driver->default_schema(), "admin");
  EXPECT_EQ(driver->active_db(), "admin");
}

TEST(MongoDriver, AnUnreachableServerFailsThePing) {
  // Port 1 on loopback refuses connections.
  auto driver = build_driver(info_for(1), mongo_test::short_limits());
  ASSERT_TRUE(driver) << "creating never contacts the server";
  auto ping = (*driver)->test_connection();
  ASSERT_FALSE(ping);
  EXPECT_THAT(ping.error().message(), StartsWith("Connection failed: MongoDB ping failed: "));
  EXPECT_TRUE((*driver)->disconnect());
}

TEST(MongoDriver, ASilentServerFailsThePingAtTheSocketLimit) {
  const StandIn standin;
  standin.fail_mode("ping", "silence");
  auto driver = build_driver(info_for(standin.port()), mongo_test::short_limits());
  ASSERT_TRUE(driver);
  auto ping = (*driver)->test_connection();
  ASSERT_FALSE(ping);
  EXPECT_THAT(ping.error().message(), StartsWith("Connection failed: MongoDB ping failed: "));
}

}  // namespace
}  // namespace zevrindb::driver_mongodb
