/*
 * Gives the application its Redshift operations by handing nearly all server work to a shared
 * connection pool, through the PostgreSQL driver's helpers or, where Redshift's catalogue differs,
 * through this driver's own schema functions. The only state that changes is the current schema,
 * kept under a shared mutex because const methods both read and write it. Setting it sends
 * nothing: the next statement or page of rows copies it and sends the search path on the
 * connection it borrows. Catalogue reads, counts and edits take the schema as an argument and
 * ignore the stored one.
 */
#include "zevrindb/driver_redshift/driver.hpp"

#include <mutex>

#include "zevrindb/driver_postgres/driver.hpp"
#include "zevrindb/driver_postgres/pooled.hpp"
#include "zevrindb/driver_postgres/row_access.hpp"
#include "zevrindb/driver_postgres/schema.hpp"
#include "zevrindb/driver_redshift/types.hpp"
#include "zevrindb/driver_redshift/schema.hpp"
#include "zevrindb/driver_redshift/session.hpp"

namespace zevrindb::driver_redshift {

using core::DbResult;

// The pool must not be null: the methods dereference it without a check.
RedshiftDriver::RedshiftDriver(std::shared_ptr<PgPool> pool) : pool_(std::move(pool)) {}

// Drops only this driver's share of the pool and does not close it; an open session is handed a
// share of its own.
RedshiftDriver::~RedshiftDriver() = default;

// Copies the schema under the shared lock and builds the text after releasing it, so a concurrent
// set_schema waits only for the copy.
std::string RedshiftDriver::prefix_with_set_search_path(std::string_view sql) const {
  std::optional<std::string> schema;
  {
    std::shared_lock lock(schema_mutex_);
    schema = current_schema_;
  }
  // Tests whether a schema was ever set, not whether the name is empty. Without one, the statement
  // runs under whatever search path the borrowed connection has.
  if (!schema) return std::string(sql);
  // Both statements travel as one text, so the search path applies on whichever pooled connection
  // runs it. This relies on the simple protocol, which accepts several statements in one text.
  return driver_postgres::PostgresDriver::schema_context_statement(*schema) + "; " + std::string(sql);
}

core::DatabaseType RedshiftDriver::database_type() const { return core::DatabaseType::Redshift; }

DbResult<void> RedshiftDriver::test_connection() const {
  return driver_postgres::driver::test_pooled_connection(*pool_);
}

DbResult<void> RedshiftDriver::disconnect() const {
  // Closing acts on the shared pool, so it also affects sessions that hold it. The pointer itself
  // stays set, and the result is always success.
  pool_->close();
  return {};
}

DbResult<core::ExecutionResult> RedshiftDriver::execute_with_max_rows(std::string_view sql,
                                                                      std::uint32_t max_rows) const {
  // Built once, before a connection is borrowed, so a second attempt sends the same text even if
  // set_schema runs in between.
  const std::string text = prefix_with_set_search_path(sql);
  // The caller's own text goes along for classification. With a schema set, "SELECT 1" is sent as
  // "SET search_path TO ...; SELECT 1", which starts with SET and would not count as a query, so
  // its rows would be lost if the prefixed text were classified.
  return driver_postgres::driver::execute_pooled(
      *pool_, [&](PgConnection& conn) { return driver::try_execute_on_conn(conn, text, sql, max_rows); }, false);
}

std::optional<std::string> RedshiftDriver::server_version() const {
  auto version = driver_postgres::driver::pooled_version_text(*pool_);
  // A failed read gives no version instead of an error, so callers cannot learn the cause here.
  if (!version) return std::nullopt;
  return driver::short_server_version(*version);
}

// The session gets the pool but not the current schema. A caller who wants one there can run the
// statement from schema_context_sql on the session.
DbResult<std::unique_ptr<core::DbSession>> RedshiftDriver::open_session() const {
  auto session = RedshiftSession::open(pool_);
  if (!session) return std::unexpected(std::move(session.error()));
  return std::unique_ptr<core::DbSession>(std::move(*session));
}

DbResult<void> RedshiftDriver::set_schema(std::string_view schema) const {
  // Exclusive, because readers copy the string under the shared lock and must not see it half
  // replaced.
  std::unique_lock lock(schema_mutex_);
  // The name is not checked against the server, so a misspelt one also returns success. Statements
  // that have already copied the old name keep it, and nothing here returns the driver to having
  // no schema.
  current_schema_ = std::string(schema);
  return {};
}

// Uses the same builder as the driver's own prefix, but neither reads nor changes the stored
// schema.
std::optional<std::string> RedshiftDriver::schema_context_sql(std::string_view schema) const {
  return driver_postgres::PostgresDriver::schema_context_statement(schema);
}

std::string RedshiftDriver::quote_identifier(std::string_view identifier) const {
  return driver_postgres::quote_pg_ident(identifier);
}

// A fixed name that does not follow set_schema.
std::string_view RedshiftDriver::default_schema() const { return "public"; }

core::SqlLexicalRules RedshiftDriver::sql_lexical_rules() const { return core::kRedshiftLexicalRules; }

// Catalogue reads never carry the search-path prefix: the schema is always named.
DbResult<std::vector<std::string>> RedshiftDriver::list_schemas() const { return schema::list_schemas(*pool_); }
DbResult<std::vector<std::string>> RedshiftDriver::list_databases() const {
  return driver_postgres::schema::list_databases(*pool_);
}
DbResult<std::vector<core::Table>> RedshiftDriver::list_tables(std::string_view schema) const {
  return schema::list_tables(*pool_, schema);
}
DbResult<std::vector<core::Column>> RedshiftDriver::get_columns(std::string_view schema, std::string_view table) const {
  return schema::get_columns(*pool_, schema, table);
}
DbResult<std::vector<core::Constraint>> RedshiftDriver::get_constraints(std::string_view schema,
                                                                        std::string_view table) const {
  return schema::get_constraints(*pool_, schema, table);
}
DbResult<std::vector<core::ForeignKey>> RedshiftDriver::get_foreign_keys(std::string_view schema,
                                                                         std::string_view table) const {
  return schema::get_foreign_keys(*pool_, schema, table);
}
DbResult<core::TableBatch<core::ForeignKey>> RedshiftDriver::get_foreign_keys_batch(
    std::string_view schema, std::span<const std::string> tables) const {
  return schema::get_foreign_keys_batch(*pool_, schema, tables);
}
// Redshift has no indexes to read: nothing is sent.
DbResult<std::vector<core::Index>> RedshiftDriver::get_indexes(std::string_view, std::string_view) const {
  return std::vector<core::Index>{};
}
DbResult<std::optional<std::string>> RedshiftDriver::get_view_definition(std::string_view schema,
                                                                         std::string_view view) const {
  return schema::get_view_definition(*pool_, schema, view);
}

namespace {

// No indexes, and keys are not enforced: every column orders a page.
const driver_postgres::rows::BrowseDialect kRedshiftBrowse{schema::column_class_map,
                                                           schema::column_classes,
                                                           schema::get_columns,
                                                           nullptr,
                                                           driver_postgres::driver::HexFilterForm::FromHex,
                                                           &redshift_value_conversion()};

}  // namespace

// The page follows the current schema: its search path is set on the same
// connection just before (a prefix cannot share an extended-protocol
// statement). Counts and edits name their schema and carry none.
DbResult<core::QueryResult> RedshiftDriver::get_rows(std::string_view schema, std::string_view table,
                                                     const core::RowQueryOptions& options) const {
  // Stays empty while no schema is set, and then no search path is sent before the page. As in
  // prefix_with_set_search_path, the lock covers only the copy and is free before any network
  // work.
  std::optional<std::string> before;
  {
    std::shared_lock lock(schema_mutex_);
    if (current_schema_) before = driver_postgres::PostgresDriver::schema_context_statement(*current_schema_);
  }
  return driver_postgres::rows::get_rows(*pool_, schema, table, options, kRedshiftBrowse, before);
}
DbResult<std::uint64_t> RedshiftDriver::count_rows(std::string_view schema, std::string_view table,
                                                   std::span<const core::Filter> filters) const {
  // Takes the same dialect as get_rows, so a filter is built by the same column classes and the
  // count matches the pages it belongs to.
  return driver_postgres::rows::count_rows(*pool_, schema, table, filters, kRedshiftBrowse);
}
DbResult<void> RedshiftDriver::insert_row(std::string_view schema, std::string_view table,
                                          const core::json::JsonObject& values) const {
  return driver_postgres::rows::insert_row(*pool_, schema, table, values);
}
DbResult<void> RedshiftDriver::update_row(std::string_view schema, std::string_view table, const core::PrimaryKey& key,
                                          const core::json::JsonObject& values) const {
  return driver_postgres::rows::update_row(*pool_, schema, table, key, values);
}
DbResult<void> RedshiftDriver::delete_row(std::string_view schema, std::string_view table,
                                          const core::PrimaryKey& key) const {
  return driver_postgres::rows::delete_row(*pool_, schema, table, key);
}
// Reports a row count where update_row reports only success. The count matters because duplicates
// can exist: if two rows hold id 7, the key id = 7 names both.
DbResult<std::uint64_t> RedshiftDriver::update_one_row(std::string_view schema, std::string_view table,
                                                       const core::PrimaryKey& key,
                                                       const core::json::JsonObject& values) const {
  return driver_postgres::rows::update_one_row(*pool_, schema, table, key, values);
}
DbResult<std::uint64_t> RedshiftDriver::delete_one_row(std::string_view schema, std::string_view table,
                                                       const core::PrimaryKey& key) const {
  return driver_postgres::rows::delete_one_row(*pool_, schema, table, key);
}

DbResult<std::string> RedshiftDriver::get_table_ddl(std::string_view schema, std::string_view table) const {
  return schema::get_table_ddl(*pool_, schema, table);
}

// Column types are checked before anything is sent; VARCHAR(MAX) is Redshift's.
DbResult<void> RedshiftDriver::create_table(std::string_view schema, std::string_view table,
                                            std::span<const core::ColumnDefinition> columns) const {
  return driver_postgres::rows::create_table(*pool_, schema, table, columns, true);
}

}  // namespace zevrindb::driver_redshift
