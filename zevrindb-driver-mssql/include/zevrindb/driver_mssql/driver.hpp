#pragma once

// The SQL Server driver: a pool of signed-in tds clients for one server. Every
// operation that talks to the server borrows a client through get_conn.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tds/client.hpp"
#include "zevrindb/core/traits/driver.hpp"
#include "zevrindb/driver_mssql/pool.hpp"
#include "zevrindb/pool/pool.hpp"

namespace zevrindb::driver_mssql {

using ClientPool = zevrindb::pool::Pool<tds::Client, PoolError>;
using ClientLease = ClientPool::Lease;

inline constexpr std::string_view kAccessTokenRefused =
    "Azure AD access token expired or invalid — reconnect with a fresh token";

// The pool's error sink: logs background connect and validation errors
// ("MSSQL pool connection error", warning) and remembers a refused sign-in.
class LoginFailureSink {
 public:
  explicit LoginFailureSink(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}
  void sink(const PoolError& error) const;
  LoginFailureSink boxed_clone() const { return LoginFailureSink(flag_); }
  std::string debug() const;

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

// A cheap shared handle of the driver's pool and its flags.
class MssqlPool {
 public:
  MssqlPool(std::shared_ptr<ClientPool> clients, std::shared_ptr<const ConnectionManager> manager,
            std::shared_ptr<std::atomic<bool>> login_failed, bool uses_access_token, std::uint32_t timeout_secs)
      : clients_(std::move(clients)),
        manager_(std::move(manager)),
        login_failed_(std::move(login_failed)),
        uses_access_token_(uses_access_token),
        timeout_secs_(timeout_secs) {}

  // One validated client within the connect time-out, or Connection: the
  // access-token text after a refused token, else the time-out text.
  core::DbResult<ClientLease> get() const;

  bool login_failed() const noexcept { return login_failed_->load(); }
  bool uses_access_token() const noexcept { return uses_access_token_; }
  const std::shared_ptr<ClientPool>& clients() const noexcept { return clients_; }
  // Opens clients outside the pool's count, for pinned sessions.
  const ConnectionManager& manager() const noexcept { return *manager_; }

 private:
  std::shared_ptr<ClientPool> clients_;
  std::shared_ptr<const ConnectionManager> manager_;
  std::shared_ptr<std::atomic<bool>> login_failed_;
  bool uses_access_token_;
  std::uint32_t timeout_secs_;
};

// "Timed out after {T}s waiting for a SQL Server connection from the pool".
std::string checkout_timeout_text(std::uint32_t timeout_secs);

class MssqlDriver final : public core::DatabaseDriver {
 public:
  explicit MssqlDriver(MssqlPool pool) : pool_(std::move(pool)) {}

  // Lends one pooled client; it goes back when the lease ends.
  core::DbResult<ClientLease> get_conn() const { return pool_.get(); }
  const MssqlPool& pool() const noexcept { return pool_; }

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
  std::optional<std::string> server_version() const override;
  core::DbResult<std::unique_ptr<core::DbSession>> open_session() const override;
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
  core::DbResult<std::vector<std::string>> list_databases() const override;
  core::DbResult<void> create_table(std::string_view schema, std::string_view table,
                                    std::span<const core::ColumnDefinition> columns) const override;
  core::DbResult<std::optional<std::string>> get_view_definition(std::string_view schema,
                                                                 std::string_view view) const override;
  core::DbResult<std::string> get_table_ddl(std::string_view schema, std::string_view table) const override;
  core::DatabaseMetadata database_metadata() const override;
  std::string quote_identifier(std::string_view identifier) const override;
  std::string_view default_schema() const override;
  core::SqlLexicalRules sql_lexical_rules() const override;
  std::string apply_limit(std::string_view sql, std::uint32_t limit) const override;

 private:
  MssqlPool pool_;
};

}  // namespace zevrindb::driver_mssql
