/*
 * Serves table browsing and statement execution over one region string and one shared client. The
 * driver class covers both: its listing, key, index, count and row calls go to the service anew
 * each time, since it keeps no table description between calls. The session class carries the same
 * pair of fields for statement execution alone. Methods are const and the client is held as const,
 * so calls leave nothing behind that a later call would depend on, and no order between them is
 * required.
 */
#pragma once

// An open DynamoDB connection: the region and one shared signed client. No
// server session exists; sessions share the client and delegate to a driver.

#include <memory>
#include <string>

#include "zevrindb/core/traits/driver.hpp"
#include "zevrindb/driver_dynamodb/client.hpp"

namespace zevrindb::driver_dynamodb {

class DynamoDbDriver final : public core::DatabaseDriver {
 public:
  DynamoDbDriver(std::string region, std::shared_ptr<const DynamoClient> client);

  // The reference points into the driver and is valid only as long as the driver is.
  const std::string& region() const noexcept { return region_; }

  core::DatabaseType database_type() const override;
  core::DbResult<void> test_connection() const override;
  core::DbResult<void> disconnect() const override;
  core::DbResult<std::unique_ptr<core::DbSession>> open_session() const override;

  core::DbResult<std::vector<std::string>> list_schemas() const override;
  core::DbResult<std::vector<core::Table>> list_tables(std::string_view schema) const override;
  // Reports the key attributes only. Other attributes may differ from item to item and appear in
  // no table description, so this list is not the full set a row can hold.
  core::DbResult<std::vector<core::Column>> get_columns(std::string_view schema, std::string_view table) const override;
  core::DbResult<std::vector<core::Constraint>> get_constraints(std::string_view schema,
                                                                std::string_view table) const override;
  core::DbResult<std::vector<core::ForeignKey>> get_foreign_keys(std::string_view schema,
                                                                 std::string_view table) const override;
  core::DbResult<std::vector<core::Index>> get_indexes(std::string_view schema, std::string_view table) const override;
  core::DbResult<core::ExecutionResult> execute_with_max_rows(std::string_view statement,
                                                              std::uint32_t max_rows) const override;
  core::DbResult<core::ExecutionResult> execute_with_limits(
      std::string_view statement, std::uint32_t max_rows, std::optional<std::uint64_t> max_result_bytes) const override;
  // Columns are gathered from the items of the page being read, so two pages of one table can come
  // back with different columns.
  core::DbResult<core::QueryResult> get_rows(std::string_view schema, std::string_view table,
                                             const core::RowQueryOptions& options) const override;
  // Takes the total from the table's description instead of reading items, which is why any filter
  // is refused.
  core::DbResult<std::uint64_t> count_rows(std::string_view schema, std::string_view table,
                                           std::span<const core::Filter> filters) const override;
  // This method and the three up to create_table answer not_supported without sending a request;
  // changes to data go through the statement methods.
  core::DbResult<void> insert_row(std::string_view schema, std::string_view table,
                                  const core::json::JsonObject& values) const override;
  core::DbResult<void> update_row(std::string_view schema, std::string_view table, const core::PrimaryKey& key,
                                  const core::json::JsonObject& values) const override;
  core::DbResult<void> delete_row(std::string_view schema, std::string_view table,
                                  const core::PrimaryKey& key) const override;
  core::DbResult<void> create_table(std::string_view schema, std::string_view table,
                                    std::span<const core::ColumnDefinition> columns) const override;

  core::DbParadigm db_paradigm() const override;
  std::string_view native_query_language() const override;
  std::string_view query_template() const override;
  core::DatabaseMetadata database_metadata() const override;
  std::optional<std::string> display_database() const override;
  std::string quote_identifier(std::string_view identifier) const override;
  std::string_view default_schema() const override;
  std::string apply_limit(std::string_view statement, std::uint32_t limit) const override;

 private:
  std::string region_;
  // Shared ownership: the client lives until the last driver or session holding it is gone,
  // whichever that is.
  std::shared_ptr<const DynamoClient> client_;
};

class DynamoDbSession final : public core::DbSession {
 public:
  DynamoDbSession(std::string region, std::shared_ptr<const DynamoClient> client);

  core::DbResult<core::ExecutionResult> execute_with_max_rows(std::string_view statement,
                                                              std::uint32_t max_rows) const override;
  core::DbResult<core::ExecutionResult> execute_with_limits(
      std::string_view statement, std::uint32_t max_rows, std::optional<std::uint64_t> max_result_bytes) const override;

 private:
  std::string region_;
  std::shared_ptr<const DynamoClient> client_;
};

}  // namespace zevrindb::driver_dynamodb
