#pragma once

// Reading a PartiQL SELECT page by page with NextToken, each request asking
// for the rows still wanted, until the target, the byte cap or the last page.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "zevrindb/aws/error.hpp"
#include "zevrindb/core/json/value.hpp"
#include "zevrindb/driver_dynamodb/client.hpp"

namespace zevrindb::driver_dynamodb {

// Turns one item (its wire form) into what the caller keeps.
using ItemConverter = std::function<core::json::JsonValue(const core::json::JsonObject& item)>;

struct CollectedPages {
  std::vector<core::json::JsonValue> rows;
  bool more = false;       // the service had more to give
  bool byte_stop = false;  // the byte cap ended the read
};

// A failing page discards what was collected. `parameters` (attribute values
// for the statement's "?") go with every page when there are any.
std::expected<CollectedPages, aws::AwsError> collect_partiql_pages(const DynamoClient& client,
                                                                   std::string_view statement, std::int32_t target,
                                                                   std::optional<std::uint64_t> byte_cap,
                                                                   const ItemConverter& convert,
                                                                   const core::json::JsonArray& parameters = {});

}  // namespace zevrindb::driver_dynamodb
