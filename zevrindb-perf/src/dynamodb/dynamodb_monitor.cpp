/*
 * Builds a snapshot from the answers of two admin commands. get_snapshot runs the limits command
 * and then the table command, and passes each answer to limit_params or table_params, which append
 * to one parameter list in that order. Both parsers work on documents already read and never touch
 * the driver. A command that fails is logged and leaves out only its own parameters.
 */
#include "dynamodb/dynamodb_monitor.hpp"

#include <utility>

#include <fmt/format.h>

#include "zevrindb/core/logging.hpp"

namespace zevrindb::perf::dynamodb {

namespace {

using core::json::JsonValue;

constexpr std::string_view kTarget = "zevrindb_perf::dynamodb";

// The name serves twice, as the member looked up in the limits document and as the name of the
// resulting parameter, so changing it changes both.
struct Limit {
  std::string_view name;
  std::string_view description;
};
constexpr Limit kLimits[] = {
    {"account_max_read_capacity_units", "Maximum total RCU that can be provisioned across all tables in this account"},
    {"account_max_write_capacity_units", "Maximum total WCU that can be provisioned across all tables in this account"},
    {"table_max_read_capacity_units", "Maximum RCU that can be provisioned for a single table"},
    {"table_max_write_capacity_units", "Maximum WCU that can be provisioned for a single table"},
};

// The member's presence alone decides, whatever its value.
bool is_summary(const JsonValue& document) {
  return document.is_object() && document.as_object().find("__summary") != nullptr;
}

std::string table_line(const JsonValue& table, const std::string& billing_mode) {
  const std::string status = jstr(table, "status");
  const std::int64_t items = ji64(table, "item_count");
  const std::string size = size_text(ji64(table, "size_bytes"));
  // On-demand tables have no provisioned units to show. Any other mode, an empty one included,
  // prints both units, with 0 where the document has none.
  if (billing_mode == "PAY_PER_REQUEST") return fmt::format("Items: {} | Size: {} | Status: {}", items, size, status);
  return fmt::format("Items: {} | Size: {} | RCU: {} | WCU: {} | Status: {}", items, size,
                     ji64(table, "read_capacity_units"), ji64(table, "write_capacity_units"), status);
}

void log_failure(std::string_view message, const core::ZevrinDbError& error) {
  core::logging::warn(kTarget, message, {core::logging::field("error", error.message())});
}

}  // namespace

boost::asio::awaitable<core::DbResult<std::vector<JsonValue>>> run_admin_all(Driver driver, std::string command) {
  return run_documents(std::move(driver), std::move(command));
}

std::string size_text(std::int64_t bytes) {
  const auto size = static_cast<double>(bytes);
  // 1048576 bytes read "1.0 MB", while 1048575 still take the KB branch and round to "1024.0 KB".
  if (bytes > 1'048'575) return fmt::format("{:.1f} MB", size / 1'048'576.0);
  if (bytes > 1023) return fmt::format("{:.1f} KB", size / 1024.0);
  return fmt::format("{} B", bytes);
}

std::vector<core::ServerParam> limit_params(const std::vector<JsonValue>& limits) {
  std::vector<core::ServerParam> params;
  // front() below needs at least one document.
  if (limits.empty()) return params;
  for (const Limit& limit : kLimits) {
    const std::int64_t value = ji64(limits.front(), limit.name);
    // ji64 gives 0 for a missing or non-integer member, so such a limit is left out instead of
    // being shown as 0.
    if (value > 0) {
      params.push_back(
          {std::string(limit.name), std::to_string(value), std::string(limit.description), "Account Limits"});
    }
  }
  return params;
}

std::vector<core::ServerParam> table_params(const std::vector<JsonValue>& tables) {
  std::vector<core::ServerParam> params;
  std::int64_t total = 0;
  std::string region;
  // Without a summary in first place the total stays 0 and the region empty: the region is then
  // left out, but the count is still listed as "0".
  if (!tables.empty() && is_summary(tables.front())) {
    total = ji64(tables.front(), "total_tables");
    region = jstr(tables.front(), "region");
  }
  if (!region.empty()) {
    params.push_back({"region", std::move(region), "AWS region this DynamoDB endpoint is connected to", "Server"});
  }
  params.push_back({"total_tables", std::to_string(total), "Total number of tables in this account/region", "Server"});
  // The first document is the summary's place, whatever it holds.
  for (std::size_t i = 1; i < tables.size(); ++i) {
    const JsonValue& table = tables[i];
    if (is_summary(table)) continue;
    std::string name = jstr(table, "name");
    if (name.empty()) continue;
    std::string billing_mode = jstr(table, "billing_mode");
    // The line is built before the push below moves billing_mode away.
    std::string line = table_line(table, billing_mode);
    params.push_back({std::move(name), std::move(billing_mode), std::move(line), "Tables"});
  }
  return params;
}

boost::asio::awaitable<core::PerfSnapshot> get_snapshot(Driver driver) {
  core::PerfSnapshot snapshot;
  auto limits = co_await run_admin_all(driver, std::string(kDescribeLimits));
  if (limits) {
    snapshot.server_params = limit_params(*limits);
  } else {
    log_failure("DynamoDB describe_limits failed during monitor snapshot", limits.error());
  }
  auto tables = co_await run_admin_all(driver, std::string(kDescribeTablesStats));
  if (!tables) {
    log_failure("DynamoDB describe_tables_stats failed during monitor snapshot", tables.error());
    // The limits gathered above are still returned.
    co_return snapshot;
  }
  for (core::ServerParam& param : table_params(*tables)) snapshot.server_params.push_back(std::move(param));
  co_return snapshot;
}

}  // namespace zevrindb::perf::dynamodb
