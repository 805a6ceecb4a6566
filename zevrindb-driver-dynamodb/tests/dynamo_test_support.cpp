/*
 * Starts the Python front as a child process, steers it over HTTP and builds the drivers and
 * clients that talk to it or to moto directly. A test usually scripts the front, runs a driver
 * against it and then reads back the recorded requests. Tables and items are created through a
 * direct client, which keeps set-up calls out of that record. Both routes use the same key id and
 * region, and the same secret unless a test passes another.
 */
#include "dynamo_test_support.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "zevrindb/aws/http.hpp"
#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/driver_dynamodb/factory.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::driver_dynamodb::testing {

namespace json = core::json;

namespace {

std::string front_script() {
  return (zevrindb::testing::source_root() / "zevrindb-driver-dynamodb/tests/peer/dynamo_front.py").string();
}

// Failures are recorded without stopping the caller: no response yields an empty string, while a
// status other than 200 still returns its body.
std::string control(const std::string& url, std::string_view method, std::string body) {
  aws::HttpTransport transport;
  aws::HttpRequest request{std::string(method), url, {{"Content-Type", "application/json"}}, std::move(body)};
  auto response = transport.send(request);
  EXPECT_TRUE(response && response->status == 200) << "front control " << url;
  return response ? response->body : std::string();
}

// Waits of 5 to 20 ms keep tests that provoke retries short.
ClientTuning fast_retries() {
  ClientTuning tuning;
  tuning.retry.base_delay = std::chrono::milliseconds(5);
  tuning.retry.max_delay = std::chrono::milliseconds(20);
  return tuning;
}

}  // namespace

Front::Front(Upstream upstream) {
  // The front gets the same secret the drivers sign with by default, so it can recompute
  // signatures; a driver built with another secret is then refused.
  std::vector<std::string> argv{zevrindb::testing::python_interpreter(), front_script(), "--secret",
                                std::string(kSecret)};
  if (upstream == Upstream::Private) {
    argv.emplace_back("--private-moto");
  } else {
    upstream_ = zevrindb::testing::require_env("ZEVRINDB_TEST_AWS_ENDPOINT");
    argv.insert(argv.end(), {"--upstream", upstream_});
  }
  // A private moto takes a while to come up on a busy machine.
  peer_ = std::make_unique<zevrindb::testing::ScriptedPeer>(argv, 120000);
  if (upstream == Upstream::Private) {
    // A private moto's address is known only once the front prints it. "UPSTREAM " is 9 characters
    // long, so substr(9) leaves just the address; any other line leaves upstream_ empty and
    // records a failure.
    const std::string line = peer_->read_line(10000);
    upstream_ = line.starts_with("UPSTREAM ") ? line.substr(9) : std::string();
    EXPECT_FALSE(upstream_.empty()) << "front did not name its moto: " << line;
  }
}

std::string Front::endpoint() const { return fmt::format("http://127.0.0.1:{}", port()); }

void Front::script(std::string_view text) const { control(endpoint() + "/__script", "POST", std::string(text)); }

void Front::reset() const { control(endpoint() + "/__reset", "POST", "{}"); }

std::vector<json::JsonValue> Front::requests(std::string_view op) const {
  auto parsed = json::parse(control(endpoint() + "/__requests", "GET", ""));
  std::vector<json::JsonValue> out;
  // An unreadable record gives an empty list, so a test expecting a number of requests fails on
  // its count.
  if (!parsed || !parsed->is_array()) return out;
  for (const json::JsonValue& entry : parsed->as_array()) {
    const json::JsonValue* name = entry.as_object().find("op");
    // An empty op takes every entry, even one without a name; otherwise the name must match
    // exactly.
    if (op.empty() || (name != nullptr && name->is_string() && name->as_string() == op)) out.push_back(entry);
  }
  return out;
}

