// The driver's pool against a scripted peer: its bound, its idle client,
// validation, reuse order, expiry, its end, and refused background sign-ins.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "mssql_test_support.hpp"
#include "zevrindb/core/call_deadline.hpp"
#include "zevrindb/driver_mssql/cluster_connect.hpp"
#include "zevrindb/driver_mssql/factory.hpp"

namespace zevrindb::driver_mssql {
namespace {

using core::logging::LogCapture;
using tds_test::Peer;
using namespace std::chrono_literals;

// Throws on a failed build, so the test stops with the driver's own message and does not go on to
// use a driver that does not exist.
std::unique_ptr<MssqlDriver> pooled_driver(const core::ConnectionInfo& info,
                                           const PoolSettings& settings = mssql_test::fast_pool()) {
  auto driver = build(info, mssql_test::fast_timing(), settings);
  if (!driver) throw std::runtime_error(driver.error().message());
  return std::move(*driver);
}

// The peer's number of the connection a client runs on.
int spid(ClientLease& lease) {
  // Reads the answer to its end, which leaves the client ready for its next request; a failure at
  // either step throws, since a made-up number could satisfy the inequality checks of the callers.
  auto stream = lease->simple_query("select @@spid");
  if (!stream) throw std::runtime_error(stream.error().display());
  auto results = stream->into_results();
  if (!results) throw std::runtime_error(results.error().display());
  return results->result_sets.at(0).rows.at(0).get_i32(0).value().value();
}

// The lease lives only inside this function, so the client is back in the pool when the number is
// returned, and repeated calls may see the same client again.
int spid_of_next(const MssqlDriver& driver) {
  auto lease = driver.get_conn();
  if (!lease) throw std::runtime_error(lease.error().message());
  return spid(*lease);
}

// Collects the error field of every event the driver's log target has captured. It also checks
// each event's level and message, so an unrelated event under that target fails the calling test.
// An event without the field gives an empty string, so the size still equals the number of events.
std::vector<std::string> pool_errors(const LogCapture& capture) {
  std::vector<std::string> out;
  for (const auto& e : capture.events("zevrindb_driver_mssql::driver")) {
    EXPECT_EQ(e.level, core::logging::Level::Warn);
    EXPECT_EQ(e.message, "MSSQL pool connection error");
    out.push_back(e.field("error").value_or(""));
  }
  return out;
}

// The peer is declared first because the trust object points at it; members are built in this
// order and destroyed in reverse.
class MssqlPoolTest : public ::testing::Test {
 protected:
  Peer peer;
  mssql_test::TrustPeers trust{{&peer}};
};

// The 20 passed to sql_info is the time-out in seconds, not a number of clients. Twenty threads
// holding a client for 50 ms each, with at most five clients, need at least four rounds, or
// roughly 200 ms, which fits well within it.
TEST_F(MssqlPoolTest, TwentyConcurrentCheckOutsNeverOpenMoreThanFive) {
  auto driver = pooled_driver(mssql_test::sql_info(peer, "sales", 20));
  // Has to come before the reset: a pre-flight connection that was still open would otherwise
  // count towards the maximum measured below.
  ASSERT_TRUE(mssql_test::eventually([&] { return peer.count("open") == 1; })) << "the pre-flight's client is closed";
  ASSERT_EQ(peer.control("RESET_MAX"), "OK");
  std::atomic<int> served{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 20; ++i) {
    threads.emplace_back([&] {
      auto lease = driver->get_conn();
      // A failed check-out just leaves the thread, and the count of served threads then falls
      // short of 20.
      if (!lease) return;
      spid(*lease);
      std::this_thread::sleep_for(50ms);  // holds the client so that the check-outs overlap; not a wait
      ++served;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(served, 20);
  EXPECT_LE(peer.count("max_open"), 5);
  // Shows that the check-outs did overlap. Without it, a run that used one client for everything
  // would meet the upper bound without testing it.
  EXPECT_GE(peer.count("max_open"), 2);
}

TEST_F(MssqlPoolTest, OneClientIsKeptIdleAndAClosedOneIsReplaced) {
  auto driver = pooled_driver(mssql_test::sql_info(peer));
  ASSERT_TRUE(mssql_test::eventually([&] { return peer.count("open") == 1; }));
  {
    // Taking the only idle client makes the pool open another in the background, so the peer's
    // count goes from one to two while this lease is held.
    auto held = driver->get_conn();
    ASSERT_TRUE(held);
    EXPECT_TRUE(mssql_test::eventually([&] { return peer.count("open") == 2; })) << "a second client waits idle";
  }
  const int before = spid_of_next(*driver);
  ASSERT_THAT(peer.control("CLOSE_ALL"), ::testing::StartsWith("OK closed="));
  // Starts after the connections are closed, so what it records belongs to the check-out that
  // finds them dead.
  LogCapture capture;
  const int after = spid_of_next(*driver);
  EXPECT_NE(after, before);
  EXPECT_FALSE(pool_errors(capture).empty()) << "the dead client's validation failure reaches the sink";
  EXPECT_TRUE(mssql_test::eventually([&] { return peer.count("open") >= 1; }));
}

TEST_F(MssqlPoolTest, AClientLeftUnusableByAnInterruptedRequestIsDroppedAtItsNextCheckOut) {
  auto driver = pooled_driver(mssql_test::sql_info(peer));
  int broken = 0;
  {
    auto lease = driver->get_conn();
    ASSERT_TRUE(lease);
    // The number has to be read before the request is cut short, because afterwards this client
    // can no longer answer.
    broken = spid(*lease);
    tds::RequestOptions options;
    options.deadline = std::chrono::steady_clock::now() + 200ms;
    auto stream = (*lease)->simple_query("select slow", options);
    ASSERT_TRUE(stream);
    EXPECT_FALSE(stream->into_results());  // the peer holds back the second half
  }
  LogCapture capture;
  // Several check-outs are made because one alone might be served by another idle client and would
  // not show that the broken one is gone.
  for (int i = 0; i < 3; ++i) EXPECT_NE(spid_of_next(*driver), broken);
  // Exactly one event is expected: the client is reported when it is dropped and does not come up
  // again in the later check-outs.
  EXPECT_THAT(pool_errors(capture), ::testing::ElementsAre(::testing::HasSubstr("can no longer be used")));
}

// The peer answers "select slow" by half and then holds back the rest, as a
// server that stopped would: the call deadline ends the wait, on the pool and
// on a pinned session alike, and no client left in the middle of that answer
// is lent again.
TEST_F(MssqlPoolTest, TheCallDeadlineEndsAWaitForAnAnswerThatStopped) {
  auto driver = pooled_driver(mssql_test::sql_info(peer));
  // A session keeps a client of its own, so the two cases below cut two different connections.
  auto session = driver->open_session();
  ASSERT_TRUE(session) << session.error().message();
  struct Case {
    const char* what;
    std::function<core::DbResult<core::ExecutionResult>()> call;
  };
  const Case cases[] = {
      {"on the pool", [&] { return driver->execute_with_limits("select slow", 100, std::nullopt); }},
      {"on a pinned session", [&] { return (*session)->execute_with_limits("select slow", 100, std::nullopt); }},
  };
  for (const Case& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    core::DbResult<core::ExecutionResult> outcome;
    {
      // The inner block limits the deadline to the call itself; the checks and check-outs that
      // follow must not run under a deadline that has already passed.
      const core::CallDeadline::Scope bounded(started + 300ms);
      outcome = c.call();
    }
    EXPECT_FALSE(outcome) << c.what;
    // The peer's pause is 30 s.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << c.what;
  }
  EXPECT_FALSE((*session)->is_alive()) << "the session whose answer was cut is given up";
  // The peer's request log tells which connections were cut, since a failed call does not reveal
  // the client it ran on. Two entries are expected, one from the pool and one from the session.
  std::vector<int> cut;
  for (const auto& request : mssql_test::requests(peer)) {
    if (request.sql == "select slow") cut.push_back(request.id);
  }
  ASSERT_EQ(cut.size(), 2u);
  for (int i = 0; i < 3; ++i) EXPECT_THAT(cut, ::testing::Not(::testing::Contains(spid_of_next(*driver))));
}

// Two clients are held at once so that the pool must open two, then given back in a known order. A
// pool that lent the most recently returned client would answer with the second number here.
TEST_F(MssqlPoolTest, TheClientIdleLongestIsLentFirst) {
  PoolSettings settings = mssql_test::fast_pool();
  settings.min_idle_clients = 0;  // no background client joins the idle ones
  auto driver = pooled_driver(mssql_test::sql_info(peer), settings);
  auto a = driver->get_conn();
  auto b = driver->get_conn();
  ASSERT_TRUE(a && b);
  const int first = spid(*a);
  const int second = spid(*b);
  // Overwriting the lease with an error destroys it and gives its client back. The order of these
  // two lines decides which client has been idle longest.
  a = std::unexpected(core::ZevrinDbError::connection("given back"));
  b = std::unexpected(core::ZevrinDbError::connection("given back"));
  EXPECT_EQ(spid_of_next(*driver), first);
  // Guards the check above, which would prove nothing if both leases had run on the same
  // connection.
  EXPECT_NE(first, second);
}

TEST_F(MssqlPoolTest, ShortLifetimeAndSweepRetireIdleClients) {
  PoolSettings settings = mssql_test::fast_pool();
  // With a sweep every 100 ms, an idle client should be retired soon after it turns 500 ms old, so
  // the test waits for the peer's CLOSED line before it asks for another client.
  settings.max_lifetime = 500ms;
  settings.sweep_interval = 100ms;
  auto driver = pooled_driver(mssql_test::sql_info(peer), settings);
  const int first = spid_of_next(*driver);
  // Retired in the background, with no check-out to notice it.
  EXPECT_NO_THROW(peer.line_starting(fmt::format("CLOSED id={}", first)));
  EXPECT_NE(spid_of_next(*driver), first);
}

TEST_F(MssqlPoolTest, DroppingTheDriverEndsThePoolAndItsThread) {
  // Taken before the driver is built, as the baseline that the count must return to once the
  // driver is gone.
  const std::size_t threads = mssql_test::thread_count();
  auto driver = pooled_driver(mssql_test::sql_info(peer));
  EXPECT_GT(mssql_test::thread_count(), threads);
  driver.reset();
  // A joined thread can still be listed for a moment: the kernel wakes the
  // joiner before it takes the thread's entry out of /proc.
  EXPECT_TRUE(mssql_test::eventually([&] { return mssql_test::thread_count() == threads; }))
      << mssql_test::thread_count() << " threads, " << threads << " before the driver";
  EXPECT_TRUE(mssql_test::eventually([&] { return peer.count("open") == 0; }));
}

// Both cases break the idle client and refuse every new sign-in, then compare how the check-out
// gives up: a token refusal is reported as such, whereas password refusals are repeated until the
// 3 s run out and the time-out is reported.
TEST(MssqlPoolRefusals, ARefusedTokenIsNotRetriedWhileAChangedPasswordIsRetriedUntilTheTimeOut) {
  struct Case {
    const char* name;
    bool token;
    const char* refuse;
    const char* message;
    const char* logged;
  };
  const Case cases[] = {
      {"token", true, "REFUSE_TOKEN",
       "Connection failed: Azure AD access token expired or invalid — reconnect with a fresh token",
       "Login failed for user 'token'."},
      {"password", false, "REFUSE_PASSWORDS",
       "Connection failed: Timed out after 3s waiting for a SQL Server connection from the pool",
       "Login failed for user 'sa'."},
  };
  for (const auto& c : cases) {
    Peer peer;
    mssql_test::TrustPeers trust({&peer});
    auto driver = pooled_driver(c.token ? mssql_test::token_info(peer, 3) : mssql_test::sql_info(peer, "sales", 3));
    // Sent only after the driver is built, since its first sign-ins have to succeed. Refusing
    // comes before closing, so no replacement client can slip in between the two commands.
    ASSERT_EQ(peer.control(c.refuse), "OK");
    ASSERT_THAT(peer.control("CLOSE_ALL"), ::testing::StartsWith("OK"));  // the idle client fails its validation
    const int refused_before = peer.count("refused");
    LogCapture capture;
    auto lease = driver->get_conn();
    ASSERT_FALSE(lease) << c.name;
    EXPECT_EQ(lease.error().message(), c.message) << c.name;
    // The condition on the token limits this check to the token case; for a password the flag may
    // have either value.
    EXPECT_FALSE(driver->pool().login_failed() && c.token) << "the failed check-out resets the flag";
    const int refusals = peer.count("refused") - refused_before;
    if (c.token) {
      EXPECT_GE(refusals, 1);
      EXPECT_LE(refusals, 2) << "one by the check-out, at most one by the background; none retried";
    } else {
      EXPECT_GE(refusals, 3) << "connects are retried within the time-out";
    }
    // Looks for one matching entry among several, because the closed client's failed validation
    // may be logged as well.
    EXPECT_THAT(pool_errors(capture), ::testing::Contains(::testing::HasSubstr(c.logged))) << c.name;
  }
}

// The config allows 30 s, while the connect gets a deadline 300 ms away. The error must be an I/O
// time-out from the client itself, which shows that the nearer limit reached the sign-in.
TEST(MssqlConnectionManager, ASilentServerCannotHoldAPoolConnectPastItsDeadline) {
  Peer silent({"--mode", "silent"});
  const ConnectionManager manager(
      cluster_connect::build_single_host_config(mssql_test::sql_info(silent, "sales", 30), "127.0.0.1", silent.port()));
  auto client = manager.connect(zevrindb::pool::Clock::now() + 300ms);
  ASSERT_FALSE(client);
  ASSERT_TRUE(client.error().tds_error()) << client.error().text();
  EXPECT_EQ(client.error().tds_error()->io_kind(), tds::IoKind::TimedOut);
}

TEST(MssqlDriverTable, ConstantAnswers) {
  Peer peer;
  mssql_test::TrustPeers trust({&peer});
  auto driver = pooled_driver(mssql_test::sql_info(peer));
  EXPECT_EQ(driver->database_type(), core::DatabaseType::Mssql);
  EXPECT_EQ(driver->default_schema(), "dbo");
  // Only the closing bracket is doubled, as it alone would end the quoted name; the opening one
  // stays as it is.
  EXPECT_EQ(driver->quote_identifier("a]b[c"), "[a]]b[c]");
  EXPECT_EQ(driver->quote_identifier(""), "[]");
  // Called twice and followed by a connection test, to show that disconnect can be repeated and
  // leaves the pool working.
  EXPECT_TRUE(driver->disconnect());
  EXPECT_TRUE(driver->disconnect());
  EXPECT_TRUE(driver->test_connection());
  const auto metadata = driver->database_metadata();
  EXPECT_EQ(metadata.database_type, "mssql");
  EXPECT_EQ(metadata.type_definitions.size(), 28u);
  EXPECT_EQ(metadata.operators.size(), 13u);
}

}  // namespace
}  // namespace zevrindb::driver_mssql
