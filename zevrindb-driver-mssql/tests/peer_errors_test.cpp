/*
 * Runs connects and queries against a scripted peer and checks what a low-level client error has
 * become once from_tds and the sanitizing functions have translated it. The first test feeds each
 * failed connect through classified() and compares the error's kind and its full text, or the
 * stable parts of it. The second breaks responses on live connections and checks whether the
 * error, and the one given by the following request, reads as a lost connection. Both walk a table
 * of cases; the first starts a new peer for each case, while the second shares one peer and opens
 * a new client for each case.
 */
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tds_peer_fixture.hpp"
#include "zevrindb/error_sanitize/connect_classify.hpp"
#include "zevrindb/error_sanitize/tds_sanitize.hpp"
#include "zevrindb/driver_mssql/from_tds.hpp"

namespace zevrindb::driver_mssql {
namespace {

using core::ErrorKind;
using tds_test::Peer;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Matcher;
using ::testing::StartsWith;

// Goes to the classifier alone; it is not set on the config here, so it does not bound how long a
// connect may take.
constexpr std::uint64_t kTimeoutSecs = 5;

// A failed sign-in as the driver will report it.
core::ZevrinDbError classified(const tds::Config& config) {
  // An unexpected sign-in has no error to read, so it is turned into an internal error whose text
  // no case expects, and the case then fails with a readable reason.
  auto client = tds::Client::connect(config);
  if (client) return core::ZevrinDbError::internal("signed in although the case expects a failure");
  return error_sanitize::classify_tds_connect(from_tds(client.error()), config.host, config.port, kTimeoutSecs,
                                              config.database);
}

TEST(PeerErrors, FailedSignInsReachTheUserAsTheirConnectVariants) {
  using Adjust = std::function<void(tds::Config&)>;
  using Expect = std::function<Matcher<std::string>(const std::string& endpoint, const Peer&)>;
  // Each case starts a peer with its flags, bends a working config, and compares the resulting
  // error. The expected text is a function because the ports it names are known only once the
  // case's peer exists.
  struct Case {
    const char* name;
    std::vector<std::string> peer_flags;
    Adjust adjust;  // applied to a valid encrypted SQL login
    ErrorKind kind;
    Expect message;
  };
  const Adjust unchanged = [](tds::Config&) {};
  // The returned lambda keeps its own copy of the text, since it is called long after this
  // parameter is gone.
  const auto exactly = [](std::string text) -> Expect {
    return [text](const std::string&, const Peer&) { return Matcher<std::string>(text); };
  };
  const Case cases[] = {
      {"wrong password",
       {},
       [](tds::Config& c) { c.auth = tds::SqlLogin{"sa", tds::Secret("nope")}; },
       ErrorKind::InvalidCredentials,
       exactly("Invalid username or password")},
      {"missing database",
       {},
       [](tds::Config& c) { c.database = "nodb"; },
       ErrorKind::DatabaseNotFound,
       exactly("Database 'nodb' does not exist")},
      {"azure database unavailable",
       {},
       [](tds::Config& c) { c.database = "sleepy"; },
       ErrorKind::AzureDatabaseUnavailable,
       exactly("Azure SQL database 'sleepy' is currently unavailable (Azure error 40613). It may be paused, "
               "restarting, or undergoing failover. Check the database status in Azure Portal, then retry.")},
      {"refused port",
       {},
       [](tds::Config& c) {
         c.host = "127.0.0.1";
         // The port number is copied before the lambda returns, and the local peer is destroyed on
         // return, so the later connect dials a port that was just released.
         Peer gone;
         c.port = gone.port();
       },  // nothing listens there once `gone` has stopped
       ErrorKind::HostUnreachable,
       [](const std::string& endpoint, const Peer&) {
         return Matcher<std::string>(
             fmt::format("Cannot reach {} \u2014 connection refused or network unreachable", endpoint));
       }},
      {"certificate for another host",
       {"--cert-host", "db.elsewhere.test"},
       unchanged,
       ErrorKind::TlsError,
       [](const std::string& endpoint, const Peer&) {
         // Only fixed parts are compared, because the reason between the parentheses comes from
         // the TLS library and may be worded differently from one version to another.
         return Matcher<std::string>(
             AllOf(StartsWith(fmt::format("TLS/SSL error: TLS handshake against {} failed (", endpoint)),
                   HasSubstr("certificate verify failed"), HasSubstr("SSL_CERT_FILE")));
       }},
      {"garbage after prelogin",
       {"--mode", "garbage-after-prelogin"},
       unchanged,
       ErrorKind::Connection,
       [](const std::string& endpoint, const Peer&) {
         return Matcher<std::string>(fmt::format(
             "Connection failed: {} sent a malformed SQL Server (TDS) response during the connection handshake "
             "\u2014 the endpoint may not be a SQL Server, or a proxy in the path is corrupting the protocol",
             endpoint));
       }},
      {"server that cannot encrypt",
       {"--encryption", "not-sup"},
       unchanged,
       ErrorKind::TlsError,
       [](const std::string& endpoint, const Peer&) {
         return Matcher<std::string>(fmt::format(
             "TLS/SSL error: {} does not support encrypted connections, but this connection requires encryption. "
             "Enable TLS on the SQL Server, or turn off encryption for this connection (credentials would then "
             "cross the network unencrypted).",
             endpoint));
       }},
      {"routing answer",
       {},
       [](tds::Config& c) { c.database = "routed"; },
       ErrorKind::Connection,
       [](const std::string&, const Peer& peer) {
         // The text names the address the peer routed to, not the one that was dialled, so the
         // endpoint is ignored and the port is taken from the peer.
         return Matcher<std::string>(fmt::format(
             "Connection failed: SQL Server requested redirect to 127.0.0.1:{} but the connection could not be "
             "established",
             peer.route_port));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Peer peer(c.peer_flags);
    // Declared after the peer it refers to, so it is destroyed first, and it has to stay alive
    // until the connect below has finished.
    tds_test::TrustPeerCa trust(peer);
    tds::Config config = tds_test::sql_config(peer);
    // Must run before the endpoint is formatted for the message check: a case that changes host or
    // port, such as the refused port, expects the changed values in its text.
    c.adjust(config);
    const core::ZevrinDbError error = classified(config);
    EXPECT_EQ(error.kind(), c.kind) << error.debug();
    EXPECT_THAT(error.message(), c.message(fmt::format("{}:{}", config.host, config.port), peer));
  }
}

// Separates two questions: whether the failure itself means a lost connection, and whether the
// client can still be used. The slow case answers them differently: its time-out is not reported
// as dead, yet the next request is refused with an error that is.
TEST(PeerErrors, BrokenResponsesMarkTheConnectionDead) {
  Peer peer;
  struct Case {
    const char* sql;
    std::optional<std::chrono::milliseconds> deadline;
    bool dead;     // the failure itself
    bool retired;  // the client refuses later requests, with a text that must read as dead
  };
  const Case cases[] = {
      {"select error16", std::nullopt, false, false},  // a statement error leaves the connection usable
      // A command time-out is not a lost connection, but its part-read response retires the client.
      {"select slow", std::chrono::milliseconds(300), false, true},
      {"select abrupt", std::nullopt, true, true},
      {"select nodone", std::nullopt, true, true},
      {"select fatal", std::nullopt, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    // Opened anew for each case, because most of the statements leave their client unusable for
    // the next one.
    auto client = tds::Client::connect(tds_test::plain_config(peer));
    ASSERT_TRUE(client) << client.error().display();
    tds::RequestOptions options;
    // Computed after the connect, so the 300 ms cover the request alone.
    if (c.deadline) options.deadline = std::chrono::steady_clock::now() + *c.deadline;
    auto stream = client->simple_query(c.sql, options);
    // A failure may show up when the request is sent or only while its answer is read; both are
    // folded into one result so that the checks below need not care which it was.
    auto failed = stream ? stream->into_results() : std::unexpected(stream.error());
    ASSERT_FALSE(failed);
    EXPECT_EQ(error_sanitize::is_dead_tds_connection(from_tds(failed.error())), c.dead) << failed.error().display();

    auto next = client->simple_query("select 1");
    // A client that still works ends the case here, as there is no second error to classify.
    ASSERT_EQ(!next, c.retired);
    if (next) continue;
    EXPECT_TRUE(error_sanitize::is_dead_tds_connection(from_tds(next.error()))) << next.error().display();
  }
}

}  // namespace
}  // namespace zevrindb::driver_mssql
