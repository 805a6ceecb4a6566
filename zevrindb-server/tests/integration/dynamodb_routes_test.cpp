// A DynamoDB connection over HTTP against the moto server of scripts/test:
// connect, PartiQL through the query and confirmation routes, the monitor's
// JSON commands, and the schema and data routes.

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "integration/route_test_base.hpp"
#include "integration/session_env.hpp"
#include "dynamo_test_support.hpp"
#include "zevrindb/driver_dynamodb/factory.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::server::testing {
namespace {

using driver_dynamodb::testing::kKeyId;
using driver_dynamodb::testing::kSecret;

class DynamoDbRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    const core::ConnectionInfo info = driver_dynamodb::testing::connection_to(moto_endpoint());
    table = driver_dynamodb::testing::unique_table("Routes");
    driver_dynamodb::testing::create_table(*driver_dynamodb::testing::direct_client(moto_endpoint()), table, "Artist");
    const auto driver = driver_dynamodb::build_driver(info);
    for (const char* artist : {"a", "b"}) {
      const auto inserted =
          driver->execute(fmt::format(R"(INSERT INTO "{}" VALUE {{'Artist': '{}', 'Plays': 1}})", table, artist));
      ASSERT_TRUE(inserted) << inserted.error().message();
    }

    const Json body = {{"type", "dynamodb"},
                       {"host", info.host},
                       {"username", std::string(kKeyId)},
                       {"password", std::string(kSecret)},
                       {"advanced_options", {{"driver", "dynamodb"}, {"endpoint_url", moto_endpoint()}}}};
    const ClientResponse answer = window.call("POST", "/api/connect", "", body.dump());
    ASSERT_EQ(answer.status, 200u) << answer.body;
    token = cookie_change(answer).token;
    ASSERT_FALSE(token.empty());
  }
  static std::string moto_endpoint() { return zevrindb::testing::require_env("ZEVRINDB_TEST_AWS_ENDPOINT"); }
  Json get(const std::string& target) {
    const ClientResponse answer = window.call("GET", target, token);
    EXPECT_EQ(answer.status, 200u) << target << ": " << answer.body.substr(0, 400);
    return body_of(answer)["data"];
  }
  ClientResponse query(const std::string& sql) {
    return window.call("POST", "/api/query", token, Json{{"sql", sql}}.dump());
  }

  RouteEnv env;
  WindowServer window{env};
  std::string table;
  std::string token;
};

TEST_F(DynamoDbRoutes, PartiqlRunsThroughTheQueryAndConfirmationRoutes) {
  const ClientResponse read = query(fmt::format(R"(SELECT * FROM "{}")", table));
  ASSERT_EQ(read.status, 200u) << read.body;
  const Json documents = body_of(read)["data"];
  EXPECT_EQ(documents["type"], "documents");
  EXPECT_EQ(documents["documents"].size(), 2u);
  EXPECT_EQ(documents["truncated"], false);

  const std::string update = fmt::format(R"(UPDATE "{}" SET "Album" = 'x' WHERE "Artist" = 'a')", table);
  const Json held = api_error(query(update), 409);
  EXPECT_EQ(held["operations"], Json::array({"NON_READ_ONLY"}));
  const ClientResponse confirmed =
      window.call("POST", "/api/query/confirm", token,
                  Json{{"sql", update}, {"confirm", true}, {"confirmation_token", held["confirmation_token"]}}.dump());
  ASSERT_EQ(confirmed.status, 200u) << confirmed.body;
  EXPECT_EQ(body_of(confirmed)["data"]["type"], "affected");
  const Json after = body_of(query(fmt::format(R"(SELECT * FROM "{}" WHERE "Artist" = 'a')", table)))["data"];
  ASSERT_EQ(after["documents"].size(), 1u);
  EXPECT_EQ(after["documents"][0]["Album"], "x");
}

