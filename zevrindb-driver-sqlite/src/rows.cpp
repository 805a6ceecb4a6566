// The data browser: pages of rows, counts, row editing and new tables. Table
// names are never qualified with a schema; every query of one operation runs
// on one hold of the connection.

#include <algorithm>
#include <chrono>
#include <functional>
#include <unordered_set>

#include <sqlite3.h>

#include "catalogue.hpp"
#include "errors.hpp"
#include "row_sql.hpp"
#include "statements.hpp"
#include "with_connection.hpp"
#include "zevrindb/core/entities/page_order.hpp"
#include "zevrindb/driver_sqlite/driver.hpp"
#include "zevrindb/driver_sqlite/types.hpp"

namespace zevrindb::driver_sqlite {

namespace {

constexpr std::string_view kMainSchema = "main";
constexpr std::string_view kNoRowMatched = "No row matched the given primary key; it may have been changed or deleted.";

ColumnClassMap column_classes(std::span<const core::Column> columns) {
  ColumnClassMap classes;
  for (const core::Column& column : columns) classes.emplace(column.name, classify_sqlite_type(column.data_type));
  return classes;
}

// Classes of the table's columns, looked up only when there are filters; a
// failed lookup leaves every column Numeric.
ColumnClassMap column_class_map(SqliteConnection& conn, std::string_view table, std::span<const core::Filter> filters) {
  ColumnClassMap classes;
  if (filters.empty()) return classes;
  auto columns = table_columns(conn, table);
  if (!columns) return classes;
  return column_classes(*columns);
}

core::DbResult<std::string> filtered_where(SqliteConnection& conn, std::string_view table,
                                           std::span<const core::Filter> filters) {
  return where_clause(filters, column_class_map(conn, table, filters));
}

std::vector<BindValue> value_parameters(const core::json::JsonObject& values) {
  std::vector<BindValue> params;
  params.reserve(values.size());
  for (const auto& [column, value] : values) params.push_back(json_parameter(value));
  return params;
}

// The composite key's pairs, or the fixed refusals of the key forms that
// cannot be used; checked before anything is sent.
core::DbResult<const core::PrimaryKey::Composite*> composite_key(const core::PrimaryKey& key) {
  if (key.is_single()) {
    return std::unexpected(core::ZevrinDbError::query("Single-value primary key not supported. Use Composite format."));
  }
  const auto& pairs = std::get<core::PrimaryKey::Composite>(key.value);
  if (pairs.empty()) return std::unexpected(core::ZevrinDbError::query("Primary key must have at least one column."));
  return &pairs;
}

// Key columns whose values the driver shows as X'..' text.
std::expected<std::unordered_set<std::string>, SqlError> blob_key_columns(SqliteConnection& conn,
                                                                          std::string_view table,
                                                                          const core::PrimaryKey::Composite& key) {
  std::unordered_set<std::string> blobs;
  const bool has_text =
      std::ranges::any_of(key, [](const auto& pair) { return pair.second.kind() == core::CellValue::Kind::Text; });
  if (!has_text) return blobs;
  auto columns = table_columns(conn, table);
  if (!columns) return std::unexpected(std::move(columns.error()));
  for (const core::Column& column : *columns) {
    if (column_type_name(column.data_type.c_str()) == "BLOB") blobs.insert(column.name);
  }
  return blobs;
}

using EditSql = std::function<std::string(std::string_view key_where)>;

// Runs an UPDATE or DELETE of the rows a key names; the rows it touched.
core::DbResult<std::uint64_t> edit_rows(SqliteConnection& conn, std::string_view table,
                                        const core::PrimaryKey::Composite& key, std::vector<BindValue> params,
                                        const EditSql& make_sql) {
  auto blobs = blob_key_columns(conn, table, key);
  if (!blobs) return std::unexpected(query_error(blobs.error()));
  KeyFilter filter = key_filter(key, *blobs);
  params.insert(params.end(), std::make_move_iterator(filter.params.begin()),
                std::make_move_iterator(filter.params.end()));
  auto changed = execute_bound(conn, make_sql(filter.where), params);
  if (!changed) return std::unexpected(query_error(changed.error()));
  return *changed;
}

// The same for one row by its key; no matching row is an error.
core::DbResult<void> edit_row(SqliteConnection& conn, std::string_view table, const core::PrimaryKey::Composite& key,
                              std::vector<BindValue> params, const EditSql& make_sql) {
  auto changed = edit_rows(conn, table, key, std::move(params), make_sql);
  if (!changed) return std::unexpected(std::move(changed.error()));
  if (*changed == 0) return std::unexpected(core::ZevrinDbError::query(std::string(kNoRowMatched)));
  return {};
}

// The same under a savepoint, kept only when exactly one row was touched. A
// savepoint, not a transaction: inside a transaction the user opened on this
// connection the edit stays part of it, as any edit there would.
core::DbResult<std::uint64_t> edit_one_row(SqliteConnection& conn, std::string_view table,
                                           const core::PrimaryKey::Composite& key, std::vector<BindValue> params,
                                           const EditSql& make_sql) {
  if (auto begun = execute_bound(conn, "SAVEPOINT zevrindb_row_edit", {}); !begun) {
    return std::unexpected(query_error(begun.error()));
  }
  auto touched = edit_rows(conn, table, key, std::move(params), make_sql);
  const auto give_back = [&] {
    (void)execute_bound(conn, "ROLLBACK TO zevrindb_row_edit", {});
    (void)execute_bound(conn, "RELEASE zevrindb_row_edit", {});
  };
  if (!touched || *touched != 1) {
    give_back();
    return touched;
  }
  if (auto kept = execute_bound(conn, "RELEASE zevrindb_row_edit", {}); !kept) {
    // A COMMIT that failed (a busy file) leaves the savepoint open.
    give_back();
    return std::unexpected(query_error(kept.error()));
  }
  return touched;
}

// The one schema of the driver's database; another name is no table of it.
core::DbResult<void> check_schema(std::string_view schema, std::string_view table) {
  if (schema != kMainSchema) return std::unexpected(core::table_not_found(schema, table));
  return {};
}

}  // namespace

namespace {

// The file's schema cookie, which every change of any table's definition moves on.
std::expected<std::int64_t, SqlError> schema_version(SqliteConnection& conn) {
  std::int64_t version = 0;
  auto done = for_each_row(conn, "PRAGMA schema_version", {}, [&](const Statement& row) { version = row.integer(0); });
  if (!done) return std::unexpected(std::move(done.error()));
  return version;
}

// Whether the file's schema is still the one the facts were read at.
std::expected<bool, SqlError> facts_current(SqliteConnection& conn, const core::TableFacts& facts) {
  if (!facts.catalogue_version) return true;
  auto version = schema_version(conn);
  if (!version) return std::unexpected(std::move(version.error()));
  return *version == *facts.catalogue_version;
}

// A partial index is unique only over the rows it covers.
std::expected<core::TableFacts, SqlError> read_facts(SqliteConnection& conn, std::string_view table) {
  auto version = schema_version(conn);
  if (!version) return std::unexpected(std::move(version.error()));
  auto columns = table_columns(conn, table);
  if (!columns) return std::unexpected(std::move(columns.error()));
  auto indexes = table_indexes(conn, table, false);
  if (!indexes) return std::unexpected(std::move(indexes.error()));
  return core::TableFacts{std::move(*columns), std::move(*indexes), *version};
}

core::DbResult<core::QueryResult> read_page(SqliteConnection& conn, std::string_view table,
                                            const core::RowQueryOptions& options, const core::TableFacts& facts,
                                            std::chrono::steady_clock::time_point start) {
  auto where = where_clause(options.filters, column_classes(facts.columns));
  if (!where) return std::unexpected(std::move(where.error()));
  const auto order = core::with_tie_breaker(options.sort, core::stable_row_order(facts.columns, facts.order_indexes));
  const std::string sql = page_sql(table, *where, order_by_clause(order), options.page, options.page_size);

  core::QueryResult result;
  {
    auto stmt = Statement::prepare(conn, sql);
    if (!stmt) return std::unexpected(query_error(stmt.error()));
    const RowReader reader(*stmt);
    while (true) {
      auto more = stmt->step();
      if (!more) return std::unexpected(query_error(more.error()));
      if (!*more) break;
      result.rows.push_back(reader.read(*stmt));
    }
    if (!result.rows.empty()) result.columns = reader.columns(*stmt);
  }
  result.execution_time_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  if (result.rows.empty()) result.columns = facts.columns;
  return result;
}

core::DbResult<std::uint64_t> count_where(SqliteConnection& conn, std::string_view table,
                                          const core::DbResult<std::string>& where) {
  if (!where) return std::unexpected(where.error());
  std::optional<std::int64_t> count;
  auto done = for_each_row(conn, count_sql(table, *where), {}, [&](const Statement& row) { count = row.integer(0); });
  if (!done) return std::unexpected(query_error(done.error()));
  if (!count) return std::unexpected(core::ZevrinDbError::query("row count query returned no row"));
  return static_cast<std::uint64_t>(*count);
}

}  // namespace

core::DbResult<core::TableFacts> SqliteDriver::table_facts(std::string_view, std::string_view table) const {
  return with_connection(*pool_, [&](SqliteConnection& conn) -> core::DbResult<core::TableFacts> {
    auto facts = read_facts(conn, table);
    if (!facts) return std::unexpected(query_error(facts.error()));
    return std::move(*facts);
  });
}

core::DbResult<core::QueryResult> SqliteDriver::get_rows(std::string_view, std::string_view table,
                                                         const core::RowQueryOptions& options) const {
  const auto start = std::chrono::steady_clock::now();
  return with_connection(*pool_, [&](SqliteConnection& conn) -> core::DbResult<core::QueryResult> {
    auto facts = read_facts(conn, table);
    if (!facts) return std::unexpected(query_error(facts.error()));
    return read_page(conn, table, options, *facts, start);
  });
}

core::DbResult<core::QueryResult> SqliteDriver::get_rows_with(std::string_view, std::string_view table,
                                                              const core::RowQueryOptions& options,
                                                              const core::TableFacts& facts) const {
  const auto start = std::chrono::steady_clock::now();
  return with_connection(*pool_, [&](SqliteConnection& conn) -> core::DbResult<core::QueryResult> {
    // A quoted name the table lost would be read as a string, not refused.
    auto current = facts_current(conn, facts);
    if (!current) return std::unexpected(query_error(current.error()));
    if (!*current) return std::unexpected(core::ZevrinDbError::query("the table changed since its page was planned"));
    return read_page(conn, table, options, facts, start);
  });
}

core::DbResult<std::uint64_t> SqliteDriver::count_rows(std::string_view, std::string_view table,
                                                       std::span<const core::Filter> filters) const {
  return with_connection(
      *pool_, [&](SqliteConnection& conn) { return count_where(conn, table, filtered_where(conn, table, filters)); });
}

core::DbResult<std::uint64_t> SqliteDriver::count_rows_with(std::string_view, std::string_view table,
                                                            std::span<const core::Filter> filters,
                                                            const core::TableFacts& facts) const {
  return with_connection(*pool_, [&](SqliteConnection& conn) -> core::DbResult<std::uint64_t> {
    auto current = facts_current(conn, facts);
    if (!current) return std::unexpected(query_error(current.error()));
    if (!*current) return count_where(conn, table, filtered_where(conn, table, filters));
    return count_where(conn, table,
                       where_clause(filters, filters.empty() ? ColumnClassMap{} : column_classes(facts.columns)));
  });
}

core::DbResult<void> SqliteDriver::insert_row(std::string_view schema, std::string_view table,
                                              const core::json::JsonObject& values) const {
  if (auto checked = check_schema(schema, table); !checked) return checked;
  return with_connection(*pool_, [&](SqliteConnection& conn) -> core::DbResult<void> {
    if (auto done = execute_bound(conn, insert_sql(table, values), value_parameters(values)); !done) {
      return std::unexpected(query_error(done.error()));
    }
    return {};
  });
}

core::DbResult<void> SqliteDriver::update_row(std::string_view schema, std::string_view table,
                                              const core::PrimaryKey& key, const core::json::JsonObject& values) const {
  if (auto known = check_schema(schema, table); !known) return known;
  auto pairs = composite_key(key);
  if (!pairs) return std::unexpected(std::move(pairs.error()));
  return with_connection(*pool_, [&](SqliteConnection& conn) {
    return edit_row(conn, table, **pairs, value_parameters(values),
                    [&](std::string_view key_where) { return update_sql(table, values, key_where); });
  });
}

core::DbResult<void> SqliteDriver::delete_row(std::string_view schema, std::string_view table,
                                              const core::PrimaryKey& key) const {
  if (auto known = check_schema(schema, table); !known) return known;
  auto pairs = composite_key(key);
  if (!pairs) return std::unexpected(std::move(pairs.error()));
  return with_connection(*pool_, [&](SqliteConnection& conn) {
    return edit_row(conn, table, **pairs, {}, [&](std::string_view key_where) { return delete_sql(table, key_where); });
  });
}

core::DbResult<std::uint64_t> SqliteDriver::update_one_row(std::string_view schema, std::string_view table,
                                                           const core::PrimaryKey& key,
                                                           const core::json::JsonObject& values) const {
  if (auto known = check_schema(schema, table); !known) return std::unexpected(std::move(known.error()));
  auto pairs = composite_key(key);
  if (!pairs) return std::unexpected(std::move(pairs.error()));
  return with_connection(*pool_, [&](SqliteConnection& conn) {
    return edit_one_row(conn, table, **pairs, value_parameters(values),
                        [&](std::string_view key_where) { return update_sql(table, values, key_where); });
  });
}

core::DbResult<std::uint64_t> SqliteDriver::delete_one_row(std::string_view schema, std::string_view table,
                                                           const core::PrimaryKey& key) const {
  if (auto known = check_schema(schema, table); !known) return std::unexpected(std::move(known.error()));
  auto pairs = composite_key(key);
  if (!pairs) return std::unexpected(std::move(pairs.error()));
  return with_connection(*pool_, [&](SqliteConnection& conn) {
    return edit_one_row(conn, table, **pairs, {},
                        [&](std::string_view key_where) { return delete_sql(table, key_where); });
  });
}

// Columns and unique indexes over every row, on one hold of the connection.
core::DbResult<core::RowIdentity> SqliteDriver::row_identity(std::string_view schema, std::string_view table) const {
  if (schema != kMainSchema) return core::RowIdentity{};
  return with_connection(*pool_, [&](SqliteConnection& conn) -> core::DbResult<core::RowIdentity> {
    auto columns = table_columns(conn, table);
    if (!columns) return std::unexpected(query_error(columns.error()));
    if (columns->empty()) return core::RowIdentity{};
    auto indexes = table_indexes(conn, table, false);
    if (!indexes) return std::unexpected(query_error(indexes.error()));
    std::vector<std::vector<std::string>> keys;
    for (core::Index& index : *indexes) {
      // An expression's column name is empty, and row_identity_of drops keys naming one.
      if (index.is_unique) keys.push_back(std::move(index.columns));
    }
    return core::row_identity_of(std::move(*columns), std::move(keys));
  });
}

core::DbResult<void> SqliteDriver::create_table(std::string_view, std::string_view table,
                                                std::span<const core::ColumnDefinition> columns) const {
  return with_connection(*pool_, [&](SqliteConnection& conn) -> core::DbResult<void> {
    if (auto done = execute_bound(conn, create_table_sql(table, columns), {}); !done) {
      return std::unexpected(query_error(done.error()));
    }
    return {};
  });
}

}  // namespace zevrindb::driver_sqlite

