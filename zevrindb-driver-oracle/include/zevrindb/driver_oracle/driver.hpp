#pragma once

// The Oracle driver in thick mode: one Instant Client session shared by the
// driver, its pinned sessions and its cancel handles. Every client call
// blocks, under a reader-writer lock that only disconnect takes exclusively.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "zevrindb/core/traits/driver.hpp"
#include "zevrindb/driver_oracle/oci/client.hpp"

namespace zevrindb::driver_oracle {

// One statement of one pinned session: which caller a cancel may stop.
struct StatementTicket {
  std::uint64_t session = 0;  // 0: the driver's own operations
  std::uint64_t sequence = 0;
  friend bool operator==(const StatementTicket&, const StatementTicket&) = default;
};

// The client session behind its lock. `broken` marks a lock whose exclusive
// holder ended abnormally; the session is not used again then. `inside`
// lists the callers inside the client now: a break stops whatever call is
// running on the session, so a cancel breaks only when its own statement is
// the one call there.
struct ThickConnection {
  std::shared_mutex lock;
  std::unique_ptr<oci::Connection> conn;
  std::atomic<bool> broken{false};
  std::mutex inside_mutex;
  std::vector<StatementTicket> inside;  // guarded by inside_mutex
  std::atomic<std::uint64_t> next_session{1};

  explicit ThickConnection(std::unique_ptr<oci::Connection> c) : conn(std::move(c)) {}
};

// Sends `sql` as it is, as a PL/SQL block or wrapped into one, and answers
// the affected variant for statements (each committed at once). Called with
// the shared lock held.
core::DbResult<core::ExecutionResult> run_query_blocking(oci::Connection& conn, std::string_view sql,
                                                         std::uint32_t max_rows);

// The columns and at most `max_rows` rows of an open result; one fetch past
// the cap sets `truncated`. Called with the shared lock held.
core::DbResult<core::QueryResult> read_result(oci::Rows& rows, std::uint32_t max_rows);

// What is sent for `sql`: a PL/SQL block unchanged, several statements
// wrapped into BEGIN ... END;, else the text without its trailing semicolons.
std::string thick_statement_text(std::string_view sql);

// Connection for the lost-session errors (is_dead_oracle_error), else Query,
// with the sanitised text.
core::ZevrinDbError query_err(const oci::OracleError& error);

class OracleDriver final : public core::DatabaseDriver {
 public:
  // Takes a logged-on session and its current schema (upper case).
  OracleDriver(std::unique_ptr<oci::Connection> conn, std::string current_schema);

  core::DatabaseType database_type() const override;
  core::DbResult<void> test_connection() const override;
  core::DbResult<void> disconnect() const override;
  std::optional<std::string> server_version() const override;
  core::DbResult<std::unique_ptr<core::DbSession>> open_session() const override;
  std::optional<std::string> schema_context_sql(std::string_view schema) const override;
  std::string apply_limit(std::string_view sql, std::uint32_t limit) const override;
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
  std::optional<std::string_view> driver_variant() const override;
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
  core::DbResult<std::string> get_table_ddl(std::string_view schema, std::string_view table) const override;
  core::DatabaseMetadata database_metadata() const override;
  std::string quote_identifier(std::string_view identifier) const override;
  std::string_view default_schema() const override;
  core::SqlLexicalRules sql_lexical_rules() const override;

 private:
  // Runs `work` on the connection under the shared lock, after the lost
  // check; a Connection error marks the driver lost.
  template <typename T, typename F>
  core::DbResult<T> blocking(F&& work) const;

  std::string current_schema_;
  std::shared_ptr<ThickConnection> conn_;
  mutable std::atomic<bool> lost_{false};
};

}  // namespace zevrindb::driver_oracle
