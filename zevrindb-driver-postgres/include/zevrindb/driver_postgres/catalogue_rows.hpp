#pragma once

// Running catalogue statements and reading their rows, shared by the
// PostgreSQL schema functions and the Redshift driver's. A catalogue failure
// is a Query error carrying the client's text unchanged; a row whose required
// column is missing, NULL or unreadable fails the whole operation with a
// Query error. Nothing partial is ever returned.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <libpq-fe.h>

#include "zevrindb/core/traits/driver.hpp"
#include "zevrindb/driver_postgres/bound_sql.hpp"
#include "zevrindb/driver_postgres/pg_pool.hpp"

namespace zevrindb::driver_postgres::schema {

// One row of a text-form result, read by exact column name.
class CatalogueRow {
 public:
  CatalogueRow(const PGresult* result, int row) : result_(result), row_(row) {}

  // Required values: a Query error when missing, NULL or unreadable.
  core::DbResult<std::string> text(std::string_view column) const;
  core::DbResult<bool> boolean(std::string_view column) const;
  core::DbResult<std::vector<std::string>> text_array(std::string_view column) const;

  // Optional values: none when missing, NULL or unreadable.
  std::optional<std::string> optional_text(std::string_view column) const;
  std::optional<bool> optional_boolean(std::string_view column) const;
  std::optional<std::int64_t> optional_int64(std::string_view column) const;
  // A one-byte "char" code such as a referential action.
  std::optional<char> optional_code(std::string_view column) const;

 private:
  std::optional<std::string_view> raw(std::string_view column) const;

  const PGresult* result_;
  int row_;
};

// The elements of an array's text form ("{a,\"b c\"}"); none when it is not
// one-dimensional or holds a NULL.
std::optional<std::vector<std::string>> parse_text_array(std::string_view text);

// How long a catalogue statement may wait for a lock that another session
// holds on a relation it reads (an open transaction that ran ALTER TABLE or
// LOCK TABLE); none leaves the server's setting, which may wait forever.
struct CatalogueLimits {
  std::optional<std::chrono::milliseconds> lock_wait;
};

// Runs one statement on a leased connection within `limits`; the client's
// error as it came.
std::expected<PgResult, SqlError> exec_catalogue(PgConnection& conn, const BoundSql& statement,
                                                 const CatalogueLimits& limits);
// The statement gave up waiting for a lock.
bool is_lock_wait_error(const SqlError& error);

// Runs one catalogue statement on a pooled connection. A lock waited for
// past the limit fails with a Query error saying so.
core::DbResult<PgResult> run_catalogue(PgPool& pool, const BoundSql& statement, const CatalogueLimits& limits = {});

// Every row through `read`, in row order.
template <typename T, typename Read>
core::DbResult<std::vector<T>> read_rows(const PGresult* result, Read&& read) {
  const int count = PQntuples(result);
  std::vector<T> out;
  out.reserve(static_cast<std::size_t>(count));
  for (int row = 0; row < count; ++row) {
    auto item = read(CatalogueRow(result, row));
    if (!item) return std::unexpected(std::move(item.error()));
    out.push_back(std::move(*item));
  }
  return out;
}

template <typename T, typename Read>
core::DbResult<std::vector<T>> catalogue_query(PgPool& pool, const BoundSql& statement, Read&& read,
                                               const CatalogueLimits& limits = {}) {
  auto result = run_catalogue(pool, statement, limits);
  if (!result) return std::unexpected(std::move(result.error()));
  return read_rows<T>(result->get(), std::forward<Read>(read));
}

// "$1" the schema, "$2" the table.
BoundSql with_names(std::string_view sql, std::string_view schema, std::string_view table);

// One statement for many tables ("$1" the schema, "$2" the names as text[]),
// its rows grouped by the table name in `key_column`, answered per requested
// name in request order. A name's records are taken once: a repeated name
// gets an empty list the second time, as does a name without rows. An empty
// request sends nothing.
template <typename T, typename Read>
core::DbResult<core::TableBatch<T>> catalogue_batch(PgPool& pool, std::string_view sql, std::string_view schema,
                                                    std::span<const std::string> tables, std::string_view key_column,
                                                    Read&& read, const CatalogueLimits& limits = {}) {
  if (tables.empty()) return core::TableBatch<T>{};
  BoundSql statement{std::string(sql), {}};
  statement.bind(SqlParam::text(std::string(schema)));
  statement.bind(SqlParam::text_array(tables));
  auto result = run_catalogue(pool, statement, limits);
  if (!result) return std::unexpected(std::move(result.error()));
  std::unordered_map<std::string, std::vector<T>> grouped;
  grouped.reserve(tables.size());
  const int count = PQntuples(result->get());
  for (int row = 0; row < count; ++row) {
    const CatalogueRow reader(result->get(), row);
    auto table = reader.text(key_column);
    if (!table) return std::unexpected(std::move(table.error()));
    auto item = read(reader);
    if (!item) return std::unexpected(std::move(item.error()));
    grouped[*table].push_back(std::move(*item));
  }
  core::TableBatch<T> out;
  out.reserve(tables.size());
  for (const std::string& name : tables) {
    std::vector<T> items;
    if (const auto it = grouped.find(name); it != grouped.end()) items = std::exchange(it->second, {});
    out.emplace_back(name, std::move(items));
  }
  return out;
}

}  // namespace zevrindb::driver_postgres::schema
