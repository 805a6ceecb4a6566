#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dynamodb/dynamodb_monitor.hpp"
#include "zevrindb/core/json/reader.hpp"

namespace zevrindb::perf {
namespace {

using core::json::JsonValue;

std::vector<JsonValue> docs(std::string_view array) {
  auto parsed = core::json::parse(array);
  EXPECT_TRUE(parsed && parsed->is_array()) << array;
  return parsed && parsed->is_array() ? parsed->as_array() : std::vector<JsonValue>{};
}

std::vector<std::string> lines(const std::vector<core::ServerParam>& params) {
  std::vector<std::string> out;
  for (const auto& p : params)
    out.push_back(p.name + "=" + p.value + "|" + p.description.value_or("-") + "|" + p.category);
  return out;
}

TEST(DynamoMappers, SizesAreShownInBytesKilobytesOrMegabytes) {
  struct Case {
    std::int64_t bytes;
    const char* text;
  };
  for (const Case& c :
       {Case{0, "0 B"}, Case{-5, "-5 B"}, Case{1023, "1023 B"}, Case{1024, "1.0 KB"}, Case{1536, "1.5 KB"},
        Case{1048575, "1024.0 KB"}, Case{1048576, "1.0 MB"}, Case{5 * 1048576 + 104858, "5.1 MB"}}) {
    EXPECT_EQ(dynamodb::size_text(c.bytes), c.text) << c.bytes;
  }
}

TEST(DynamoMappers, OnlyPositiveIntegerLimitsAreListed) {
  EXPECT_EQ(lines(dynamodb::limit_params(docs(R"([{"account_max_read_capacity_units": 80000,
      "account_max_write_capacity_units": 40000.0, "table_max_read_capacity_units": 0,
      "table_max_write_capacity_units": -1}])"))),
            std::vector<std::string>{"account_max_read_capacity_units=80000|Maximum total RCU that can be provisioned "
                                     "across all tables in this account|Account Limits"});
  EXPECT_TRUE(dynamodb::limit_params({}).empty());
}

TEST(DynamoMappers, TablesFollowTheSummaryInDocumentOrder) {
  EXPECT_EQ(lines(dynamodb::table_params(docs(R"([
      {"__summary": true, "total_tables": 3, "region": "eu-west-1"},
      {"name": "orders", "status": "ACTIVE", "billing_mode": "PAY_PER_REQUEST", "item_count": 1200,
       "size_bytes": 1536},
      {"name": "stock", "status": 1, "billing_mode": "PROVISIONED", "item_count": 4, "size_bytes": 1048576,
       "read_capacity_units": 5, "write_capacity_units": 2},
      {"status": "ACTIVE"},
      {"__summary": true, "name": "again"},
      {"name": "broken", "status": "UNKNOWN"}])"))),
            (std::vector<std::string>{"region=eu-west-1|AWS region this DynamoDB endpoint is connected to|Server",
                                      "total_tables=3|Total number of tables in this account/region|Server",
                                      "orders=PAY_PER_REQUEST|Items: 1200 | Size: 1.5 KB | Status: ACTIVE|Tables",
                                      "stock=PROVISIONED|Items: 4 | Size: 1.0 MB | RCU: 5 | WCU: 2 | Status: 1|Tables",
                                      "broken=|Items: 0 | Size: 0 B | RCU: 0 | WCU: 0 | Status: UNKNOWN|Tables"}));

  // No summary: a count of 0, and the first document is still not a table.
  EXPECT_EQ(lines(dynamodb::table_params(docs(R"([{"name": "first"}, {"name": "second", "billing_mode": "X"}])"))),
            (std::vector<std::string>{"total_tables=0|Total number of tables in this account/region|Server",
                                      "second=X|Items: 0 | Size: 0 B | RCU: 0 | WCU: 0 | Status: |Tables"}));
  EXPECT_EQ(lines(dynamodb::table_params(docs(R"([{"__summary": true, "total_tables": 2, "region": ""}])"))),
            std::vector<std::string>{"total_tables=2|Total number of tables in this account/region|Server"});
  EXPECT_EQ(lines(dynamodb::table_params({})),
            std::vector<std::string>{"total_tables=0|Total number of tables in this account/region|Server"});
}

}  // namespace
}  // namespace zevrindb::perf
