/*
 * Answers two internal JSON commands with documents: the account's capacity limits, or a snapshot
 * of table sizes and capacities. The entry point at the end parses the command, picks one by
 * member name and hands over the start time, so the reported duration includes parsing. The limits
 * take one request; the snapshot takes a listing followed by one description per table, up to a
 * bound. Small readers above turn absent or mistyped members of an answer into fallbacks, so an
 * incomplete answer still gives a document with every field.
 */
#include <chrono>

#include <fmt/format.h>

#include "execute.hpp"
#include "listing.hpp"
#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/core/logging.hpp"

namespace zevrindb::driver_dynamodb {

namespace json = core::json;
using core::DbResult;
using core::ZevrinDbError;

namespace {

constexpr std::string_view kLogTarget = "zevrindb_driver_dynamodb::admin";
// Each described table costs a request of its own, so this bounds how long a snapshot of a large
// account takes.
constexpr std::size_t kDescribedTables = 20;

// A member's number, or `fallback` when it is absent or not a number.
json::JsonValue number_or(const json::JsonObject* object, std::string_view key, json::JsonValue fallback) {
  if (object == nullptr) return fallback;
  const json::JsonValue* value = object->find(key);
  if (value == nullptr || !value->is_number()) return fallback;
  return *value;
}

// The nested object, or null when the member is absent or of another kind. The pointer goes into
// `object` and must not outlive it; number_or and text_or accept the null, so callers can pass the
// result straight on.
const json::JsonObject* child(const json::JsonObject& object, std::string_view key) {
  const json::JsonValue* value = object.find(key);
  return value != nullptr && value->is_object() ? &value->as_object() : nullptr;
}

std::string text_or(const json::JsonObject* object, std::string_view key, std::string_view fallback) {
  if (object == nullptr) return std::string(fallback);
  const json::JsonValue* value = object->find(key);
  return value != nullptr && value->is_string() ? value->as_string() : std::string(fallback);
}

// `requested` stands in when the description carries no name. A table that has never used
// on-demand billing may have no BillingModeSummary, so its absence reads as PROVISIONED; absent
// counts and capacities read as 0.
json::JsonValue table_stats(const json::JsonObject& table, const std::string& requested) {
  const json::JsonObject* billing = child(table, "BillingModeSummary");
  const json::JsonObject* throughput = child(table, "ProvisionedThroughput");
  return json::JsonValue(json::JsonObject{
      {"name", text_or(&table, "TableName", requested)},
      {"status", text_or(&table, "TableStatus", "UNKNOWN")},
      {"item_count", number_or(&table, "ItemCount", 0)},
      {"size_bytes", number_or(&table, "TableSizeBytes", 0)},
      {"billing_mode", text_or(billing, "BillingMode", "PROVISIONED")},
      {"read_capacity_units", number_or(throughput, "ReadCapacityUnits", 0)},
      {"write_capacity_units", number_or(throughput, "WriteCapacityUnits", 0)},
  });
}

DbResult<core::ExecutionResult> describe_limits(const DynamoClient& client, const std::string& region,
                                                std::chrono::steady_clock::time_point start) {
  auto answer = client.call("DescribeLimits", json::JsonObject{});
  if (!answer) {
    return std::unexpected(ZevrinDbError::query(fmt::format("DynamoDB describe_limits failed (region: {}): {}", region,
                                                            sdk_error_detail(answer.error(), "DescribeLimits"))));
  }
  // Needs no type check: DynamoClient::call turns an answer that is not an object into an error.
  const json::JsonObject& limits = answer->as_object();
  // A limit the answer lacks becomes null here, where table_stats uses 0, because 0 would read as
  // a real limit.
  json::JsonObject document{
      {"account_max_read_capacity_units", number_or(&limits, "AccountMaxReadCapacityUnits", nullptr)},
      {"account_max_write_capacity_units", number_or(&limits, "AccountMaxWriteCapacityUnits", nullptr)},
      {"table_max_read_capacity_units", number_or(&limits, "TableMaxReadCapacityUnits", nullptr)},
      {"table_max_write_capacity_units", number_or(&limits, "TableMaxWriteCapacityUnits", nullptr)},
  };
  std::vector<json::JsonValue> documents;
  documents.emplace_back(std::move(document));
  return core::ExecutionResult{core::DocumentResult{std::move(documents), false, elapsed_ms(start)}};
}

// The first document is a summary, the others follow the order of the listing. With 35 tables the
// result has 21 documents, total_tables is 35 and the truncated flag is set; with 20 tables it
// also has 21 documents, but the flag is clear. Only a failed listing fails the whole command.
DbResult<core::ExecutionResult> admin_describe_tables_stats(const DynamoClient& client, const std::string& region,
                                                            std::chrono::steady_clock::time_point start) {
  auto names = list_table_names(client);
  if (!names) {
    return std::unexpected(ZevrinDbError::query(fmt::format("DynamoDB list_tables failed (region: {}): {}", region,
                                                            sdk_error_detail(names.error(), "ListTables"))));
  }
  std::vector<json::JsonValue> documents;
  documents.emplace_back(json::JsonObject{{"__summary", true}, {"total_tables", names->size()}, {"region", region}});
  for (std::size_t i = 0; i < names->size() && i < kDescribedTables; ++i) {
    const std::string& name = (*names)[i];
    auto table = describe_table(client, name);
    // Two levels: the request may have failed, or it succeeded without a table in the answer. Both
    // end in the placeholder below, so one table cannot spoil the snapshot.
    if (table && *table) {
      documents.push_back(table_stats(**table, name));
      continue;
    }
    // Only a failed request is logged; an answer without a table has no error to report.
    if (!table) {
      core::logging::warn(kLogTarget, "DynamoDB describe_table failed during monitor snapshot",
                          {core::logging::field("table", name),
                           core::logging::field("error", sdk_error_detail(table.error(), "DescribeTable"))});
    }
    documents.emplace_back(json::JsonObject{{"name", name}, {"status", "UNKNOWN"}});
  }
  return core::ExecutionResult{
      core::DocumentResult{std::move(documents), names->size() > kDescribedTables, elapsed_ms(start)}};
}

}  // namespace

// Only the presence of a member counts, not its value: {"describe_limits": false} still runs the
// command. When both names are present, describe_limits wins. Text that is not JSON, a JSON value
// that is no object and an object with neither name all get the same not_supported error.
DbResult<core::ExecutionResult> execute_admin_command(const DynamoClient& client, const std::string& region,
                                                      std::string_view command) {
  const auto start = std::chrono::steady_clock::now();
  const auto parsed = json::parse(command);
  if (parsed && parsed->is_object()) {
    if (parsed->as_object().find("describe_limits") != nullptr) return describe_limits(client, region, start);
    if (parsed->as_object().find("describe_tables_stats") != nullptr) {
      return admin_describe_tables_stats(client, region, start);
    }
  }
  return std::unexpected(ZevrinDbError::not_supported(
      "DynamoDB JSON commands are reserved for internal use \u2014 use PartiQL (e.g. SELECT * FROM \"TableName\")"));
}

}  // namespace zevrindb::driver_dynamodb
