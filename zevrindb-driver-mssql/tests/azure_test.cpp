// Waiting out an Azure SQL database that answers 40613 while it wakes.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include <fmt/format.h>

#include "mssql_test_support.hpp"
#include "zevrindb/driver_mssql/cluster_connect.hpp"
#include "zevrindb/driver_mssql/factory.hpp"
#include "zevrindb/testing/manual_clock.hpp"
#include "zevrindb/testing/wait_until.hpp"

namespace zevrindb::driver_mssql {
namespace {

using core::ErrorKind;
using core::logging::LogCapture;
using tds_test::Peer;
using namespace std::chrono_literals;

std::vector<core::logging::CapturedEvent> retries(const LogCapture& capture) {
  return capture.events("zevrindb_driver_mssql::factory");
}

struct Preflight {
  core::DbResult<void> result;
  int pauses = 0;
};

// The pre-flight on a manual clock, moved over each 200 ms pause as soon as
// the pre-flight takes it: the window is spent by the pauses alone.
Preflight preflight(const Peer& peer, const std::string& database, std::uint32_t timeout_secs,
                    std::chrono::milliseconds window) {
  auto info = mssql_test::sql_info(peer, database, timeout_secs);
  const tds::Config config = cluster_connect::build_single_host_config(info, "localhost", peer.port());
  auto clock = std::make_shared<testing::ManualClock>();
  std::atomic<bool> ended{false};
  auto running = std::async(std::launch::async, [&] {
    auto result = preflight_connect_with_retry_timing(config, "localhost", peer.port(), database, timeout_secs, 200ms,
                                                      window, clock);
    ended = true;
    return result;
  });
  int pauses = 0;
  for (;;) {
    EXPECT_TRUE(testing::wait_until([&] { return ended || clock->sleepers() == 1; }, 60s));
    if (clock->sleepers() != 1) break;
    clock->advance(200ms);
    ++pauses;
  }
  return {running.get(), pauses};
}

TEST(MssqlAzureWake, ADatabaseThatWakesYieldsADriverAfterOneMessagePerRefusal) {
  Peer peer({"--unavailable-logins", "3"});
  mssql_test::TrustPeers trust({&peer});
  LogCapture capture;
  auto driver = build(mssql_test::sql_info(peer), mssql_test::fast_timing(), mssql_test::fast_pool());
  ASSERT_TRUE(driver) << driver.error().message();
  const auto messages = retries(capture);
  ASSERT_EQ(messages.size(), 3u);
  for (const auto& m : messages) {
    EXPECT_EQ(m.level, core::logging::Level::Info);
    EXPECT_EQ(m.message, "Azure SQL database unavailable (40613); retrying in 200ms");
    EXPECT_EQ(m.field("host"), "localhost");
    EXPECT_EQ(m.field("port"), std::to_string(peer.port()));
  }
  EXPECT_EQ(peer.count("logins"), 5);  // three refusals, the pre-flight, the pool's first client
}

TEST(MssqlAzureWake, ADatabaseThatNeverWakesEndsWithAzureDatabaseUnavailable) {
  Peer peer;
  mssql_test::TrustPeers trust({&peer});
  LogCapture capture;
  const auto [result, pauses] = preflight(peer, "sleepy", 1, 4s);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::AzureDatabaseUnavailable);
  EXPECT_EQ(result.error().message(),
            "Azure SQL database 'sleepy' is currently unavailable (Azure error 40613). It may be paused, restarting, "
            "or undergoing failover. Check the database status in Azure Portal, then retry.");
  // Pauses go on while one leaves a second of the window for another attempt.
  EXPECT_EQ(pauses, 15);
  EXPECT_EQ(retries(capture).size(), 15u);
  EXPECT_EQ(peer.count("logins"), 16);
}

TEST(MssqlAzureWake, TheWindowIsTheLargerOfTheWindowAndTheConnectTimeOut) {
  Peer peer;
  mssql_test::TrustPeers trust({&peer});
  {
    LogCapture capture;
    ASSERT_FALSE(preflight(peer, "sleepy", 1, 0ms).result);
    EXPECT_TRUE(retries(capture).empty()) << "one second leaves no room for a pause and another second";
  }
  LogCapture capture;
  const auto stretched = preflight(peer, "sleepy", 5, 0ms);
  ASSERT_FALSE(stretched.result);
  EXPECT_EQ(stretched.pauses, 20) << "T = 5 s stretches a zero window";
}

TEST(MssqlAzureWake, ALateAttemptThatTimesOutNamesTheConnectTimeOut) {
  // The second attempt gets what is left of the window, less than T, and meets silence.
  Peer peer({"--unavailable-logins", "1", "--silent-after-logins", "1"});
  mssql_test::TrustPeers trust({&peer});
  const auto [result, pauses] = preflight(peer, "sales", 4, 0ms);
  EXPECT_EQ(pauses, 1);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::ConnectTimeout);
  EXPECT_EQ(result.error().message(), fmt::format("Connection to localhost:{} timed out after 4s", peer.port()));
}

}  // namespace
}  // namespace zevrindb::driver_mssql
