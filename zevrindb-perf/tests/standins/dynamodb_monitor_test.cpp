// The DynamoDB monitor through the real driver against moto, behind the
// driver tests' front, with a region of its own so that the table count is
// known.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "dynamo_test_support.hpp"
#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/perf/performance_manager.hpp"
#include "zevrindb/testing/run_sync.hpp"

namespace zevrindb::perf {
namespace {

using driver_dynamodb::testing::Front;
using zevrindb::testing::run_sync;

// Creates a table with fixed capacity, 5 read and 3 write units, which the snapshot test expects
// to see again as "RCU: 5 | WCU: 3". The text is a fmt pattern, so doubled braces come out as
// single JSON braces and the lone pair takes the table name. It returns void because the ASSERT
// macros need that; a failed one leaves just this function, and the caller carries on.
void create_provisioned(const driver_dynamodb::DynamoClient& client, const std::string& table) {
  auto body = core::json::parse(fmt::format(
      R"({{"TableName": "{}", "AttributeDefinitions": [{{"AttributeName": "id", "AttributeType": "S"}}],
          "KeySchema": [{{"AttributeName": "id", "KeyType": "HASH"}}], "BillingMode": "PROVISIONED",
          "ProvisionedThroughput": {{"ReadCapacityUnits": 5, "WriteCapacityUnits": 3}}}})",
      table));
  // Must come before the body is dereferenced, as a text that does not parse leaves no value
  // there.
  ASSERT_TRUE(body);
  auto created = client.call("CreateTable", body->as_object());
  ASSERT_TRUE(created) << "CreateTable " << table;
}

// Fixture with three tables: alpha on demand with one item, beta with provisioned capacity, gamma
// on demand and empty. The snapshot tests depend on these names, modes and item counts, so a
// change here alters the expected lines.
class DynamoMonitor : public ::testing::Test {
 protected:
  // The tables are made over a direct client to the upstream, not through the front. The front is
  // reset last, after the driver is built, so that each test starts with a request list holding
  // none of the setup's calls.
  void SetUp() override {
    const auto moto = driver_dynamodb::testing::direct_client(front.upstream());
    driver_dynamodb::testing::create_table(*moto, "alpha", "id");
    create_provisioned(*moto, "beta");
    driver_dynamodb::testing::create_table(*moto, "gamma", "id");
    driver_dynamodb::testing::put_item(*moto, "alpha", R"({"id": {"S": "a"}, "n": {"N": "1"}})");
    driver = std::shared_ptr<const core::DatabaseDriver>(driver_dynamodb::testing::front_driver(front));
    front.reset();
  }
  // Flattens each parameter to "category|name=value|description", with "-" for a missing
  // description, so that one string comparison covers all four fields.
  std::vector<std::string> params(const core::PerfSnapshot& snapshot) const {
    std::vector<std::string> out;
    for (const auto& p : snapshot.server_params) {
      out.push_back(p.category + "|" + p.name + "=" + p.value + "|" + p.description.value_or("-"));
    }
    return out;
  }

  // Declared before the driver, so it is built first and destroyed after it.
  Front front{Front::Upstream::Private};
  std::shared_ptr<const core::DatabaseDriver> driver;
};

