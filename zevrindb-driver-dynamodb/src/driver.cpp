/*
 * Implements the DynamoDB driver and its session as thin holders of a region string and a shared
 * client. A statement given to either one ends up in execute_statement: the driver calls it
 * directly, and the session builds a temporary driver around the same client and goes through
 * that. Limits on rows and bytes are handed down as arguments, since neither object keeps state
 * between calls.
 */
#include "zevrindb/driver_dynamodb/driver.hpp"

#include <fmt/format.h>

#include "execute.hpp"
#include "filters.hpp"

namespace zevrindb::driver_dynamodb {

using core::DbResult;
using core::ZevrinDbError;

DynamoDbDriver::DynamoDbDriver(std::string region, std::shared_ptr<const DynamoClient> client)
    : region_(std::move(region)), client_(std::move(client)) {}

core::DatabaseType DynamoDbDriver::database_type() const { return core::DatabaseType::DynamoDb; }

DbResult<void> DynamoDbDriver::test_connection() const {
  // The answer's content is not read, so asking for one table name is enough, and a region without
  // tables passes too.
  auto answer = client_->call("ListTables", core::json::JsonObject{{"Limit", 1}});
  if (!answer) {
    return std::unexpected(ZevrinDbError::connection(fmt::format(
        "DynamoDB connection test failed (region: {}): {}", region_, sdk_error_detail(answer.error(), "ListTables"))));
  }
  return {};
}

// Nothing is closed here; the client goes away with the last shared pointer to it.
DbResult<void> DynamoDbDriver::disconnect() const { return {}; }

DbResult<std::unique_ptr<core::DbSession>> DynamoDbDriver::open_session() const {
  // The session takes its own share of the client, so it can outlive the driver that opened it.
  return std::make_unique<DynamoDbSession>(region_, client_);
}

DbResult<core::ExecutionResult> DynamoDbDriver::execute_with_max_rows(std::string_view statement,
                                                                      std::uint32_t max_rows) const {
  // Without a byte cap, max_rows and a LIMIT in the statement are what bound the result.
  return execute_with_limits(statement, max_rows, std::nullopt);
}

DbResult<core::ExecutionResult> DynamoDbDriver::execute_with_limits(
    std::string_view statement, std::uint32_t max_rows, std::optional<std::uint64_t> max_result_bytes) const {
  return execute_statement(*client_, region_, statement, max_rows, max_result_bytes);
}

core::DbParadigm DynamoDbDriver::db_paradigm() const { return core::DbParadigm::KeyValue; }

std::string_view DynamoDbDriver::native_query_language() const { return "PartiQL"; }

std::string_view DynamoDbDriver::query_template() const { return "SELECT * FROM \"TableName\""; }

std::optional<std::string> DynamoDbDriver::display_database() const { return region_; }

std::string DynamoDbDriver::quote_identifier(std::string_view identifier) const { return quote_name(identifier); }

std::string_view DynamoDbDriver::default_schema() const { return "default"; }

// Row caps are applied while paging, not in the statement.
std::string DynamoDbDriver::apply_limit(std::string_view statement, std::uint32_t) const {
  return std::string(statement);
}

DynamoDbSession::DynamoDbSession(std::string region, std::shared_ptr<const DynamoClient> client)
    : region_(std::move(region)), client_(std::move(client)) {}

DbResult<core::ExecutionResult> DynamoDbSession::execute_with_max_rows(std::string_view statement,
                                                                       std::uint32_t max_rows) const {
  // The temporary driver copies the region and the shared pointer; no new client is made.
  return DynamoDbDriver(region_, client_).execute_with_max_rows(statement, max_rows);
}

DbResult<core::ExecutionResult> DynamoDbSession::execute_with_limits(
    std::string_view statement, std::uint32_t max_rows, std::optional<std::uint64_t> max_result_bytes) const {
  return DynamoDbDriver(region_, client_).execute_with_limits(statement, max_rows, max_result_bytes);
}

}  // namespace zevrindb::driver_dynamodb
