// A table's writes in one transaction on a connection lent for it alone.

#include <optional>
#include <span>
#include <string>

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

  // Pipelined, a chunk of statements sent before their answers are read,
  // each alone over the extended protocol as execute sends it. A chunk's
  // answers are a few dozen bytes a statement, far below what the socket
  // holds, so the server never waits for us to read while we still write.
  core::StatementsRun execute_each(std::span<const std::string_view> statements) const override {
    core::StatementsRun run;
    while (run.ran < statements.size() && !run.failure) {
      std::size_t end = run.ran;
      std::size_t bytes = 0;
      while (end < statements.size() && end - run.ran < kPipelineStatements && bytes < kPipelineBytes) {
        bytes += statements[end++].size();
      }
      run_chunk(statements.subspan(run.ran, end - run.ran), run);
    }
    return run;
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
  static constexpr std::size_t kPipelineStatements = 1000;
  static constexpr std::size_t kPipelineBytes = 1024 * 1024;

  // One chunk: sent up to a statement refused before sending, synced, and
  // every answer read; `run` counts those that succeeded and keeps the first error.
  void run_chunk(std::span<const std::string_view> chunk, core::StatementsRun& run) const {
    PGconn* raw = conn_.raw();
    if (PQenterPipelineMode(raw) != 1) {
      run.failure = query_error(pg_result_error(raw, nullptr));
      return;
    }
    std::size_t sent = 0;
    std::optional<error_sanitize::SqlError> unsent;  // why statement `sent` did not go
    for (; sent < chunk.size(); ++sent) {
      const BoundSql statement{std::string(chunk[sent]), {}};
      if (auto refused = refusal_of(statement)) {
        unsent = std::move(*refused);
        break;
      }
      if (!send_bound(conn_, statement)) {
        unsent = pg_result_error(raw, nullptr);
        break;
      }
    }
    std::optional<error_sanitize::SqlError> failed;
    std::size_t succeeded = 0;
    if (PQpipelineSync(raw) != 1) {
      failed = pg_result_error(raw, nullptr);
    } else {
      // Each statement's answer ends with a null result; after a failure the
      // later ones come back aborted, and the sync's own result closes the chunk.
      for (std::size_t i = 0; i < sent && !conn_.is_broken(); ++i) {
        bool fine = true;
        while (PGresult* next = PQgetResult(raw)) {
          const PgResult result(next);
          const ExecStatusType status = PQresultStatus(next);
          if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_EMPTY_QUERY) continue;
          fine = false;
          if (!failed) failed = pg_result_error(raw, next);
        }
        if (fine && !failed) ++succeeded;
      }
      if (!conn_.is_broken()) {
        const PgResult sync(PQgetResult(raw));
      }
      if (!failed && succeeded < sent) failed = pg_result_error(raw, nullptr);
    }
    if (PQexitPipelineMode(raw) != 1) {
      while (PGresult* left = PQgetResult(raw)) PQclear(left);
      (void)PQexitPipelineMode(raw);
    }
    run.ran += succeeded;
    if (!failed) failed = std::move(unsent);
    if (failed) run.failure = query_error(*failed);
  }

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
