// A table's writes in one transaction on a connection lent for it alone.

#include "zevrindb/driver_postgres/bound_sql.hpp"
#include "zevrindb/driver_postgres/copy_rows.hpp"
#include "zevrindb/driver_postgres/driver.hpp"
#include "zevrindb/driver_postgres/driver_errors.hpp"
#include "zevrindb/driver_postgres/sql_builder.hpp"
#include "zevrindb/driver_postgres/statement.hpp"

namespace zevrindb::driver_postgres {

namespace {

using core::DbResult;

class PgTableWriter final : public core::TableWriter {
 public:
  explicit PgTableWriter(PgConnection& conn) : conn_(conn) {}

  // One statement per call over the extended protocol: a text that hides a
  // COMMIT behind another statement cannot end the transaction.
  DbResult<void> execute(std::string_view sql) const override {
    driver::QueryOptions options;
    options.single_statement = true;
    auto outcome = driver::try_run_query(conn_, sql, core::kDefaultMaxRows, options);
    if (!outcome) return std::unexpected(query_error(outcome.error().error));
    if (outcome->pending) conn_.discard_pending();
    return {};
  }

  DbResult<void> insert_row(std::string_view schema, std::string_view table,
                            const core::json::JsonObject& values) const override {
    auto done = exec_bound(conn_, driver::insert_statement(schema, table, values));
    if (!done) return std::unexpected(query_error(done.error()));
    return {};
  }

  // bytea reads the `\x` hex text of binary columns itself.
  DbResult<void> insert_rows(std::string_view schema, std::string_view table,
                             std::span<const core::json::JsonObject* const> rows,
                             std::span<const std::string>) const override {
    if (auto copied = copy_rows(conn_, schema, table, rows)) return std::move(*copied);
    return TableWriter::insert_rows(schema, table, rows);
  }

 private:
  PgConnection& conn_;
};

}  // namespace

DbResult<void> PostgresDriver::write_table_transaction(std::string_view, std::string_view,
                                                       const core::TableWork& work) const {
  // No connection to be had, or one that broke under the work: the database
  // went away, which the caller tells from a statement's own failure.
  auto lease = pool_->acquire();
  if (!lease) return std::unexpected(connection_error(pool_error_to_sql(lease.error())));
  PgConnection& conn = ***lease;
  if (auto begun = conn.exec("BEGIN"); !begun) {
    lease->detach();
    return std::unexpected(conn.is_broken() ? connection_error(begun.error()) : query_error(begun.error()));
  }
  DbResult<void> done = work(PgTableWriter(conn));
  if (done) {
    // A deferred constraint may still refuse the whole at COMMIT.
    if (auto committed = conn.exec("COMMIT"); !committed) done = std::unexpected(query_error(committed.error()));
  } else if (!conn.is_broken()) {
    (void)conn.exec("ROLLBACK");
  }
  if (!done && conn.is_broken()) {
    if (const auto* query = done.error().get_if<core::errors::Query>()) {
      done = std::unexpected(core::ZevrinDbError::connection(query->message));
    }
  }
  // Only a connection back outside any transaction is fit for the next caller.
  if (!conn.is_idle()) lease->detach();
  return done;
}

}  // namespace zevrindb::driver_postgres