namespace zevrindb::driver_sqlite {

namespace {

class SqliteTableWriter final : public core::TableWriter {
 public:
  explicit SqliteTableWriter(SqliteConnection& conn) : conn_(conn) {}

  // One statement per call: a text that carries a COMMIT behind its first
  // statement is refused before anything of it runs.
  core::DbResult<void> execute(std::string_view sql) const override {
    std::string_view rest;
    auto stmt = Statement::prepare(conn_, sql, &rest);
    if (!stmt) return std::unexpected(query_error(stmt.error()));
    auto next = Statement::prepare(conn_, rest);
    if (!next) return std::unexpected(query_error(next.error()));
    if (*next) return std::unexpected(core::ZevrinDbError::query("only one statement can run at a time here"));
    if (!*stmt) return {};
    if (auto done = stmt->run(); !done) return std::unexpected(query_error(done.error()));
    return {};
  }

  core::DbResult<void> insert_row(std::string_view, std::string_view table,
                                  const core::json::JsonObject& values) const override {
    if (auto done = execute_bound(conn_, insert_sql(table, values), value_parameters(values)); !done) {
      return std::unexpected(query_error(done.error()));
    }
    return {};
  }

  // One prepared INSERT per run of rows naming the same columns, bound and
  // run again for each row.
  core::DbResult<void> insert_rows(std::string_view, std::string_view table,
                                   std::span<const core::json::JsonObject* const> rows,
                                   std::span<const std::string> binary_columns) const override {
    std::size_t at = 0;
    while (at < rows.size()) {
      const core::json::JsonObject& first = *rows[at];
      auto stmt = Statement::prepare(conn_, insert_sql(table, first));
      if (!stmt) return std::unexpected(query_error(stmt.error()));
      std::vector<bool> binary;
      for (const auto& member : first) {
        binary.push_back(std::ranges::find(binary_columns, member.first) != binary_columns.end());
      }
      for (; at < rows.size() && core::same_column_list(first, *rows[at]); ++at) {
        std::vector<BindValue> params = value_parameters(*rows[at]);
        for (std::size_t c = 0; c < params.size(); ++c) {
          const auto* text = std::get_if<std::string>(&params[c]);
          if (!binary[c] || text == nullptr) continue;
          if (auto bytes = core::bytes_from_hex_text(*text)) params[c] = Blob{{bytes->begin(), bytes->end()}};
        }
        if (auto bound = stmt->bind(params); !bound) return std::unexpected(query_error(bound.error()));
        if (auto done = stmt->run(); !done) return std::unexpected(query_error(done.error()));
        stmt->reset();
      }
    }
    return {};
  }

