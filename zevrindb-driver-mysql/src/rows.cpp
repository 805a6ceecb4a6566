/*
 * Reads, counts and edits table rows, and creates tables. A page read first gathers the table's
 * columns and indexes, then uses them to fix a stable order and to decide how filter values are
 * bound. Edits come in two strengths: the plain ones run a single statement and only object when
 * no row matched, while the one-row forms use a transaction and keep the change only if exactly
 * one row was touched. Helpers borrow their own connection, so the steps of one call may run on
 * different connections and share no snapshot.
 */
#include <algorithm>
#include <chrono>
#include <limits>

#include "catalogue.hpp"
#include "pool_handle.hpp"
#include "statement.hpp"
#include "table_engine.hpp"
#include "zevrindb/core/entities/page_order.hpp"
#include "zevrindb/driver_mysql/driver.hpp"
#include "zevrindb/driver_mysql/schema.hpp"
#include "zevrindb/driver_mysql/sql_builder.hpp"
#include "zevrindb/error_sanitize/sql_sanitize.hpp"

namespace zevrindb::driver_mysql {

using core::DbResult;
using core::ZevrinDbError;

namespace {

constexpr std::string_view kNoRowMatched = "No row matched the given primary key; it may have been changed or deleted.";

// Failed checkouts in these row operations are reported as query errors, with their text passed
// through the sanitizer in the mode the environment sets.
ZevrinDbError sanitized(const SqlError& error) {
  return ZevrinDbError::query(error_sanitize::sanitize_sql_error(error, error_sanitize::SanitizeMode::from_env()));
}

ColumnClassMap column_classes(std::span<const core::Column> columns) {
  ColumnClassMap classes;
  // With emplace, the first entry wins if a column name appears twice.
  for (const auto& column : columns) classes.emplace(column.name, classify_mysql_type(column.data_type));
  return classes;
}

// How each of the table's columns takes filter values. Without filters no
// query is made; a failed query leaves every column Other.
ColumnClassMap column_class_map(const detail::PoolHandle& pool, std::string_view schema, std::string_view table,
                                std::span<const core::Filter> filters) {
  ColumnClassMap classes;
  if (filters.empty()) return classes;
  auto lease = pool.acquire();
  if (!lease) return classes;
  const std::vector<BindValue> params{BindValue::text(std::string(schema)), BindValue::text(std::string(table))};
  auto columns = catalogue_rows<core::Column>(***lease, schema::kColumnsSql, params, schema::column_from_row);
  if (!columns) return classes;
  return column_classes(*columns);
}

// Unlike the lookup of column classes, a failure here is returned: the page order depends on these
// indexes, and guessing could shuffle rows between pages.
DbResult<std::vector<core::Index>> order_indexes(const detail::PoolHandle& pool, std::string_view schema,
                                                 std::string_view table) {
  auto lease = pool.acquire();
  if (!lease) return std::unexpected(sanitized(lease.error()));
  const std::vector<BindValue> params{BindValue::text(std::string(schema)), BindValue::text(std::string(table))};
  return catalogue_rows<core::Index>(***lease, schema::kOrderIndexesSql, params,
                                     [](const RowView& row) { return schema::index_from_row(row); });
}

// Runs one row statement through the pool; the affected (or, for updates,
// matched) row count.
DbResult<std::uint64_t> run_edit(const detail::PoolHandle& pool, const BoundSql& statement) {
  auto lease = pool.acquire();
  if (!lease) return std::unexpected(sanitized(lease.error()));
  auto outcome = (**lease)->run(statement.sql, statement.params, [](const RowView&) { return true; });
  if (!outcome) return std::unexpected(statement_error(outcome.error()));
  // For an UPDATE, MySQL's affected count can leave out rows that already held the new values.
  // Setting a name to what it already is may match 1 row and affect 0; taking the matched count
  // first keeps that from looking like a missing row.
  return outcome->matched_rows.value_or(outcome->affected_rows);
}

}  // namespace

DbResult<core::TableFacts> MysqlDriver::table_facts(std::string_view schema, std::string_view table) const {
  auto columns = get_columns(schema, table);
  if (!columns) return std::unexpected(std::move(columns.error()));
  // A second query after the columns, so a table altered in between can yield facts from two
  // moments.
  auto indexes = order_indexes(*pool_, schema, table);
  if (!indexes) return std::unexpected(std::move(indexes.error()));
  return core::TableFacts{std::move(*columns), std::move(*indexes), std::nullopt};
}

DbResult<core::QueryResult> MysqlDriver::get_rows(std::string_view schema, std::string_view table,
                                                  const core::RowQueryOptions& options) const {
  // Checked before the catalogue is read, so a malformed filter costs no query. get_rows_with
  // checks again because it can also be called directly.
  if (auto shapes = check_filter_shapes(options.filters); !shapes) return std::unexpected(std::move(shapes.error()));
  auto facts = table_facts(schema, table);
  if (!facts) return std::unexpected(std::move(facts.error()));
  return get_rows_with(schema, table, options, *facts);
}

DbResult<core::QueryResult> MysqlDriver::get_rows_with(std::string_view schema, std::string_view table,
                                                       const core::RowQueryOptions& options,
                                                       const core::TableFacts& facts) const {
  const auto started = std::chrono::steady_clock::now();
  if (auto shapes = check_filter_shapes(options.filters); !shapes) return std::unexpected(std::move(shapes.error()));
  core::RowQueryOptions ordered = options;
  // The tie-breaker gives rows with equal sort values a fixed order. Sorting by a status shared by
  // 200 rows would otherwise let the server order them differently for each page, so a row could
  // show up on two pages or on none.
  ordered.sort = core::with_tie_breaker(options.sort, core::stable_row_order(facts.columns, facts.order_indexes));
  const BoundSql statement = page_statement(schema, table, ordered,
                                            options.filters.empty() ? ColumnClassMap{} : column_classes(facts.columns));
  auto lease = pool_->acquire();
  if (!lease) return std::unexpected(sanitized(lease.error()));
  // The largest possible cap, so the collector does not cut the page short; its size is left to
  // the statement.
  RowsCollector rows(std::numeric_limits<std::uint32_t>::max());
  auto ran = (**lease)->run(statement.sql, statement.params, [&rows](const RowView& row) { return rows.add(row); });
  if (!ran) return std::unexpected(statement_error(ran.error()));
  // The rows are already collected, so the connection is let go before the result is put together.
  lease->release();
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  core::QueryResult result = std::move(rows).finish(static_cast<std::uint64_t>(elapsed.count()));
  // No total is claimed for a page; counting is a separate call, count_rows or count_rows_with.
  result.total_rows.reset();
  // An empty page has no row to show its columns, so they are taken from the table facts and the
  // caller can still draw the headings.
  if (result.rows.empty()) result.columns = facts.columns;
  return result;
}

namespace {

DbResult<std::uint64_t> run_count(const detail::PoolHandle& pool, std::string_view schema, std::string_view table,
                                  std::span<const core::Filter> filters, const ColumnClassMap& classes) {
  BoundSql statement = where_clause(filters, classes);
  // The text put in front holds no placeholders, so the parameters from where_clause still line up
  // with theirs.
  statement.sql = "SELECT COUNT(*) as cnt FROM " + qualified_name(schema, table) + " " + statement.sql;
  auto lease = pool.acquire();
  if (!lease) return std::unexpected(sanitized(lease.error()));
  std::optional<std::int64_t> count;
  auto ran = (**lease)->run(statement.sql, statement.params, [&count](const RowView& row) {
    // COUNT(*) arrives as a signed integer and is found by its alias. Any other kind leaves count
    // empty.
    if (const auto at = row.index_of("cnt"); at && row.values[*at].kind() == FieldValue::Kind::Int) {
      count = row.values[*at].as_int();
    }
    return false;
  });
  if (!ran) return std::unexpected(statement_error(ran.error()));
  // An unread count is an error and not 0, because 0 is a valid answer for an empty table.
  if (!count || *count < 0) return std::unexpected(ZevrinDbError::query("The row count could not be read"));
  return static_cast<std::uint64_t>(*count);
}

}  // namespace

DbResult<std::uint64_t> MysqlDriver::count_rows(std::string_view schema, std::string_view table,
                                                std::span<const core::Filter> filters) const {
  if (auto shapes = check_filter_shapes(filters); !shapes) return std::unexpected(std::move(shapes.error()));
  // The class lookup finishes and gives its connection back before run_count borrows one, so a
  // single call does not hold two at once.
  return run_count(*pool_, schema, table, filters, column_class_map(*pool_, schema, table, filters));
}

DbResult<std::uint64_t> MysqlDriver::count_rows_with(std::string_view schema, std::string_view table,
                                                     std::span<const core::Filter> filters,
                                                     const core::TableFacts& facts) const {
  if (auto shapes = check_filter_shapes(filters); !shapes) return std::unexpected(std::move(shapes.error()));
  // Uses the caller's facts in place of a catalogue query, so the filter values are bound by the
  // column types as they were when the facts were read.
  return run_count(*pool_, schema, table, filters, filters.empty() ? ColumnClassMap{} : column_classes(facts.columns));
}

DbResult<void> MysqlDriver::insert_row(std::string_view schema, std::string_view table,
                                       const core::json::JsonObject& values) const {
  auto inserted = run_edit(*pool_, insert_statement(schema, table, values));
  if (!inserted) return std::unexpected(std::move(inserted.error()));
  return {};
}

// A table without transactions takes its rows one by one here; the text of
// a binary column would otherwise be stored as that text, not as its bytes.
DbResult<void> MysqlDriver::insert_row_with_bytes(std::string_view schema, std::string_view table,
                                                  const core::json::JsonObject& values,
                                                  std::span<const std::string> binary_columns) const {
  BoundSql statement = insert_statement(schema, table, values);
  std::size_t c = 0;
  for (const auto& [name, value] : values) {
    if (value.is_string() && std::ranges::find(binary_columns, name) != binary_columns.end()) {
      if (auto bytes = core::bytes_from_hex_text(value.as_string()))
        statement.params[c] = BindValue::bytes(std::move(*bytes));
    }
    // Advances for every value, changed or not, because params holds one entry per value in the
    // same order. With the values id and photo and only photo binary, c is 1 at photo, so
    // params[1] is the one replaced.
    ++c;
  }
  auto inserted = run_edit(*pool_, statement);
  if (!inserted) return std::unexpected(std::move(inserted.error()));
  return {};
}

namespace {

DbResult<BoundSql> update_statement(std::string_view schema, std::string_view table, const core::PrimaryKey& key,
                                    const core::json::JsonObject& values) {
  // A key that gives no condition ends the build here, so no UPDATE without a proper WHERE can
  // come out.
  auto condition = key_condition(key);
  if (!condition) return std::unexpected(std::move(condition.error()));
  BoundSql statement = set_list(values);
  statement.sql = "UPDATE " + qualified_name(schema, table) + " SET " + statement.sql + " WHERE " + condition->sql;
  // The key's parameters go last because WHERE follows SET in the text: setting name and age for
  // an id binds name, age, id.
  for (auto& param : condition->params) statement.params.push_back(std::move(param));
  return statement;
}

DbResult<BoundSql> delete_statement(std::string_view schema, std::string_view table, const core::PrimaryKey& key) {
  auto condition = key_condition(key);
  if (!condition) return std::unexpected(std::move(condition.error()));
  // The condition's own statement is extended in place, so the key's parameters are already where
  // they belong.
  condition->sql = "DELETE FROM " + qualified_name(schema, table) + " WHERE " + condition->sql;
  return std::move(*condition);
}

// An update or delete that changed nothing did not do what was asked.
DbResult<void> run_keyed_edit(const detail::PoolHandle& pool, const DbResult<BoundSql>& statement) {
  if (!statement) return std::unexpected(statement.error());
  auto touched = run_edit(pool, *statement);
  if (!touched) return std::unexpected(std::move(touched.error()));
  // Only zero is an error here. Touching several rows counts as success; run_counted_edit is the
  // form that undoes that.
  if (*touched == 0) return std::unexpected(ZevrinDbError::query(std::string(kNoRowMatched)));
  return {};
}

// The statement in a transaction of its own, committed only when it touched
// exactly one row; the rows it touched. A table that cannot roll back is
// refused before anything is sent.
DbResult<std::uint64_t> run_counted_edit(const detail::PoolHandle& pool, std::string_view schema,
                                         std::string_view table, const DbResult<BoundSql>& statement) {
  if (!statement) return std::unexpected(statement.error());
  auto lease = pool.acquire();
  if (!lease) return std::unexpected(sanitized(lease.error()));
  MysqlConnection& conn = ***lease;
  // Every return after the checkout goes through this, so a connection left broken or inside a
  // transaction is dropped on error paths as well as on success.
  const auto ended = [&](DbResult<std::uint64_t> outcome) {
    // Only a connection back outside any transaction is fit for the next caller.
    if (conn.broken() || conn.in_transaction()) lease->detach();
    return outcome;
  };
  // Has to come before the edit: on a table whose engine has no transactions, ROLLBACK would leave
  // the change in place and the promise of one row or none would fail.
  if (auto checked = check_engine(conn, schema, table); !checked) return ended(std::unexpected(checked.error()));
  if (auto begun = conn.execute("START TRANSACTION"); !begun) {
    return ended(std::unexpected(statement_error(begun.error())));
  }
  auto outcome = conn.run(statement->sql, statement->params, [](const RowView&) { return true; });
  // The result of the ROLLBACK is ignored because the statement's own error is the useful one. If
  // the rollback fails and leaves the transaction open, ended drops the connection.
  if (!outcome) {
    (void)conn.execute("ROLLBACK");
    return ended(std::unexpected(statement_error(outcome.error())));
  }
  const std::uint64_t touched = outcome->matched_rows.value_or(outcome->affected_rows);
  // One touched row is committed; 0 or 3 are rolled back. The count is returned either way, so a
  // result other than 1 tells the caller that nothing was kept.
  if (auto done = conn.execute(touched == 1 ? "COMMIT" : "ROLLBACK"); !done) {
    return ended(std::unexpected(statement_error(done.error())));
  }
  return ended(touched);
}

}  // namespace

DbResult<void> MysqlDriver::update_row(std::string_view schema, std::string_view table, const core::PrimaryKey& key,
                                       const core::json::JsonObject& values) const {
  // The statement is passed on even if building it failed; run_keyed_edit returns that error
  // before borrowing a connection.
  return run_keyed_edit(*pool_, update_statement(schema, table, key, values));
}

DbResult<void> MysqlDriver::delete_row(std::string_view schema, std::string_view table,
                                       const core::PrimaryKey& key) const {
  return run_keyed_edit(*pool_, delete_statement(schema, table, key));
}

DbResult<std::uint64_t> MysqlDriver::update_one_row(std::string_view schema, std::string_view table,
                                                    const core::PrimaryKey& key,
                                                    const core::json::JsonObject& values) const {
  // A count of 0 or above 1 comes back as a value and not as an error, so the caller has to
  // compare it with 1 to know whether the update was kept.
  return run_counted_edit(*pool_, schema, table, update_statement(schema, table, key, values));
}

DbResult<std::uint64_t> MysqlDriver::delete_one_row(std::string_view schema, std::string_view table,
                                                    const core::PrimaryKey& key) const {
  return run_counted_edit(*pool_, schema, table, delete_statement(schema, table, key));
}

DbResult<void> MysqlDriver::create_table(std::string_view schema, std::string_view table,
                                         std::span<const core::ColumnDefinition> columns) const {
  std::string definitions;
  for (const auto& column : columns) {
    auto definition = column_definition(column);
    // The first column that cannot be defined ends the call, before anything is sent to the
    // server.
    if (!definition) return std::unexpected(std::move(definition.error()));
    if (!definitions.empty()) definitions += ", ";
    definitions += *definition;
  }
  // The table name carries its schema, so the statement does not depend on which schema the
  // borrowed connection stands on. Two columns give a list of the form "first, second" between the
  // parentheses.
  auto created =
      run_edit(*pool_, BoundSql{"CREATE TABLE " + qualified_name(schema, table) + " (" + definitions + ")", {}});
  if (!created) return std::unexpected(std::move(created.error()));
  return {};
}

}  // namespace zevrindb::driver_mysql
