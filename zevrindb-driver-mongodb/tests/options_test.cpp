// The URI the client pool is built from: servers, credential, TLS, limits.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zevrindb/driver_mongodb/options.hpp"

namespace zevrindb::driver_mongodb {
namespace {

using core::ConnectionInfo;
using core::HostEntry;

ConnectionInfo base() {
  ConnectionInfo info;
  info.database_type = core::DatabaseType::MongoDb;
  info.host = "ignored.example";
  info.ssl_mode = core::SslMode::disable;
  return info;
}

std::vector<std::string> servers(const mongoc_uri_t* uri) {
  std::vector<std::string> out;
  for (const mongoc_host_list_t* host = mongoc_uri_get_hosts(uri); host != nullptr; host = host->next) {
    out.push_back(host->host_and_port);
  }
  return out;
}

TEST(MongoUri, ServersComeFromTheHostListOrTheHostText) {
  struct Case {
    const char* name;
    std::string host;
    std::optional<std::uint16_t> port;
    std::optional<std::vector<HostEntry>> hosts;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"list alone, entry ports kept",
       "ignored.example",
       1000,
       std::vector<HostEntry>{{"a.example", 2000}, {"b.example", std::nullopt}},
       {"a.example:2000", "b.example:1000"}},
      {"list entry without any port",
       "ignored.example",
       std::nullopt,
       std::vector<HostEntry>{{"a.example", std::nullopt}},
       {"a.example:27017"}},
      {"empty list falls back to host and port", "solo.example", 3000, std::vector<HostEntry>{}, {"solo.example:3000"}},
      {"no list, default port", "solo.example", std::nullopt, std::nullopt, {"solo.example:27017"}},
      {"host text with two servers",
       "127.0.0.1:27018,127.0.0.1:27019",
       std::nullopt,
       std::nullopt,
       {"127.0.0.1:27018", "127.0.0.1:27019"}},
  };
  for (const Case& c : cases) {
    ConnectionInfo info = base();
    info.host = c.host;
    info.port = c.port;
    info.hosts = c.hosts;
    auto uri = build_uri(info, ClientLimits{}, std::nullopt);
    ASSERT_TRUE(uri) << c.name << ": " << uri.error().message();
    EXPECT_EQ(servers(uri->get()), c.expected) << c.name;
  }
}

TEST(MongoUri, HostTextsWithUriSyntaxAreRefused) {
  for (const std::string host : {"h/?tlsAllowInvalidCertificates=true", "a,b/?x=1", "user@h", "h%2F", "h h"}) {
    ConnectionInfo info = base();
    info.host = host;
    if (host == "a,b/?x=1") {
      auto uri = build_uri(info, ClientLimits{}, std::nullopt);
      ASSERT_FALSE(uri);
      EXPECT_EQ(uri.error().message(), "Connection failed: invalid characters in host 'b/?x=1'");
      continue;
    }
    auto uri = build_uri(info, ClientLimits{}, std::nullopt);
    ASSERT_FALSE(uri) << host;
    EXPECT_EQ(uri.error().message(), "Connection failed: invalid characters in host '" + host + "'");
  }
  ConnectionInfo listed = base();
  listed.hosts = std::vector<HostEntry>{{"ok.example", 1}, {"bad/?tls=false", 2}};
  auto uri = build_uri(listed, ClientLimits{}, std::nullopt);
  ASSERT_FALSE(uri);
  EXPECT_EQ(uri.error().message(), "Connection failed: invalid characters in host 'bad/?tls=false'");
}

TEST(MongoUri, CredentialOnlyWithAUserNameAndNeverADatabaseAsSource) {
  ConnectionInfo info = base();
  info.host = "h";
  info.database = "sales";
  info.username = "ann,@/?";
  info.password = core::SecretString("p@ss:/?w");
  auto uri = build_uri(info, ClientLimits{}, std::nullopt);
  ASSERT_TRUE(uri);
  EXPECT_STREQ(mongoc_uri_get_username(uri->get()), "ann,@/?");
  EXPECT_STREQ(mongoc_uri_get_password(uri->get()), "p@ss:/?w");
  EXPECT_EQ(mongoc_uri_get_database(uri->get()), nullptr);
  EXPECT_STREQ(mongoc_uri_get_auth_source(uri->get()), "admin");

  info.password = core::SecretString("");
  uri = build_uri(info, ClientLimits{}, std::nullopt);
  ASSERT_TRUE(uri);
  EXPECT_STREQ(mongoc_uri_get_password(uri->get()), "");

  info.username.clear();
  info.password = core::SecretString("orphan");
  uri = build_uri(info, ClientLimits{}, std::nullopt);
  ASSERT_TRUE(uri);
  EXPECT_EQ(mongoc_uri_get_username(uri->get()), nullptr);
  EXPECT_EQ(mongoc_uri_get_password(uri->get()), nullptr);
}

TEST(MongoUri, TlsFollowsTheSslModeAndLimitsAreSet) {
  ConnectionInfo info = base();
  info.host = "h";
  core::MongoDbAdvancedOptions options;
  options.replica_set = "rs0";
  options.allow_invalid_certificates = true;
  info.advanced_options = core::AdvancedOptions(options);
  const std::filesystem::path ca = "/tmp/ca.pem";

  struct Case {
    core::SslMode mode;
    bool tls_set;
    bool tls;
  };
  for (const Case c : {Case{core::SslMode::disable, true, false}, Case{core::SslMode::prefer, false, false},
                       Case{core::SslMode::require, true, true}}) {
    info.ssl_mode = c.mode;
    auto uri = build_uri(info, ClientLimits{}, c.mode == core::SslMode::require ? std::optional(ca) : std::nullopt);
    ASSERT_TRUE(uri);
    const bson_t* opts = mongoc_uri_get_options(uri->get());
    EXPECT_EQ(bson_has_field(opts, MONGOC_URI_TLS), c.tls_set);
    EXPECT_EQ(mongoc_uri_get_tls(uri->get()), c.tls);
    EXPECT_EQ(mongoc_uri_get_option_as_bool(uri->get(), MONGOC_URI_TLSALLOWINVALIDCERTIFICATES, false), c.tls);
    EXPECT_STREQ(mongoc_uri_get_option_as_utf8(uri->get(), MONGOC_URI_TLSCAFILE, ""), c.tls ? "/tmp/ca.pem" : "");
    EXPECT_STREQ(mongoc_uri_get_replica_set(uri->get()), "rs0");
    EXPECT_EQ(mongoc_uri_get_option_as_int32(uri->get(), MONGOC_URI_CONNECTTIMEOUTMS, 0), 30000);
    EXPECT_EQ(mongoc_uri_get_option_as_int32(uri->get(), MONGOC_URI_SERVERSELECTIONTIMEOUTMS, 0), 30000);
    EXPECT_EQ(mongoc_uri_get_option_as_int32(uri->get(), MONGOC_URI_SOCKETTIMEOUTMS, 0), 3'660'000);
  }
}

}  // namespace
}  // namespace zevrindb::driver_mongodb
