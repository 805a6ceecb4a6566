#pragma once

#include <expected>
#include <string>
#include <vector>

#include "zevrindb/driver_dynamodb/client.hpp"

namespace zevrindb::driver_dynamodb {

// At most this many table names are read from a region.
inline constexpr std::size_t kMaxTableNames = 500;

// The region's table names in the order received, in pages of 100, the first
// kMaxTableNames kept.
std::expected<std::vector<std::string>, aws::AwsError> list_table_names(const DynamoClient& client);

// DescribeTable's "Table", or none when the answer holds none.
std::expected<std::optional<core::json::JsonObject>, aws::AwsError> describe_table(const DynamoClient& client,
                                                                                   std::string_view table);

}  // namespace zevrindb::driver_dynamodb
