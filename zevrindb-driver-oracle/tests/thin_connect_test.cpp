// Thin connections against the scripted Oracle peer: schema, TLS, proxy
// sign-in, time-outs and refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include <fmt/format.h>

#include "oracle_test_support.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/driver_oracle/factory.hpp"
#include "zevrindb/driver_oracle/thin.hpp"

namespace zevrindb::driver_oracle {
namespace {

using testing::peer_info;
using tidewire::testing::json;
using tidewire::testing::OraclePeer;
using tidewire::testing::PeerOptions;
using tidewire::testing::ScopedRoots;
using tidewire::testing::serving;

// Both kinds of TLS failure below, an unknown root and a peer without TLS, must surface as this
// one text. The detail stays out of the message, which only names the variable that shows it.
constexpr const char* kSanitized =
    "Connection failed: Oracle thin client: connection error (set ZEVRINDB_RAW_ERRORS=1 for details)";

core::ConnectionInfo with_oracle(core::ConnectionInfo info, core::OracleAdvancedOptions options) {
  info.advanced_options = core::AdvancedOptions(std::move(options));
  return info;
}

core::OracleAdvancedOptions thin_options() {
  core::OracleAdvancedOptions options;
  options.driver_mode = core::OracleDriverMode::Thin;
  return options;
}

// The answers list stays empty because the TLS test looks at the handshake and the connect event,
// not at statements or the schema.
PeerOptions tls_serving(const std::string& certificate) {
  PeerOptions o = serving(json::array());
  o.tls = certificate;
  return o;
}

TEST(OracleThinConnectTest, DefaultSchemaIsTheSessionUserOrTheUpperCasedName) {
  struct Case {
    const char* name;
    json rows;
    const char* username;
    const char* schema;
  };
  // The server's answer wins over the typed name: "scott" signs in but APP_OWNER becomes the
  // schema. Without a usable answer, whether no row or a null, the user name is upper-cased by the
  // full Unicode rules, so the single letter "ß" grows to "SS" and "straße" becomes STRASSE.
  const Case cases[] = {
      {"session user answered", json::array({json::array({"APP_OWNER"})}), "scott", "APP_OWNER"},
      {"no row", json::array(), "stra\u00dfe", "STRASSE"},
      {"a null value", json::array({json::array({nullptr})}), "scott", "SCOTT"},
  };
  const OracleDriverFactory factory;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The answer is keyed by the driver's own constant, so a change to the query's text reaches
    // the script without an edit here.
    const json answer = {{"sql", std::string(kSessionUserQuery)},
                         {"columns", json::array({{{"name", "USER"}, {"type", 1}, {"size", 128}, {"csfrm", 1}}})},
                         {"rows", c.rows}};
    OraclePeer peer(serving(json::array({answer})));
    core::ConnectionInfo info = with_oracle(peer_info(peer), thin_options());
    info.username = c.username;
    info.hosts = std::vector<core::HostEntry>{{"unreachable.invalid", 1}};  // thin mode reads `host` only
    auto driver = factory.create(info);
    ASSERT_TRUE(driver) << driver.error().message();
    EXPECT_EQ((*driver)->default_schema(), c.schema);
    EXPECT_EQ((*driver)->database_type(), core::DatabaseType::Oracle);
    EXPECT_EQ((*driver)->driver_variant(), "thin");
    EXPECT_FALSE((*driver)->supports_session_pinning());
    const json logon = peer.event("auth2");
    EXPECT_FALSE(logon["proxy"].get<bool>());
    EXPECT_EQ(peer.event("call")["sql"], kSessionUserQuery);
    // The saved connection info is not on the base interface, so the test casts down. The
    // comparison with `info` covers the unreachable host list too: thin mode ignores that list but
    // must keep it as given.
    const auto* thin = dynamic_cast<const OracleThinDriver*>(driver->get());
    ASSERT_NE(thin, nullptr);
    ASSERT_TRUE(thin->connect_info());
    EXPECT_EQ(*thin->connect_info(), info);
  }
}

TEST(OracleThinConnectTest, TlsTrustsOnlyTheSystemRootsAndNeverFallsBackToPlain) {
  const OracleDriverFactory factory;
  // Both modes get the same treatment: for Oracle, "prefer" is as strict as "require" about the
  // certificate.
  for (const core::SslMode mode : {core::SslMode::require, core::SslMode::prefer}) {
    SCOPED_TRACE(core::wire_form(mode));
    OraclePeer peer(tls_serving("server"));
    core::ConnectionInfo info = with_oracle(peer_info(peer), thin_options());
    info.ssl_mode = mode;
    {
      // The test CA standing in for the system roots: the same connect succeeds.
      ScopedRoots roots(peer.cert("ca.pem"));
      auto trusted = factory.create(info);
      ASSERT_TRUE(trusted) << trusted.error().message();
      // rfind with position 0 matches only at the start, so this is a prefix test that accepts
      // every TLS 1.x version.
      EXPECT_EQ(peer.event("tls")["version"].get<std::string>().rfind("TLSv1.", 0), 0U);
      EXPECT_EQ(peer.event("connect")["protocol"], "TCPS");
    }
    // The scoped roots are gone by now while peer and info are unchanged, so the refusal can come
    // only from the missing CA.
    auto refused = factory.create(info);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), kSanitized);
  }

  // A peer that speaks no TLS: "prefer" fails with one connection, no plain retry.
  OraclePeer plain(PeerOptions(json::array({{{"op", "write"}, {"hex", "0008000004000000"}}, {{"op", "close"}}})));
  core::ConnectionInfo info = with_oracle(peer_info(plain), thin_options());
  info.ssl_mode = core::SslMode::prefer;
  auto failed = factory.create(info);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), kSanitized);
  EXPECT_EQ(plain.event("accepted")["conn"], 1);
  tidewire::Config probe = plain.config();
  (void)tidewire::Connection::connect_with_config(probe);
  EXPECT_EQ(plain.event("accepted")["conn"], 2);  // the next connection is ours
}

