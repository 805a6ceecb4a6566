#pragma once

// DynamoDB has no server sessions: the monitor shows the account's capacity
// limits, the region, the table count and one line per table as server
// parameters, read through the driver's two internal admin commands.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/perf/query_helpers.hpp"

namespace zevrindb::perf::dynamodb {

using perf::ji64;
using perf::jstr;

inline constexpr std::string_view kDescribeLimits = R"({"describe_limits": 1})";
inline constexpr std::string_view kDescribeTablesStats = R"({"describe_tables_stats": 1})";

// The documents of an admin command; the driver's error unchanged.
boost::asio::awaitable<core::DbResult<std::vector<core::json::JsonValue>>> run_admin_all(Driver driver,
                                                                                         std::string command);

// "1023 B", "1.5 KB", "1.0 MB".
std::string size_text(std::int64_t bytes);

// The parameters of the two answers, in order: limits, then region, count
// and one per table.
std::vector<core::ServerParam> limit_params(const std::vector<core::json::JsonValue>& limits);
std::vector<core::ServerParam> table_params(const std::vector<core::json::JsonValue>& tables);

// Never fails: a failing command is logged and adds nothing.
boost::asio::awaitable<core::PerfSnapshot> get_snapshot(Driver driver);

}  // namespace zevrindb::perf::dynamodb
