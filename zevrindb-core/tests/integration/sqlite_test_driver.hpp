/*
 * Declares a final DatabaseDriver that pairs one SQLite handle with a log of the calls made on it.
 * A test builds the driver, fills tables through prepare, runs the code under test and then
 * compares what calls returns. The interface's operations are const, so the log and the mutex
 * beside it are mutable. The mutex member also makes the class impossible to copy, so two drivers
 * cannot come to hold the same handle that way.
 */
#pragma once

// A driver for tests of the interface defaults: statements and the catalogue
// lookups run on a real in-memory SQLite database; every other operation
// refuses. It records the calls the defaults make.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "zevrindb/core/traits/driver.hpp"

// Forward declaration only: the class holds a pointer, so includers of this header do not need
// SQLite's own header.
struct sqlite3;

namespace zevrindb::core::testing {

class SqliteTestDriver final : public DatabaseDriver {
 public:
  // database_type answers with kind unchanged, so a test can have the defaults see another
  // database type while the statements still run on SQLite.
  explicit SqliteTestDriver(DatabaseType kind = DatabaseType::Sqlite);
  ~SqliteTestDriver() override;

  // Runs a script outside the recorded calls (setting up tables).
  void prepare(const std::string& script) const;
  // The statement list_schemas runs; a broken one makes it fail.
  void set_schema_query(std::string sql) { schema_query_ = std::move(sql); }

  // Calls seen so far: "execute_with_max_rows:10000", "get_columns:b".
  std::vector<std::string> calls() const;

  DatabaseType database_type() const override { return kind_; }
  DbResult<ExecutionResult> execute_with_max_rows(std::string_view sql, std::uint32_t max_rows) const override;
  DbResult<std::vector<std::string>> list_schemas() const override;
  DbResult<std::vector<Column>> get_columns(std::string_view schema, std::string_view table) const override;
  DbResult<std::vector<ForeignKey>> get_foreign_keys(std::string_view schema, std::string_view table) const override;
  DbResult<std::vector<Index>> get_indexes(std::string_view schema, std::string_view table) const override;

  DbResult<void> test_connection() const override;
  DbResult<void> disconnect() const override;
  DbResult<std::vector<Table>> list_tables(std::string_view schema) const override;
  DbResult<std::vector<Constraint>> get_constraints(std::string_view schema, std::string_view table) const override;
  DbResult<QueryResult> get_rows(std::string_view schema, std::string_view table,
                                 const RowQueryOptions& options) const override;
  DbResult<std::uint64_t> count_rows(std::string_view schema, std::string_view table,
                                     std::span<const Filter> filters) const override;
  DbResult<void> insert_row(std::string_view schema, std::string_view table,
                            const json::JsonObject& values) const override;
  DbResult<void> update_row(std::string_view schema, std::string_view table, const PrimaryKey& key,
                            const json::JsonObject& values) const override;
  DbResult<void> delete_row(std::string_view schema, std::string_view table, const PrimaryKey& key) const override;
  DbResult<void> create_table(std::string_view schema, std::string_view table,
                              std::span<const ColumnDefinition> columns) const override;
  DatabaseMetadata database_metadata() const override;
  std::string quote_identifier(std::string_view identifier) const override;
  std::string_view default_schema() const override { return "main"; }

 private:
  struct Rows {
    std::vector<std::string> columns;
    std::vector<std::vector<CellValue>> rows;
    bool truncated = false;
  };
  DbResult<Rows> query(std::string_view sql, std::uint32_t max_rows) const;
  void record(std::string call) const;

  DatabaseType kind_;
  sqlite3* db_ = nullptr;
  // SQLite numbers its main database 0 in this list, so a plain in-memory connection yields the
  // single name main, the same name default_schema returns. set_schema_query replaces this text
  // without taking mutex_, so call it before other threads use the driver.
  std::string schema_query_ = "SELECT name FROM pragma_database_list ORDER BY seq";
  mutable std::mutex mutex_;
  mutable std::vector<std::string> calls_;
};

}  // namespace zevrindb::core::testing