TEST(OracleThinConnectTest, ProxySignInSendsNoPassword) {
  // The capture must start before the driver is created, or the events logged during sign-in would
  // be missed by the password scan at the end.
  core::logging::LogCapture capture;
  OraclePeer peer(serving(json::array()));
  core::OracleAdvancedOptions options;
  options.use_proxy_auth = true;
  options.driver_mode = core::OracleDriverMode::Thick;  // proxy sign-in is thin only
  auto driver = OracleDriverFactory().create(with_oracle(peer_info(peer), options));
  ASSERT_TRUE(driver) << driver.error().message();
  EXPECT_EQ(peer.event("connect")["protocol"], "TCP");
  const json logon = peer.event("auth2");
  EXPECT_TRUE(logon["proxy"].get<bool>());
  // The peer reports what arrived on the wire: a null password means that no password field was
  // sent, and the search of the whole dump covers the other logon fields as well.
  EXPECT_TRUE(logon["password"].is_null());
  EXPECT_EQ(logon.dump().find("tiger"), std::string::npos);
  for (const auto& e : capture.events()) {
    for (const auto& f : e.fields) EXPECT_EQ(f.value.find("tiger"), std::string::npos) << e.message;
  }
}

TEST(OracleThinConnectTest, SilentServerTimesOutAndClosesTheSocket) {
  // The script ends after the connect step, so the peer never answers and only the driver's own
  // deadline can end the wait.
  OraclePeer peer(PeerOptions(json::array({{{"op", "connect"}}})));
  core::OracleAdvancedOptions options = thin_options();
  options.connect_timeout_secs = 2;
  const auto started = std::chrono::steady_clock::now();
  auto driver = OracleDriverFactory().create(with_oracle(peer_info(peer), options));
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(driver);
  // The error must be the typed ConnectTimeout, so that callers can read host, port and seconds as
  // fields instead of parsing the message.
  const auto* timeout = driver.error().get_if<core::errors::ConnectTimeout>();
  ASSERT_NE(timeout, nullptr) << driver.error().message();
  EXPECT_EQ(timeout->host, "127.0.0.1");
  EXPECT_EQ(timeout->port, peer.port());
  EXPECT_EQ(timeout->timeout_secs, 2U);
  EXPECT_EQ(driver.error().message(), fmt::format("Connection to 127.0.0.1:{} timed out after 2s", peer.port()));
  // The limit is 2 s; the bound of 1900 ms leaves 100 ms for clock and timer rounding. There is no
  // upper bound, so a slow machine does not fail the test.
  EXPECT_GE(waited, std::chrono::milliseconds(1900));  // the deadline cannot fire early
  peer.event("closed");
}

TEST(OracleThinConnectTest, RefusedLogonsAndFailedSchemaQueries) {
  struct Case {
    const char* name;
    json answers;
    json session;
    std::string message;
  };
  // The first two cases fail during logon, the third after it. The count 4000000000 still fits in
  // 32 unsigned bits but lies far above the limit of 1000000, so it must be refused by the limit,
  // not by a parse error. In the third case an error from the schema query fails the whole
  // connect; the fallback to the upper-cased name is for an empty or null answer only.
  const Case cases[] = {
      {"absurd PBKDF2 count",
       json::array(),
       {{"verifier", 18453}, {"vgen_count_text", "4000000000"}},
       "Connection failed: Oracle authentication failed: AUTH_PBKDF2_VGEN_COUNT 4000000000 exceeds the limit of "
       "1000000"},
      {"wrong password",
       json::array(),
       {{"password", "other"}},
       "Connection failed: Oracle authentication failed: invalid credentials"},
      {"session-user query refused",
       json::array({{{"sql", std::string(kSessionUserQuery)},
                     {"error", {{"code", 942}, {"message", "table or view does not exist"}}}}}),
       json::object(), "Query failed: ORA-00942: table or view does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The session object changes the server's side only: with "password" set to "other", the peer
    // expects something else than the driver sends.
    OraclePeer peer(serving(c.answers, json::object(), c.session));
    auto driver = OracleDriverFactory().create(with_oracle(peer_info(peer), thin_options()));
    ASSERT_FALSE(driver);
    EXPECT_EQ(driver.error().message(), c.message);
    peer.event("closed");  // no failure leaves the socket open
  }
}

}  // namespace
}  // namespace zevrindb::driver_oracle