TEST_F(DynamoDbRoutes, MonitorCommandsAnswerDocumentsAndOtherJsonIsRefused) {
  const ClientResponse limits = query(R"({"describe_limits": 1})");
  ASSERT_EQ(limits.status, 200u) << limits.body;
  EXPECT_EQ(body_of(limits)["data"]["documents"].size(), 1u);
  // The key-value rules hold back any JSON text they do not know as a
  // write; once confirmed, the driver refuses it.
  const Json held = api_error(query("{}"), 409);
  const Json refused = api_error(
      window.call("POST", "/api/query/confirm", token,
                  Json{{"sql", "{}"}, {"confirm", true}, {"confirmation_token", held["confirmation_token"]}}.dump()),
      501);
  EXPECT_EQ(refused["message"],
            "Not supported: DynamoDB JSON commands are reserved for internal use \u2014 use PartiQL (e.g. SELECT * "
            "FROM \"TableName\")");
}

TEST_F(DynamoDbRoutes, BrowsesTheRegionsTablesAndPagesItems) {
  EXPECT_EQ(get("/api/schemas")["schemas"], Json::array({"default"}));
  const std::string base = "/api/schemas/default/tables";
  bool listed = false;
  const Json tables = get(base);
  for (const auto& entry : tables["tables"]) listed = listed || entry["name"] == table;
  EXPECT_TRUE(listed) << tables.dump().substr(0, 600);
  const Json columns = get(base + "/" + table + "/columns")["columns"];
  ASSERT_EQ(columns.size(), 1u);
  EXPECT_EQ(columns[0]["name"], "Artist");
  EXPECT_EQ(columns[0]["data_type"], "String");
  EXPECT_EQ(columns[0]["is_primary_key"], true);
  EXPECT_TRUE(get(base + "/" + table + "/indexes")["indexes"].empty());
  const Json ddl = api_error(window.call("GET", base + "/" + table + "/ddl", token), 501);
  EXPECT_EQ(ddl["message"], "Not supported: get_table_ddl on DynamoDb");

  const std::string rows = "/api/data/default/" + table;
  const Json page = get(rows);
  EXPECT_EQ(page["rows"].size(), 2u);
  EXPECT_EQ(page["total_rows"], 2);
  const Json filtered = get(rows + "?filters=" + encode_segment(R"([{"column":"Artist","operator":"=","value":"a"}])"));
  EXPECT_EQ(filtered["rows"].size(), 1u);
  EXPECT_TRUE(filtered["total_rows"].is_null());
  const Json insert = api_error(window.call("POST", rows, token, R"({"row":{"Artist":"c"}})"), 501);
  EXPECT_EQ(insert["message"],
            "Not supported: DynamoDB insert_row \u2014 use execute_with_max_rows with a PartiQL INSERT statement");
}

// moto of scripts/test holds every test's tables: the count is at least
// this test's one, and the first 20 are described.
TEST_F(DynamoDbRoutes, TheMonitorShowsLimitsRegionAndTables) {
  const Json snapshot = get("/api/perf/snapshot");
  const Json& params = snapshot["server_params"];
  std::vector<std::string> categories;
  for (const Json& param : params) {
    const auto category = param["category"].get<std::string>();
    if (categories.empty() || categories.back() != category) categories.push_back(category);
  }
  EXPECT_EQ(categories, (std::vector<std::string>{"Account Limits", "Server", "Tables"})) << params.dump();
  const auto at = [&](const std::string& name) {
    for (const Json& param : params) {
      if (param["name"] == name) return param;
    }
    return Json();
  };
  EXPECT_EQ(at("region")["value"], "us-east-1");
  EXPECT_GE(std::stoi(at("total_tables")["value"].get<std::string>()), 1);
  for (const Json& param : params) {
    if (param["category"] != "Tables") continue;
    const std::string line = param["description"];
    EXPECT_TRUE(line.starts_with("Items: ")) << line;
    EXPECT_EQ(line.find("RCU") == std::string::npos, param["value"] == "PAY_PER_REQUEST") << line;
  }
  EXPECT_EQ(snapshot["processes"], Json::array());
  EXPECT_EQ(snapshot["permission_errors"], Json::array());
  EXPECT_EQ(window.call("GET", "/api/perf/processes", token).body, R"({"data":[]})");
}

}  // namespace
}  // namespace zevrindb::server::testing
