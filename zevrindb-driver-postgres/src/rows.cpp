/*
 * Reads, counts, streams and edits table rows and creates tables, working on leases from the
 * connection pool. A page read gathers the table's columns and ordering indexes, plans a SELECT
 * with a tie-breaking order and runs it; the variants ending in _with take those facts from the
 * caller and skip the catalogue reads. Single statements go through run_row_statement, while
 * counted edits and streaming keep one lease for a whole transaction. BrowseDialect supplies the
 * catalogue reads and value conversion, and the PostgresDriver methods pass in the PostgreSQL one.
 */
#include "zevrindb/driver_postgres/row_access.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "zevrindb/core/entities/page_order.hpp"
#include "zevrindb/driver_postgres/driver_errors.hpp"
#include "zevrindb/driver_postgres/driver.hpp"
#include "zevrindb/driver_postgres/schema.hpp"
#include "zevrindb/driver_postgres/sql_builder.hpp"

namespace zevrindb::driver_postgres::rows {

using core::DbResult;
using core::ZevrinDbError;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kNoRowMatched = "No row matched the given primary key; it may have been changed or deleted.";

// Borrows a connection for one statement, with an optional one before it. Both run on the same
// lease, because what the first sets up, such as a search path, holds only for that server
// session. Nothing is sent again after a failure, so an insert whose answer was lost cannot be
// applied twice.
DbResult<PgResult> run_row_statement(PgPool& pool, const BoundSql& statement,
                                     const std::optional<std::string>& before = std::nullopt) {
  auto lease = pool.acquire();
  if (!lease) return std::unexpected(query_error(pool_error_to_sql(lease.error())));
  if (before) {
    if (auto done = (**lease)->exec(before->c_str()); !done) {
      // A dead connection is detached so that the pool does not lend it again. After an ordinary
      // SQL error the lease returns normally.
      if (error_sanitize::is_dead_pg_connection(done.error())) lease->detach();
      return std::unexpected(query_error(done.error()));
    }
  }
  auto result = exec_bound(***lease, statement);
  if (!result) {
    if (error_sanitize::is_dead_pg_connection(result.error())) lease->detach();
    return std::unexpected(query_error(result.error()));
  }
  // The result may outlive the lease: libpq keeps it apart from the connection until it is
  // cleared.
  return std::move(*result);
}

// An update or delete that changed nothing did not do what was asked.
DbResult<void> run_keyed_edit(PgPool& pool, const DbResult<BoundSql>& statement) {
  // An error from building the statement is passed on before a connection is borrowed.
  if (!statement) return std::unexpected(statement.error());
  auto result = run_row_statement(pool, *statement);
  if (!result) return std::unexpected(std::move(result.error()));
  // Only 0 is refused here. run_counted_edit is the stricter form, which keeps the change only for
  // exactly one row.
  if (affected_rows(result->get()) == 0) return std::unexpected(ZevrinDbError::query(std::string(kNoRowMatched)));
  return {};
}

// The statement in a transaction of its own, committed only when it touched
// exactly one row; the rows it touched.
DbResult<std::uint64_t> run_counted_edit(PgPool& pool, const DbResult<BoundSql>& statement) {
  // As in run_keyed_edit, a statement that could not be built costs no connection.
  if (!statement) return std::unexpected(statement.error());
  auto lease = pool.acquire();
  if (!lease) return std::unexpected(query_error(pool_error_to_sql(lease.error())));
  PgConnection& conn = ***lease;
  // Ends a failed edit. The ROLLBACK's own result is ignored because is_idle decides afterwards
  // what happens to the connection, and on a dead connection it is not sent at all.
  const auto failed = [&](const SqlError& error) -> DbResult<std::uint64_t> {
    if (!error_sanitize::is_dead_pg_connection(error)) (void)conn.exec("ROLLBACK");
    // Only a connection back outside any transaction is fit for the next caller.
    if (!conn.is_idle()) lease->detach();
    return std::unexpected(query_error(error));
  };
  if (auto begun = conn.exec("BEGIN"); !begun) return failed(begun.error());
  auto result = exec_bound(conn, *statement);
  if (!result) return failed(result.error());
  const std::uint64_t touched = affected_rows(result->get());
  // With 1 row touched the edit is committed; with 0 or 3 it is rolled back. The count is returned
  // as a success either way, so the caller must compare it with 1 to know whether the change was
  // kept.
  if (auto ended = conn.exec(touched == 1 ? "COMMIT" : "ROLLBACK"); !ended) return failed(ended.error());
  if (!conn.is_idle()) lease->detach();
  return touched;
}

// Types without a default btree ordering: ORDER BY on them fails.
bool pg_orderable(std::string_view type) {
  // The comparison is on the exact type name, and a name not listed counts as orderable: "json" is
  // refused, while "jsonb", which has a btree ordering, passes.
  static constexpr std::string_view kUnordered[] = {"json", "xml",     "point",  "line",  "lseg",      "box",
                                                    "path", "polygon", "circle", "super", "geography", "hllsketch"};
  return std::ranges::find(kUnordered, type) == std::end(kUnordered);
}

// The facts every page of the table is planned from.
DbResult<core::TableFacts> read_facts(PgPool& pool, std::string_view schema, std::string_view table,
                                      const BrowseDialect& dialect) {
  auto columns = dialect.columns(pool, schema, table);
  if (!columns) return std::unexpected(std::move(columns.error()));
  core::TableFacts facts{std::move(*columns), {}, std::nullopt};
  // A dialect without an index reader leaves order_indexes empty, and page_order then stops
  // relying on the primary key as well.
  if (dialect.indexes != nullptr) {
    auto read = dialect.indexes(pool, schema, table);
    if (!read) return std::unexpected(std::move(read.error()));
    facts.order_indexes = std::move(*read);
  }
  return facts;
}

// The columns that order every page of the table, after any user sort.
std::vector<std::string> page_order(const core::TableFacts& facts, const BrowseDialect& dialect) {
  if (dialect.indexes != nullptr) return core::stable_row_order(facts.columns, facts.order_indexes, pg_orderable);
  // A key the database does not enforce may repeat.
  std::vector<core::Column> columns = facts.columns;
  // Clears the flag on a copy, so that stable_row_order sees no primary key while the facts still
  // carry it for everyone else.
  for (core::Column& column : columns) column.is_primary_key = false;
  return core::stable_row_order(columns, {}, pg_orderable);
}

// Cuts off the fraction: 1.9 ms is reported as 1.
std::uint64_t whole_ms(Clock::duration elapsed) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace

namespace {

// The page's statement in the stable order, and the catalogue's columns for an empty answer.
struct PagePlan {
  std::vector<core::Column> columns;
  BoundSql statement;
};

// Plans from facts already read, so both ways of getting a page share it. It does not check the
// shape of the filters; its callers do that first.
PagePlan plan_page(std::string_view schema, std::string_view table, const core::RowQueryOptions& options,
                   const core::TableFacts& facts, const BrowseDialect& dialect) {
  core::RowQueryOptions ordered = options;
  // The user's sort stays in front and page_order only settles ties. Take three rows with the same
  // city, sorted by city, at two rows a page: without a tie-breaker, separate SELECTs may order
  // them differently, and a row could appear on both pages or on neither.
  ordered.sort = core::with_tie_breaker(options.sort, page_order(facts, dialect));
  // Column classes are needed only to build filter conditions, so without filters the map stays
  // empty.
  const auto classes = options.filters.empty() ? driver::ColumnClassMap{} : dialect.column_classes(facts.columns);
  BoundSql statement = driver::page_statement(schema, table, ordered, classes, dialect.hex_form);
  return PagePlan{facts.columns, std::move(statement)};
}

DbResult<PagePlan> plan_page(PgPool& pool, std::string_view schema, std::string_view table,
                             const core::RowQueryOptions& options, const BrowseDialect& dialect) {
  // Badly shaped filters are refused before the catalogue is queried.
  if (auto shapes = driver::check_filter_shapes(options.filters); !shapes) return std::unexpected(shapes.error());
  auto facts = read_facts(pool, schema, table, dialect);
  if (!facts) return std::unexpected(std::move(facts.error()));
  return plan_page(schema, table, options, *facts, dialect);
}

core::QueryResult decoded_page(const PGresult* rows, const BrowseDialect& dialect) {
  core::QueryResult page;
  page.columns = result_columns(rows, *dialect.conversion);
  // One decoder is set up from the result and used for each of its rows.
  const RowDecoder decoder(rows, *dialect.conversion);
  const int count = PQntuples(rows);
  page.rows.reserve(static_cast<std::size_t>(count));
  for (int row = 0; row < count; ++row) page.rows.push_back(decoder.decode(PgRow{rows, row}));
  return page;
}

}  // namespace

namespace {

DbResult<core::QueryResult> run_page(PgPool& pool, const PagePlan& plan, const BrowseDialect& dialect,
                                     const std::optional<std::string>& before, Clock::time_point start) {
  auto result = run_row_statement(pool, plan.statement, before);
  if (!result) return std::unexpected(std::move(result.error()));
  // Taken before decoding, so the time covers planning and the query but not the conversion of
  // values. In get_rows the planning includes the catalogue reads.
  const auto elapsed = Clock::now() - start;

  const PGresult* rows = result->get();
  // An empty answer takes its columns from the plan, so the caller still learns the table's
  // columns when there are no rows.
  if (PQntuples(rows) == 0) {
    core::QueryResult page;
    page.execution_time_ms = whole_ms(elapsed);
    page.columns = plan.columns;
    return page;
  }
  core::QueryResult page = decoded_page(rows, dialect);
  page.execution_time_ms = whole_ms(elapsed);
  return page;
}

}  // namespace

DbResult<core::QueryResult> get_rows(PgPool& pool, std::string_view schema, std::string_view table,
                                     const core::RowQueryOptions& options, const BrowseDialect& dialect,
                                     const std::optional<std::string>& before) {
  const auto start = Clock::now();
  auto plan = plan_page(pool, schema, table, options, dialect);
  if (!plan) return std::unexpected(std::move(plan.error()));
  return run_page(pool, *plan, dialect, before, start);
}

// The facts must describe this same table: columns and order are taken from them without asking
// the server again. After a change to the table they have to be read anew through table_facts.
DbResult<core::QueryResult> get_rows_with(PgPool& pool, std::string_view schema, std::string_view table,
                                          const core::RowQueryOptions& options, const core::TableFacts& facts,
                                          const BrowseDialect& dialect) {
  const auto start = Clock::now();
  // Repeated here because the plan_page overload that takes facts leaves the check to its caller.
  if (auto shapes = driver::check_filter_shapes(options.filters); !shapes) return std::unexpected(shapes.error());
  return run_page(pool, plan_page(schema, table, options, facts, dialect), dialect, std::nullopt, start);
}

DbResult<core::TableFacts> table_facts(PgPool& pool, std::string_view schema, std::string_view table,
                                       const BrowseDialect& dialect) {
  return read_facts(pool, schema, table, dialect);
}

// Reads up to max_rows through a cursor and hands them to the sink in pages of page_rows. One
// lease is held from BEGIN to COMMIT, since the cursor exists only inside its transaction.
DbResult<void> stream_rows(PgPool& pool, std::string_view schema, std::string_view table, std::uint32_t max_rows,
                           std::uint32_t page_rows, const core::RowPageSink& sink, const BrowseDialect& dialect) {
  core::RowQueryOptions options;
  // The planned page is the whole stream; page_rows merely cuts it into fetches.
  options.page_size = max_rows;
  // Planning borrows connections of its own, so it is finished before the lease below is taken.
  // Otherwise this call would hold one connection while waiting for another.
  auto plan = plan_page(pool, schema, table, options, dialect);
  if (!plan) return std::unexpected(std::move(plan.error()));
  auto lease = pool.acquire();
  if (!lease) return std::unexpected(query_error(pool_error_to_sql(lease.error())));
  PgConnection& conn = ***lease;
  // A failed statement leaves the transaction aborted: it is rolled back, or
  // the connection is dropped, before the connection goes back to the pool.
  const auto failed = [&](const SqlError& error) -> DbResult<void> {
    // The order matters: on a dead connection the check stops before ROLLBACK is sent, and on a
    // live one a failed ROLLBACK also leads to detach.
    if (error_sanitize::is_dead_pg_connection(error) || !conn.exec("ROLLBACK")) lease->detach();
    return std::unexpected(query_error(error));
  };
  if (auto begun = conn.exec("BEGIN READ ONLY"); !begun) return failed(begun.error());
  // The fixed cursor name cannot clash between streams, because each has its own connection and
  // the cursor ends with its transaction.
  auto declared = exec_bound(conn, BoundSql{"DECLARE zevrindb_table_rows NO SCROLL CURSOR FOR " + plan->statement.sql,
                                            plan->statement.params});
  if (!declared) return failed(declared.error());
  // A page_rows of 0 becomes 1, since FETCH FORWARD 0 does not advance the cursor.
  const std::uint32_t size = std::max<std::uint32_t>(page_rows, 1);
  const std::string fetch = fmt::format("FETCH FORWARD {} FROM zevrindb_table_rows", size);
  // The next page is asked for before this one is handed over, so that the
  // server reads it while the sink renders.
  const auto ask = [&]() { return PQsendQuery(conn.raw(), fetch.c_str()) == 1; };
  // Waits for the FETCH that is under way. PQgetResult must be called until it returns null, or
  // libpq would refuse the next command; the last result is kept and earlier ones are freed.
  const auto answer = [&]() -> std::expected<PgResult, SqlError> {
    PgResult last;
    while (PGresult* next = PQgetResult(conn.raw())) last = PgResult(next);
    if (!last || PQresultStatus(last.get()) != PGRES_TUPLES_OK)
      return std::unexpected(pg_result_error(conn.raw(), last.get()));
    return last;
  };
  // Asks for the first page ahead of the loop, so that each round starts with one answer to
  // collect.
  if (!ask()) return failed(pg_result_error(conn.raw(), nullptr));
  bool first = true;
  // The page before is freed only once the next one is built, so that its
  // memory is reused for that one instead of going back to the system and
  // being faulted in again for every page.
  core::QueryResult previous;
  for (;;) {
    auto fetched = answer();
    if (!fetched) return failed(fetched.error());
    const PGresult* rows = fetched->get();
    const int count = PQntuples(rows);
    // A full page means that more may follow. With a size of 100, 250 rows come as 100, 100 and
    // 50, and the short page ends the loop. 200 rows come as 100, 100 and 0, and the empty fetch
    // ends it.
    const bool more = count == static_cast<int>(size);
    if (more && !ask()) return failed(pg_result_error(conn.raw(), nullptr));
    // A trailing empty fetch is not shown to the sink. An empty table still gives it one page,
    // with the columns from the catalogue and no rows. No FETCH is pending at this break, because
    // a count of 0 never equals size.
    if (count == 0 && !first) break;
    core::QueryResult page;
    if (count == 0) {
      page.columns = plan->columns;
    } else {
      // The result is released just below, before the sink runs, so the page must not point into
      // its memory.
      page = decoded_page(rows, dialect);
    }
    *fetched = {};
    first = false;
    // When the sink refuses, the FETCH already sent must be read off first, as ROLLBACK cannot go
    // out while an answer is pending. The sink's own error is then returned unchanged.
    if (auto taken = sink(page); !taken) {
      if (more) conn.discard_pending();
      if (!conn.exec("ROLLBACK")) lease->detach();
      return taken;
    }
    if (!more) break;
    previous = std::move(page);
  }
  // Nothing was written, so COMMIT serves to close the cursor and leave the connection outside a
  // transaction.
  if (auto done = conn.exec("COMMIT"); !done) return failed(done.error());
  return {};
}

namespace {

DbResult<std::uint64_t> run_count(PgPool& pool, std::string_view schema, std::string_view table,
                                  std::span<const core::Filter> filters, const driver::ColumnClassMap& classes,
                                  const BrowseDialect& dialect) {
  auto result = run_row_statement(pool, driver::count_statement(schema, table, filters, classes, dialect.hex_form));
  if (!result) return std::unexpected(std::move(result.error()));
  // The name "cnt" has to match the column alias in the count statement. A missing row or value
  // becomes an error and not a count of 0.
  const auto count =
      PQntuples(result->get()) > 0 ? schema::CatalogueRow(result->get(), 0).optional_int64("cnt") : std::nullopt;
  if (!count) return std::unexpected(ZevrinDbError::query("the row count query returned no count"));
  return static_cast<std::uint64_t>(*count);
}

}  // namespace

DbResult<std::uint64_t> count_rows(PgPool& pool, std::string_view schema, std::string_view table,
                                   std::span<const core::Filter> filters, const BrowseDialect& dialect) {
  if (auto shapes = driver::check_filter_shapes(filters); !shapes) return std::unexpected(shapes.error());
  // Here the column classes are looked up through the pool with the filters at hand;
  // count_rows_with derives them from the facts instead.
  return run_count(pool, schema, table, filters, dialect.classes(pool, schema, table, filters), dialect);
}

DbResult<std::uint64_t> count_rows_with(PgPool& pool, std::string_view schema, std::string_view table,
                                        std::span<const core::Filter> filters, const core::TableFacts& facts,
                                        const BrowseDialect& dialect) {
  if (auto shapes = driver::check_filter_shapes(filters); !shapes) return std::unexpected(shapes.error());
  const auto classes = filters.empty() ? driver::ColumnClassMap{} : dialect.column_classes(facts.columns);
  return run_count(pool, schema, table, filters, classes, dialect);
}

// Success means that the server accepted the statement; the number of affected rows is not looked
// at.
DbResult<void> insert_row(PgPool& pool, std::string_view schema, std::string_view table,
                          const core::json::JsonObject& values) {
  auto result = run_row_statement(pool, driver::insert_statement(schema, table, values));
  if (!result) return std::unexpected(std::move(result.error()));
  return {};
}

DbResult<void> update_row(PgPool& pool, std::string_view schema, std::string_view table, const core::PrimaryKey& key,
                          const core::json::JsonObject& values) {
  return run_keyed_edit(pool, driver::update_statement(schema, table, key, values));
}

DbResult<void> delete_row(PgPool& pool, std::string_view schema, std::string_view table, const core::PrimaryKey& key) {
  return run_keyed_edit(pool, driver::delete_statement(schema, table, key));
}

// Returns the number of rows touched where update_row reports only success or failure. A result
// other than 1 means that the change was rolled back.
DbResult<std::uint64_t> update_one_row(PgPool& pool, std::string_view schema, std::string_view table,
                                       const core::PrimaryKey& key, const core::json::JsonObject& values) {
  return run_counted_edit(pool, driver::update_statement(schema, table, key, values));
}

DbResult<std::uint64_t> delete_one_row(PgPool& pool, std::string_view schema, std::string_view table,
                                       const core::PrimaryKey& key) {
  return run_counted_edit(pool, driver::delete_statement(schema, table, key));
}

// Collects what can tell one row from another: the table's columns and the column list of each
// index that the catalogue read returns.
DbResult<core::RowIdentity> row_identity(PgPool& pool, std::string_view schema, std::string_view table) {
  auto columns = schema::get_columns(pool, schema, table);
  if (!columns) return std::unexpected(std::move(columns.error()));
  // With no columns there is nothing to identify a row by, so the index read is skipped.
  if (columns->empty()) return core::RowIdentity{};
  // Unique indexes too, not only unique constraints; each over every row and plain columns.
  auto indexes = schema::get_order_indexes(pool, schema, table);
  if (!indexes) return std::unexpected(std::move(indexes.error()));
  std::vector<std::vector<std::string>> keys;
  // Takes the column names out of each index, which is fine as indexes is local and not read
  // again.
  for (core::Index& index : *indexes) keys.push_back(std::move(index.columns));
  return core::row_identity_of(std::move(*columns), std::move(keys));
}

DbResult<void> create_table(PgPool& pool, std::string_view schema, std::string_view table,
                            std::span<const core::ColumnDefinition> columns, bool allow_max) {
  // Definitions that the builder refuses are reported before a connection is borrowed.
  auto statement = driver::create_table_statement(schema, table, columns, allow_max);
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto result = run_row_statement(pool, *statement);
  if (!result) return std::unexpected(std::move(result.error()));
  return {};
}

}  // namespace zevrindb::driver_postgres::rows