std::string request_member(const json::JsonValue& request, std::string_view key) {
  const json::JsonValue* body = request.as_object().find("body");
  const json::JsonValue* value = body != nullptr && body->is_object() ? body->as_object().find(key) : nullptr;
  if (value == nullptr) return "<none>";
  return value->is_string() ? value->as_string() : json::to_compact(*value);
}

core::ConnectionInfo connection_to(std::string endpoint_url, std::string_view secret) {
  core::ConnectionInfo info;
  info.database_type = core::DatabaseType::DynamoDb;
  // The region travels in the host field; the address actually contacted is the endpoint_url of
  // the advanced options.
  info.host = std::string(kRegion);
  info.username = std::string(kKeyId);
  info.password = core::SecretString(secret);
  core::DynamoDbAdvancedOptions options;
  options.endpoint_url = std::move(endpoint_url);
  info.advanced_options = options;
  return info;
}

core::ConnectionInfo front_info(const Front& front, std::string_view secret) {
  return connection_to(front.endpoint(), secret);
}

std::unique_ptr<DynamoDbDriver> front_driver(const Front& front, std::string_view secret) {
  // Same connection record as front_info, but with the short retry delays.
  return build_driver(front_info(front, secret), fast_retries());
}

std::shared_ptr<const DynamoClient> direct_client(const std::string& endpoint) {
  aws::ClientConfig config;
  config.signing_name = "dynamodb";
  config.region = std::string(kRegion);
  config.credentials = std::make_shared<aws::StaticCredentialsProvider>(
      aws::Credentials{std::string(kKeyId), core::SecretString(kSecret), std::nullopt, std::nullopt});
  return std::make_shared<const DynamoClient>(aws::parse_endpoint(endpoint, "test"), std::move(config));
}

std::string unique_table(std::string_view prefix) {
  static std::atomic<int> counter{0};
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  // The process id separates concurrent runs, the clock part separates runs that reuse an id, and
  // the counter separates calls within one process. Prefix "stmt" in process 4242 could give
  // stmt_4242_123456789_0.
  return fmt::format("{}_{}_{}_{}", prefix, ::getpid(), now % 1000000007, counter++);
}

void create_table(const DynamoClient& client, const std::string& table, std::string_view hash,
                  std::string_view hash_type, std::optional<std::pair<std::string, std::string>> range) {
  // DynamoDB wants every key attribute both typed in AttributeDefinitions and given a role in
  // KeySchema, so the two arrays grow together.
  json::JsonArray definitions{
      json::JsonObject{{"AttributeName", std::string(hash)}, {"AttributeType", std::string(hash_type)}}};
  json::JsonArray keys{json::JsonObject{{"AttributeName", std::string(hash)}, {"KeyType", "HASH"}}};
  if (range) {
    definitions.emplace_back(json::JsonObject{{"AttributeName", range->first}, {"AttributeType", range->second}});
    keys.emplace_back(json::JsonObject{{"AttributeName", range->first}, {"KeyType", "RANGE"}});
  }
  auto answer = client.call("CreateTable", json::JsonObject{{"TableName", table},
                                                            {"AttributeDefinitions", std::move(definitions)},
                                                            {"KeySchema", std::move(keys)},
                                                            {"BillingMode", "PAY_PER_REQUEST"}});
  // A fatal assertion in a helper returns only from the helper; the calling test goes on with the
  // failure recorded.
  ASSERT_TRUE(answer) << "CreateTable " << table << ": " << answer.error().describe();
}

void put_item(const DynamoClient& client, const std::string& table, std::string_view item_json) {
  auto item = json::parse(item_json);
  ASSERT_TRUE(item) << item_json;
  // The parsed item is moved into the request, so it must not be read after this call.
  auto answer = client.call("PutItem", json::JsonObject{{"TableName", table}, {"Item", std::move(*item)}});
  ASSERT_TRUE(answer) << "PutItem: " << answer.error().describe();
}

}  // namespace zevrindb::driver_dynamodb::testing
