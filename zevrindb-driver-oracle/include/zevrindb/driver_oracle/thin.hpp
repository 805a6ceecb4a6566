#pragma once

// The Oracle driver in thin mode: one wire session over tidewire, shared by
// every statement of the connection, with a copy of the connection's
// settings to reconnect when the server drops the session.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tidewire/connection.hpp"
#include "zevrindb/core/entities/connection/connection_info.hpp"
#include "zevrindb/core/traits/driver.hpp"
#include "zevrindb/driver_oracle/sql_text.hpp"

namespace zevrindb::driver_oracle {

class FairMutex;

class OracleThinDriver final : public core::DatabaseDriver {
 public:
  // Takes the logged-on session, the schema read for it and the settings
  // to reconnect with.
  OracleThinDriver(tidewire::Connection conn, std::string current_schema,
                   std::shared_ptr<const core::ConnectionInfo> connect_info);
  ~OracleThinDriver() override;

  // A statement that returns rows, with at most `max_rows` of them
  // (`has_more_rows` exact). Revives a lost session first; a session the
  // server drops now is revived by the next statement.
  core::DbResult<tidewire::QueryResult> run_query(std::string_view sql, std::vector<tidewire::Value> binds = {},
                                                  std::size_t max_rows = tidewire::Connection::kDefaultMaxRows) const;
  // Any other statement; the count the server reports. `commit` ends the
  // transaction with it.
  core::DbResult<std::uint64_t> run_dml(std::string_view sql, std::vector<tidewire::Value> binds = {},
                                        bool commit = false) const;

  core::DatabaseType database_type() const override;
  core::DbResult<void> test_connection() const override;
  core::DbResult<void> disconnect() const override;
  core::DbResult<std::vector<std::string>> list_schemas() const override;
  core::DbResult<std::vector<core::Table>> list_tables(std::string_view schema) const override;
  core::DbResult<std::vector<core::Column>> get_columns(std::string_view schema, std::string_view table) const override;
  core::DbResult<std::vector<core::Constraint>> get_constraints(std::string_view schema,
                                                                std::string_view table) const override;
  core::DbResult<std::vector<core::ForeignKey>> get_foreign_keys(std::string_view schema,
                                                                 std::string_view table) const override;
  core::DbResult<std::vector<core::Index>> get_indexes(std::string_view schema, std::string_view table) const override;
  core::DbResult<core::ExecutionResult> execute_with_max_rows(std::string_view sql,
                                                              std::uint32_t max_rows) const override;
  bool supports_session_pinning() const override;
  std::optional<std::string_view> driver_variant() const override;
  std::optional<std::string> server_version() const override;
  std::string apply_limit(std::string_view sql, std::uint32_t limit) const override;
  core::DbResult<core::QueryResult> get_rows(std::string_view schema, std::string_view table,
                                             const core::RowQueryOptions& options) const override;
  core::DbResult<std::uint64_t> count_rows(std::string_view schema, std::string_view table,
                                           std::span<const core::Filter> filters) const override;
  core::DbResult<void> insert_row(std::string_view schema, std::string_view table,
                                  const core::json::JsonObject& values) const override;
  core::DbResult<void> update_row(std::string_view schema, std::string_view table, const core::PrimaryKey& key,
                                  const core::json::JsonObject& values) const override;
  core::DbResult<void> delete_row(std::string_view schema, std::string_view table,
                                  const core::PrimaryKey& key) const override;
  core::DbResult<void> create_table(std::string_view schema, std::string_view table,
                                    std::span<const core::ColumnDefinition> columns) const override;
  core::DbResult<void> set_schema(std::string_view schema) const override;
  core::DbResult<std::optional<std::string>> get_view_definition(std::string_view schema,
                                                                 std::string_view view) const override;
  core::DatabaseMetadata database_metadata() const override;
  // The CREATE statement DBMS_METADATA writes under the five transforms;
  // the empty text when it answers NULL.
  core::DbResult<std::string> get_table_ddl(std::string_view schema, std::string_view table) const override;
  std::string quote_identifier(std::string_view identifier) const override;
  std::string_view default_schema() const override;
  core::SqlLexicalRules sql_lexical_rules() const override;

  const std::shared_ptr<const core::ConnectionInfo>& connect_info() const noexcept { return connect_info_; }

  // The monotonic clock that ages the cross-schema table lists.
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  void set_clock(Clock clock) { clock_ = std::move(clock); }

 private:
  // `run_query`, or with `any_statement` a statement of any kind: columns
  // and rows when the server describes them, else the count it reports,
  // with what it changed committed.
  core::DbResult<tidewire::QueryResult> run_on_wire(std::string_view sql, std::vector<tidewire::Value> binds,
                                                    std::size_t max_rows, bool any_statement) const;
  // Reconnects as the reason flags ask; the caller holds reconnect_lock_.
  core::DbResult<void> ensure_alive() const;
  core::DbResult<void> reconnect() const;
  // map_thin_err, marking the session lost when the answer is Connection.
  core::ZevrinDbError mapped_and_sorted(const tidewire::Error& error) const;
  // The objects of another schema this user may read, from a cache of 300
  // seconds; a failed privilege query answers an empty list, not cached.
  std::vector<core::Table> list_tables_cross_schema(const std::string& schema) const;
  // Own schema passes; elsewhere the table must be among the readable ones.
  core::DbResult<void> assert_table_accessible(std::string_view schema, std::string_view table) const;
  // The classes of the table's columns when there are filters to write.
  ClassMap class_map(std::string_view schema, std::string_view table, std::span<const core::Filter> filters) const;
  // An edit through run_dml, committed; `must_match` refuses a count of 0.
  core::DbResult<void> run_edit(const SqlResult<std::string>& sql, bool must_match) const;

  using TableCache =
      std::unordered_map<std::string, std::pair<std::vector<core::Table>, std::chrono::steady_clock::time_point>>;

  std::string current_schema_;
  // Lock order: reconnect_lock_, then conn_mutex_, then the wire client's own.
  std::unique_ptr<FairMutex> reconnect_lock_;
  std::unique_ptr<FairMutex> conn_mutex_;
  mutable tidewire::Connection conn_;  // guarded by conn_mutex_; replaced by a reconnect
  std::shared_ptr<const core::ConnectionInfo> connect_info_;
  mutable std::mutex table_cache_mutex_;
  mutable TableCache table_cache_;  // guarded by table_cache_mutex_; kept across reconnects
  Clock clock_ = [] { return std::chrono::steady_clock::now(); };
  mutable std::atomic<bool> poisoned_{false};
  mutable std::atomic<bool> closed_on_vstar_{false};
  mutable std::atomic<bool> closed_on_query_error_{false};
  mutable std::atomic<bool> session_killed_{false};
};

}  // namespace zevrindb::driver_oracle