TEST_F(DynamoMonitor, LimitsRegionCountAndOneLinePerTable) {
  const auto snapshot = run_sync(PerformanceManager(driver).get_snapshot());
  ASSERT_TRUE(snapshot) << snapshot.error().message();
  const std::vector<std::string> listed = params(*snapshot);
  // Guards the subtraction below: both sides are unsigned, so with four entries the result would
  // wrap to a huge number and the loop would run past the end of the list.
  ASSERT_GE(listed.size(), 5u);
  // moto states all four limits; the account ones come first.
  const std::size_t limits = listed.size() - 5;
  EXPECT_EQ(limits, 4u);
  for (std::size_t i = 0; i < limits; ++i) EXPECT_TRUE(listed[i].starts_with("Account Limits|")) << listed[i];
  EXPECT_TRUE(listed[0].starts_with("Account Limits|account_max_read_capacity_units=")) << listed[0];
  // The last five lines are fixed by the fixture: region, table count and one line for each of the
  // three tables.
  const std::vector<std::string> rest(listed.begin() + static_cast<std::ptrdiff_t>(limits), listed.end());
  ASSERT_EQ(rest.size(), 5u);
  EXPECT_EQ(rest[0], "Server|region=us-east-1|AWS region this DynamoDB endpoint is connected to");
  EXPECT_EQ(rest[1], "Server|total_tables=3|Total number of tables in this account/region");
  // moto sizes the one item itself; the on-demand line has no capacity figures.
  EXPECT_TRUE(rest[2].starts_with("Tables|alpha=PAY_PER_REQUEST|Items: 1 | Size: ")) << rest[2];
  EXPECT_TRUE(rest[2].ends_with(" | Status: ACTIVE")) << rest[2];
  EXPECT_EQ(rest[2].find("RCU"), std::string::npos) << rest[2];
  // Provisioned capacity adds the RCU and WCU parts between size and status; the gamma line below
  // has the same item count and size but goes straight to the status.
  EXPECT_EQ(rest[3], "Tables|beta=PROVISIONED|Items: 0 | Size: 0 B | RCU: 5 | WCU: 3 | Status: ACTIVE");
  EXPECT_EQ(rest[4], "Tables|gamma=PAY_PER_REQUEST|Items: 0 | Size: 0 B | Status: ACTIVE");
  EXPECT_TRUE(snapshot->processes.empty());
  EXPECT_TRUE(snapshot->permission_errors.empty());
  EXPECT_EQ(snapshot->connection_stats.max_connections, 0);

  std::vector<std::string> operations;
  for (const auto& request : front.requests()) operations.push_back(request.as_object().find("op")->as_string());
  // The limits are asked for first, and each table is described once, hence three calls for alpha,
  // beta and gamma.
  EXPECT_EQ(operations.front(), "DescribeLimits");
  EXPECT_EQ(std::count(operations.begin(), operations.end(), "DescribeTable"), 3);
}

// The two halves of a snapshot fail separately. Of the nine lines, a refused DescribeLimits costs
// the four limits and leaves five; a refused ListTables costs the region, count and table lines
// and leaves four. Either way the snapshot itself succeeds, with one warning in the log.
TEST_F(DynamoMonitor, AFailingLimitsCallLeavesOneWarningAndTheTables) {
  front.script(R"({"replies": [{"op": "DescribeLimits", "kind": "error400"}]})");
  // Capturing has to begin before the snapshot runs, or its warning would be missed.
  core::logging::LogCapture capture;
  const auto snapshot = run_sync(PerformanceManager(driver).get_snapshot());
  ASSERT_TRUE(snapshot) << snapshot.error().message();
  const std::vector<std::string> listed = params(*snapshot);
  ASSERT_EQ(listed.size(), 5u);
  EXPECT_TRUE(listed[0].starts_with("Server|region=us-east-1")) << listed[0];
  EXPECT_TRUE(listed[2].starts_with("Tables|alpha=")) << listed[2];
  const auto events = capture.events("zevrindb_perf::dynamodb");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, core::logging::Level::Warn);
  EXPECT_EQ(events[0].message, "DynamoDB describe_limits failed during monitor snapshot");
  EXPECT_NE(events[0].field("error").value_or("").find("scripted refusal"), std::string::npos);
  EXPECT_TRUE(snapshot->permission_errors.empty());

  // The new script refuses another call, and DescribeLimits answers again, as the four lines below
  // show.
  front.script(R"({"replies": [{"op": "ListTables", "kind": "error400"}]})");
  // A capture of its own keeps the first warning out of the count below.
  core::logging::LogCapture second;
  const auto limits_only = run_sync(PerformanceManager(driver).get_snapshot());
  ASSERT_TRUE(limits_only);
  EXPECT_EQ(limits_only->server_params.size(), 4u);
  const auto warned = second.events("zevrindb_perf::dynamodb");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].message, "DynamoDB describe_tables_stats failed during monitor snapshot");
}

// Both answers are made without any call to the service, which the empty request list at the end
// proves. That check works because nothing else in this test uses the front.
TEST_F(DynamoMonitor, ProcessesAndKillsNeverReachTheService) {
  const PerformanceManager manager(driver);
  const auto processes = run_sync(manager.get_processes());
  ASSERT_TRUE(processes);
  EXPECT_TRUE(processes->empty());
  const auto killed = run_sync(manager.kill_process("123"));
  // The kill has two levels of outcome: the call returns a value, not an error, and the refusal is
  // in that value's success flag and message.
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->pid, "123");
  EXPECT_FALSE(killed->success);
  EXPECT_EQ(killed->message, "DynamoDB is a managed AWS service \u2014 there are no user processes to terminate.");
  EXPECT_TRUE(front.requests().empty());
}

}  // namespace
}  // namespace zevrindb::perf
