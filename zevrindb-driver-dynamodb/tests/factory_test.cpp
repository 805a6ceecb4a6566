#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "zevrindb/driver_dynamodb/factory.hpp"

namespace zevrindb::driver_dynamodb {
namespace {

core::ConnectionInfo info(std::string host, std::optional<std::uint16_t> port = {},
                          std::optional<core::AdvancedOptions> options = {}) {
  core::ConnectionInfo out;
  out.database_type = core::DatabaseType::DynamoDb;
  out.host = std::move(host);
  out.port = port;
  out.advanced_options = std::move(options);
  return out;
}

core::DynamoDbAdvancedOptions endpoint(std::string url) {
  core::DynamoDbAdvancedOptions options;
  options.endpoint_url = std::move(url);
  return options;
}

TEST(DynamoDbFactory, EndpointFromUrlPortOrRegion) {
  struct Case {
    const char* name;
    core::ConnectionInfo info;
    const char* origin;  // empty: refused
  };
  core::MongoDbAdvancedOptions other_kind;
  const Case cases[] = {
      {"url wins over the port", info("us-west-2", 9000, endpoint("http://db.local:8001")), "http://db.local:8001"},
      {"host and port", info("localhost", 8000), "http://localhost:8000"},
      {"regional", info("eu-central-1"), "https://dynamodb.eu-central-1.amazonaws.com"},
      {"options of another kind count as none", info("localhost", 8000, other_kind), "http://localhost:8000"},
      {"host with @", info("h@evil", 8000), ""},
      {"host with /", info("h/x", 8000), ""},
      {"host with #", info("h#", 8000), ""},
      {"region with a path", info("us-east-1.evil.com/#"), ""},
      {"region with a dot", info("us-east-1.evil.com"), ""},
      {"empty region", info(""), ""},
  };
  for (const Case& c : cases) {
    const auto resolved = connection_endpoint(c.info);
    if (*c.origin == '\0') {
      EXPECT_FALSE(resolved) << c.name;
    } else {
      ASSERT_TRUE(resolved) << c.name << ": " << resolved.error().describe();
      EXPECT_EQ(resolved->origin(), c.origin) << c.name;
    }
  }
}

TEST(DynamoDbFactory, RefusedDestinationsFailTheConnectionTestWithoutARequest) {
  for (const auto& connection : {info("h@evil", 8000), info("h/x", 8000), info("us-east-1.evil.com/#")}) {
    const DynamoDbDriverFactory factory;
    auto driver = factory.create(connection);
    ASSERT_TRUE(driver);
    auto tested = (*driver)->test_connection();
    ASSERT_FALSE(tested) << connection.host;
    EXPECT_THAT(tested.error().message(),
                ::testing::StartsWith("Connection failed: DynamoDB connection test failed (region: " + connection.host +
                                      "): "));
    EXPECT_THAT(tested.error().message(), ::testing::HasSubstr("configuration error")) << connection.host;
  }
}

TEST(DynamoDbFactory, FixedAnswers) {
  const DynamoDbDriverFactory factory;
  EXPECT_EQ(factory.database_type(), core::DatabaseType::DynamoDb);
  EXPECT_EQ(static_cast<int>(factory.database_type()), 7);
  EXPECT_EQ(factory.display_name(), "Amazon DynamoDB");
  EXPECT_EQ(factory.default_port(), std::nullopt);
  const auto driver = build_driver(info("localhost", 8000));
  EXPECT_EQ(driver->display_database(), "localhost");
  EXPECT_EQ(driver->db_paradigm(), core::DbParadigm::KeyValue);
  EXPECT_EQ(driver->native_query_language(), "PartiQL");
  EXPECT_EQ(driver->query_template(), "SELECT * FROM \"TableName\"");
  EXPECT_EQ(driver->query_template().size(), 25u);
  EXPECT_EQ(driver->default_schema(), "default");
  EXPECT_EQ(driver->apply_limit("SELECT * FROM t", 5), "SELECT * FROM t");
  EXPECT_EQ(driver->quote_identifier("Music"), "\"Music\"");
  EXPECT_EQ(driver->quote_identifier("a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(driver->quote_identifier(""), "\"\"");
  auto session = driver->open_session();
  ASSERT_TRUE(session);
  EXPECT_TRUE((*session)->is_alive());
  EXPECT_EQ((*session)->cancel_handle(), nullptr);
  EXPECT_TRUE(driver->disconnect());
}

}  // namespace
}  // namespace zevrindb::driver_dynamodb
