// The catalogue: sqlite_master, the dbstat table and the PRAGMAs. Every query
// of one operation runs on one hold of the connection.

#include <algorithm>
#include <unordered_map>

#include "catalogue.hpp"
#include "errors.hpp"
#include "with_connection.hpp"
#include "zevrindb/core/sql_lex_white_space.hpp"
#include "zevrindb/driver_sqlite/driver.hpp"
#include "zevrindb/driver_sqlite/types.hpp"

namespace zevrindb::driver_sqlite {

namespace {

// SQLite's LIKE: the underscore matches any character and case is ignored,
// so every name starting "sqlite" plus one character is left out.
constexpr std::string_view kTablesSql =
    "SELECT name, type FROM sqlite_master WHERE type IN ('table', 'view') AND name NOT LIKE 'sqlite_%' ORDER BY name";
constexpr std::string_view kSizesSql = "SELECT name, SUM(pgsize) as size_bytes FROM dbstat GROUP BY name";

std::string pragma_sql(std::string_view pragma, std::string_view name) {
  return "PRAGMA " + std::string(pragma) + "(" + quote_identifier(name) + ")";
}

template <typename T, typename MakeRecord>
std::expected<std::vector<T>, SqlError> collect(SqliteConnection& conn, std::string_view sql,
                                                std::span<const BindValue> params, MakeRecord&& make) {
  std::vector<T> out;
  auto done = for_each_row(conn, sql, params, [&](const Statement& row) { out.push_back(make(row)); });
  if (!done) return std::unexpected(std::move(done.error()));
  return out;
}

// The stored CREATE statement of a table or view (of `types`), or none.
std::expected<std::optional<std::string>, SqlError> stored_sql(SqliteConnection& conn, std::string_view types,
                                                               std::string_view name) {
  const std::string sql = "SELECT sql FROM sqlite_master WHERE type " + std::string(types) + " AND name = ?";
  const BindValue params[] = {std::string(name)};
  std::optional<std::string> found;
  auto done = for_each_row(conn, sql, params, [&](const Statement& row) {
    if (!found) found = row.text(0);
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return found;
}

}  // namespace

std::expected<std::vector<core::Column>, SqlError> table_columns(SqliteConnection& conn, std::string_view table) {
  // table_info: cid, name, type, notnull, dflt_value, pk
  return collect<core::Column>(conn, pragma_sql("table_info", table), {}, [](const Statement& row) {
    return core::Column{.name = row.text(1),
                        .data_type = row.text(2),
                        .nullable = row.integer(3) == 0,
                        .default_value = row.optional_text(4),
                        .is_primary_key = row.integer(5) > 0};
  });
}

std::expected<std::vector<core::Index>, SqlError> table_indexes(SqliteConnection& conn, std::string_view table,
                                                                bool with_partial) {
  // index_list: seq, name, unique, origin, partial
  std::vector<std::string> partial;
  auto indexes = collect<core::Index>(conn, pragma_sql("index_list", table), {}, [&](const Statement& row) {
    if (row.integer(4) != 0) partial.push_back(row.text(1));
    return core::Index{.name = row.text(1), .columns = {}, .is_unique = row.integer(2) != 0};
  });
  if (!indexes) return std::unexpected(std::move(indexes.error()));
  if (!with_partial) {
    std::erase_if(*indexes,
                  [&](const core::Index& index) { return std::ranges::find(partial, index.name) != partial.end(); });
  }
  for (core::Index& index : *indexes) {
    // index_info: seqno, cid, name (NULL for an expression)
    auto columns = collect<std::string>(conn, pragma_sql("index_info", index.name), {},
                                        [](const Statement& row) { return row.text(2); });
    if (!columns) return std::unexpected(std::move(columns.error()));
    index.columns = std::move(*columns);
  }
  return std::move(*indexes);
}

core::DbResult<std::vector<std::string>> SqliteDriver::list_schemas() const { return std::vector<std::string>{"main"}; }

core::DbResult<std::vector<core::Table>> SqliteDriver::list_tables(std::string_view) const {
  return with_connection(*pool_, [&](SqliteConnection& conn) -> core::DbResult<std::vector<core::Table>> {
    auto tables = collect<core::Table>(conn, kTablesSql, {}, [](const Statement& row) {
      return core::Table{.name = row.text(0),
                         .table_type = row.text(1) == "view" ? core::TableType::View : core::TableType::Table,
                         .row_count_estimate = std::nullopt,
                         .size_bytes = std::nullopt};
    });
    if (!tables) return std::unexpected(query_error(tables.error()));
    // Sizes are extra: without dbstat the tables are listed without them.
    std::unordered_map<std::string, std::int64_t> sizes;
    auto sized = for_each_row(conn, kSizesSql, {}, [&](const Statement& row) { sizes[row.text(0)] = row.integer(1); });
    if (sized) {
      for (core::Table& table : *tables) {
        if (const auto it = sizes.find(table.name); it != sizes.end()) table.size_bytes = it->second;
      }
    }
    return std::move(*tables);
  });
}

core::DbResult<std::vector<core::Column>> SqliteDriver::get_columns(std::string_view, std::string_view table) const {
  return with_connection(*pool_, [&](SqliteConnection& conn) { return as_query_result(table_columns(conn, table)); });
}

core::DbResult<std::vector<core::Constraint>> SqliteDriver::get_constraints(std::string_view, std::string_view) const {
  // Keys and unique indexes are reported by get_columns, get_indexes and get_foreign_keys.
  return std::vector<core::Constraint>{};
}

core::DbResult<std::vector<core::ForeignKey>> SqliteDriver::get_foreign_keys(std::string_view,
                                                                             std::string_view table) const {
  return with_connection(*pool_, [&](SqliteConnection& conn) {
    // foreign_key_list: id, seq, table, from, to, on_update, on_delete, match
    return as_query_result(
        collect<core::ForeignKey>(conn, pragma_sql("foreign_key_list", table), {}, [](const Statement& row) {
          return core::ForeignKey{.name = "fk_" + std::to_string(row.integer(0)),
                                  .column = row.text(3),
                                  .referenced_table = row.text(2),
                                  .referenced_column = row.text(4),
                                  .referenced_schema = std::nullopt,
                                  .on_delete = core::parse_referential_action(row.text(6)),
                                  .on_update = core::parse_referential_action(row.text(5))};
        }));
  });
}

core::DbResult<std::vector<core::Index>> SqliteDriver::get_indexes(std::string_view, std::string_view table) const {
  return with_connection(*pool_, [&](SqliteConnection& conn) { return as_query_result(table_indexes(conn, table)); });
}

core::DbResult<std::optional<std::string>> SqliteDriver::get_view_definition(std::string_view,
                                                                             std::string_view view) const {
  return with_connection(*pool_,
                         [&](SqliteConnection& conn) { return as_query_result(stored_sql(conn, "= 'view'", view)); });
}

core::DbResult<std::string> SqliteDriver::get_table_ddl(std::string_view, std::string_view table) const {
  return with_connection(*pool_, [&](SqliteConnection& conn) -> core::DbResult<std::string> {
    auto stored = stored_sql(conn, "IN ('table', 'view')", table);
    if (!stored) return std::unexpected(query_error(stored.error()));
    if (!*stored) return std::unexpected(core::ZevrinDbError::query("table or view not found: " + std::string(table)));
    std::string& ddl = **stored;
    if (ddl.empty()) {
      return std::unexpected(
          core::ZevrinDbError::query("no DDL stored for " + std::string(table) + " (auto-created internal object?)"));
    }
    std::size_t end = ddl.size();
    while (const std::size_t n = core::white_space_length_before(ddl, end)) end -= n;
    if (end > 0 && ddl[end - 1] == ';') return std::move(ddl);
    ddl.resize(end);
    return ddl + ";";
  });
}

std::optional<std::string> SqliteDriver::server_version() const {
  auto lease = pool_->acquire();
  if (!lease) return std::nullopt;
  std::optional<std::string> version;
  auto done =
      for_each_row(***lease, "SELECT sqlite_version()", {}, [&](const Statement& row) { version = row.text(0); });
  if (!done || !version) return std::nullopt;
  return "SQLite " + *version;
}

core::DatabaseMetadata SqliteDriver::database_metadata() const {
  using core::TypeCategory;
  const auto type = [](std::string id, std::string label, TypeCategory category) {
    return core::TypeDefinition{.id = std::move(id),
                                .label = std::move(label),
                                .category = category,
                                .has_length = false,
                                .has_precision = false};
  };
  return core::DatabaseMetadata{
      .database_type = "sqlite",
      .type_definitions = {type("INTEGER", "Integer", TypeCategory::Numeric),
                           type("REAL", "Real", TypeCategory::Numeric), type("TEXT", "Text", TypeCategory::Text),
                           type("BLOB", "Blob", TypeCategory::Binary),
                           type("BOOLEAN", "Boolean", TypeCategory::Boolean)},
      .operators = {"=", "!=", "<", ">", "<=", ">=", "LIKE", "NOT LIKE", "GLOB", "IN", "NOT IN", "IS NULL",
                    "IS NOT NULL", "BETWEEN"},
      .capabilities = {.supports_schemas = false,
                       .supports_database_switch = false,
                       .supports_create_table = true,
                       .supports_foreign_keys = true,
                       .has_separate_databases_and_schemas = false},
  };
}

}  // namespace zevrindb::driver_sqlite