 private:
  SqliteConnection& conn_;
};

}  // namespace

namespace {

// A write that failed because the file is out of reach (locked by another
// program past the busy wait, moved or deleted, unreadable) as Connection:
// the caller stops there instead of trying again. Read before anything else
// runs on the connection.
core::ZevrinDbError unreachable_file_error(SqliteConnection& conn, core::ZevrinDbError error) {
  const int code = sqlite3_extended_errcode(conn.handle());
  const int primary = code & 0xFF;
  const bool unreachable = primary == SQLITE_BUSY || primary == SQLITE_LOCKED || primary == SQLITE_IOERR ||
                           primary == SQLITE_CANTOPEN || code == SQLITE_READONLY_DBMOVED;
  const auto* query = error.get_if<core::errors::Query>();
  if (!unreachable || query == nullptr) return error;
  return core::ZevrinDbError::connection(query->message);
}

}  // namespace

core::DbResult<void> SqliteDriver::write_table_transaction(std::string_view schema, std::string_view table,
                                                           const core::TableWork& work) const {
  if (auto checked = check_schema(schema, table); !checked) return checked;
  return with_connection(*pool_, [&](SqliteConnection& conn) -> core::DbResult<void> {
    // The driver's one connection also carries the editor's statements: a
    // transaction the user left open there is theirs to end, not ours.
    if (sqlite3_get_autocommit(conn.handle()) == 0) {
      return std::unexpected(
          core::ZevrinDbError::query("a transaction is open on this database; commit or roll it back first"));
    }
    if (auto begun = execute_bound(conn, "BEGIN IMMEDIATE", {}); !begun) {
      return std::unexpected(unreachable_file_error(conn, query_error(begun.error())));
    }
    core::DbResult<void> done = work(SqliteTableWriter(conn));
    if (done) {
      if (auto committed = execute_bound(conn, "COMMIT", {}); !committed) {
        done = std::unexpected(query_error(committed.error()));
      }
    }
    if (!done) done = std::unexpected(unreachable_file_error(conn, std::move(done.error())));
    // A failed COMMIT can leave the transaction open too.
    if (sqlite3_get_autocommit(conn.handle()) == 0) (void)execute_bound(conn, "ROLLBACK", {});
    return done;
  });
}

}  // namespace zevrindb::driver_sqlite
