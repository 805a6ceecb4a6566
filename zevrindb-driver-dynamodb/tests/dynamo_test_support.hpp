#pragma once

// The Python front (peer/dynamo_front.py) before moto, connection records
// that reach it, and direct moto calls to set up tables and items.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevrindb/core/entities/connection/connection_info.hpp"
#include "zevrindb/core/json/value.hpp"
#include "zevrindb/driver_dynamodb/client.hpp"
#include "zevrindb/driver_dynamodb/driver.hpp"
#include "zevrindb/testing/scripted_peer.hpp"

namespace zevrindb::driver_dynamodb::testing {

inline constexpr std::string_view kKeyId = "AKIDZEVRINTEST";
inline constexpr std::string_view kSecret = "zevrin-front-secret-0123456789";
inline constexpr std::string_view kRegion = "us-east-1";

// A front on a free loopback port; before the moto of scripts/test, or before
// a moto of its own (for tests that count every table of the region).
class Front {
 public:
  enum class Upstream { Shared, Private };
  explicit Front(Upstream upstream = Upstream::Shared);

  std::string endpoint() const;
  std::uint16_t port() const { return peer_->port(); }
  // Page size cap, scripted replies: the JSON of POST /__script.
  void script(std::string_view json) const;
  // The recorded requests of one operation, or all of them.
  std::vector<core::json::JsonValue> requests(std::string_view op = {}) const;
  void reset() const;
  // moto itself, bypassing the front.
  const std::string& upstream() const { return upstream_; }

 private:
  std::unique_ptr<zevrindb::testing::ScriptedPeer> peer_;
  std::string upstream_;
};

// A DynamoDB connection in kRegion with kKeyId to `endpoint_url`.
core::ConnectionInfo connection_to(std::string endpoint_url, std::string_view secret = kSecret);
// A member of a recorded request's body: a string as it is, anything else as
// compact JSON, "<none>" when absent.
std::string request_member(const core::json::JsonValue& request, std::string_view key);

core::ConnectionInfo front_info(const Front& front, std::string_view secret = kSecret);
std::unique_ptr<DynamoDbDriver> front_driver(const Front& front, std::string_view secret = kSecret);

// A signed client straight to `endpoint`, for set-up.
std::shared_ptr<const DynamoClient> direct_client(const std::string& endpoint);

// A table name no other run or test uses.
std::string unique_table(std::string_view prefix);

// Creates a table with a string or number hash key and an optional range key,
// on demand billing.
void create_table(const DynamoClient& client, const std::string& table, std::string_view hash,
                  std::string_view hash_type = "S", std::optional<std::pair<std::string, std::string>> range = {});
// Puts an item given in wire JSON ({"id": {"S": "a"}, ...}).
void put_item(const DynamoClient& client, const std::string& table, std::string_view item_json);

}  // namespace zevrindb::driver_dynamodb::testing