namespace zevrindb::driver_postgres {

namespace {

// The page's own reads are not bounded: its SELECT waits for a locked table anyway.
core::DbResult<std::vector<core::Column>> page_columns(PgPool& pool, std::string_view schema, std::string_view table) {
  return schema::get_columns(pool, schema, table);
}

// The entries are given by position. Because the index reader is set, page_order may rely on
// primary keys and index columns for PostgreSQL tables.
const rows::BrowseDialect kPostgresBrowse{
    schema::column_class_map,  schema::column_classes,           page_columns,
    schema::get_order_indexes, driver::HexFilterForm::ByteaCast, &pg_value_conversion()};

}  // namespace

core::DbResult<core::QueryResult> PostgresDriver::get_rows(std::string_view schema, std::string_view table,
                                                           const core::RowQueryOptions& options) const {
  // The rows:: prefix is needed in these methods: the bare name would find the member function
  // itself.
  return rows::get_rows(*pool_, schema, table, options, kPostgresBrowse);
}

core::DbResult<void> PostgresDriver::stream_rows(std::string_view schema, std::string_view table,
                                                 std::uint32_t max_rows, std::uint32_t page_rows,
                                                 const core::RowPageSink& sink) const {
  return rows::stream_rows(*pool_, schema, table, max_rows, page_rows, sink, kPostgresBrowse);
}

core::DbResult<core::TableFacts> PostgresDriver::table_facts(std::string_view schema, std::string_view table) const {
  return rows::table_facts(*pool_, schema, table, kPostgresBrowse);
}

core::DbResult<core::QueryResult> PostgresDriver::get_rows_with(std::string_view schema, std::string_view table,
                                                                const core::RowQueryOptions& options,
                                                                const core::TableFacts& facts) const {
  return rows::get_rows_with(*pool_, schema, table, options, facts, kPostgresBrowse);
}

core::DbResult<std::uint64_t> PostgresDriver::count_rows_with(std::string_view schema, std::string_view table,
                                                              std::span<const core::Filter> filters,
                                                              const core::TableFacts& facts) const {
  return rows::count_rows_with(*pool_, schema, table, filters, facts, kPostgresBrowse);
}

core::DbResult<std::uint64_t> PostgresDriver::count_rows(std::string_view schema, std::string_view table,
                                                         std::span<const core::Filter> filters) const {
  return rows::count_rows(*pool_, schema, table, filters, kPostgresBrowse);
}

core::DbResult<void> PostgresDriver::insert_row(std::string_view schema, std::string_view table,
                                                const core::json::JsonObject& values) const {
  return rows::insert_row(*pool_, schema, table, values);
}

// A key that matches no row is an error here, whereas update_one_row returns 0 for it.
core::DbResult<void> PostgresDriver::update_row(std::string_view schema, std::string_view table,
                                                const core::PrimaryKey& key,
                                                const core::json::JsonObject& values) const {
  return rows::update_row(*pool_, schema, table, key, values);
}

core::DbResult<void> PostgresDriver::delete_row(std::string_view schema, std::string_view table,
                                                const core::PrimaryKey& key) const {
  return rows::delete_row(*pool_, schema, table, key);
}

core::DbResult<std::uint64_t> PostgresDriver::update_one_row(std::string_view schema, std::string_view table,
                                                             const core::PrimaryKey& key,
                                                             const core::json::JsonObject& values) const {
  return rows::update_one_row(*pool_, schema, table, key, values);
}

core::DbResult<std::uint64_t> PostgresDriver::delete_one_row(std::string_view schema, std::string_view table,
                                                             const core::PrimaryKey& key) const {
  return rows::delete_one_row(*pool_, schema, table, key);
}

core::DbResult<core::RowIdentity> PostgresDriver::row_identity(std::string_view schema, std::string_view table) const {
  return rows::row_identity(*pool_, schema, table);
}

core::DbResult<void> PostgresDriver::create_table(std::string_view schema, std::string_view table,
                                                  std::span<const core::ColumnDefinition> columns) const {
  // Leaves out allow_max, so the default from the function's declaration applies.
  return rows::create_table(*pool_, schema, table, columns);
}

}  // namespace zevrindb::driver_postgres
