#include "zevrindb/driver_mongodb/driver.hpp"

#include <fmt/format.h>

#include "command.hpp"
#include "describe_statement.hpp"
#include "execute.hpp"

namespace zevrindb::driver_mongodb {

using core::DbResult;
using core::ZevrinDbError;

namespace {

// Drivers and sessions run statements alike: a client from the shared pool,
// in the current database.
DbResult<core::ExecutionResult> run_statement(const ClientPool& pool, const CurrentDatabase& current,
                                              std::string_view statement, std::uint32_t max_rows,
                                              std::optional<std::uint64_t> max_result_bytes) {
  auto lease = pool.pop();
  return execute_statement(lease.get(), current.get(), statement, max_rows, max_result_bytes);
}

}  // namespace

MongoDbDriver::MongoDbDriver(std::shared_ptr<const ClientPool> pool, std::string database)
    : pool_(std::move(pool)), database_(std::move(database)), current_(std::make_shared<CurrentDatabase>(database_)) {}

std::string MongoDbDriver::resolve(std::string_view database) const {
  return database.empty() ? active_db() : std::string(database);
}

core::DatabaseType MongoDbDriver::database_type() const { return core::DatabaseType::MongoDb; }

DbResult<void> MongoDbDriver::test_connection() const {
  auto lease = pool_->pop();
  auto reply = run_command(lease.get(), "admin", "ping");
  if (!reply) return std::unexpected(ZevrinDbError::connection(fmt::format("MongoDB ping failed: {}", reply.error())));
  return {};
}

DbResult<void> MongoDbDriver::disconnect() const { return {}; }

std::optional<std::string> MongoDbDriver::server_version() const {
  auto lease = pool_->pop();
  auto reply = run_command(lease.get(), "admin", "buildInfo");
  if (!reply) return std::nullopt;
  bson_iter_t iter;
  if (!bson_iter_init_find(&iter, (*reply)->get(), "version") || !BSON_ITER_HOLDS_UTF8(&iter)) return std::nullopt;
  return fmt::format("MongoDB {}", bson_iter_utf8(&iter, nullptr));
}

DbResult<std::unique_ptr<core::DbSession>> MongoDbDriver::open_session() const {
  return std::make_unique<MongoDbSession>(pool_, database_, current_);
}

DbResult<core::ExecutionResult> MongoDbDriver::execute_with_max_rows(std::string_view statement,
                                                                     std::uint32_t max_rows) const {
  return execute_with_limits(statement, max_rows, std::nullopt);
}

DbResult<core::ExecutionResult> MongoDbDriver::execute_with_limits(
    std::string_view statement, std::uint32_t max_rows, std::optional<std::uint64_t> max_result_bytes) const {
  return run_statement(*pool_, *current_, statement, max_rows, max_result_bytes);
}

std::optional<core::DocumentCommand> MongoDbDriver::document_command(std::string_view statement) const {
  return describe_statement(statement);
}

core::DbParadigm MongoDbDriver::db_paradigm() const { return core::DbParadigm::Document; }

std::string_view MongoDbDriver::native_query_language() const { return "MQL"; }

std::string_view MongoDbDriver::query_template() const { return "db.collection.find({})"; }

core::DatabaseMetadata MongoDbDriver::database_metadata() const {
  core::DatabaseMetadata metadata;
  metadata.database_type = "mongodb";
  metadata.operators = {"=", "!=", "<", ">", "<=", ">="};
  metadata.capabilities.supports_schemas = true;
  metadata.capabilities.supports_database_switch = true;
  return metadata;
}

std::optional<std::string> MongoDbDriver::display_database() const { return database_; }

std::string MongoDbDriver::quote_identifier(std::string_view identifier) const { return std::string(identifier); }

std::string_view MongoDbDriver::default_schema() const { return database_; }

std::string MongoDbDriver::apply_limit(std::string_view statement, std::uint32_t) const {
  return std::string(statement);
}

MongoDbSession::MongoDbSession(std::shared_ptr<const ClientPool> pool, std::string database,
                               std::shared_ptr<CurrentDatabase> current)
    : pool_(std::move(pool)), database_(std::move(database)), current_(std::move(current)) {}

DbResult<core::ExecutionResult> MongoDbSession::execute_with_max_rows(std::string_view statement,
                                                                      std::uint32_t max_rows) const {
  return execute_with_limits(statement, max_rows, std::nullopt);
}

DbResult<core::ExecutionResult> MongoDbSession::execute_with_limits(
    std::string_view statement, std::uint32_t max_rows, std::optional<std::uint64_t> max_result_bytes) const {
  return run_statement(*pool_, *current_, statement, max_rows, max_result_bytes);
}

bool MongoDbSession::is_alive() const { return true; }

}  // namespace zevrindb::driver_mongodb
