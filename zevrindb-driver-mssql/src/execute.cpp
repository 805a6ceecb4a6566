#include <algorithm>
#include <atomic>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "call_options.hpp"
#include "first_result_set.hpp"
#include "statement_errors.hpp"
#include "zevrindb/driver_mssql/driver.hpp"
#include "zevrindb/driver_mssql/statement.hpp"
#include "zevrindb/driver_mssql/types.hpp"
#include "zevrindb/core/sql_lex.hpp"
#include "zevrindb/core/sql_lex_rules.hpp"

namespace zevrindb::driver_mssql {

using core::DbResult;
using core::ExecutionResult;
using core::ZevrinDbError;

namespace {

constexpr std::size_t kRowsBeforeReserving = 1024;
constexpr std::size_t kMostRowsReserved = std::size_t{1} << 18;

std::atomic<int> g_unsent_failures{0};

std::optional<tds::Error> injected_unsent_failure() {
  int left = g_unsent_failures.load();
  while (left > 0) {
    if (g_unsent_failures.compare_exchange_weak(left, left - 1)) {
      return tds::Error::io(tds::IoKind::BrokenPipe, "Broken pipe (os error 32)").set_request_written(false);
    }
  }
  return std::nullopt;
}

// The values of rows no result keeps.
class DropValues final : public tds::ValueSink {
 public:
  void null() override {}
  void put(bool) override {}
  void put(std::uint8_t) override {}
  void put(std::int16_t) override {}
  void put(std::int32_t) override {}
  void put(std::int64_t) override {}
  void put(float) override {}
  void put(double) override {}
  void put(const tds::Decimal&) override {}
  void put(const tds::Money&) override {}
  void put(const tds::Date&) override {}
  void put(const tds::Time&) override {}
  void put(const tds::DateTime&) override {}
  void put(const tds::DateTimeOffset&) override {}
  void put(const tds::Guid&) override {}
  void bytes(std::span<const std::uint8_t>) override {}
  void text(std::string_view) override {}
};

}  // namespace

// Rows past the cap and every result set not kept are dropped as they
// arrive, so a large answer never sits in memory. The cells of a kept row are
// made while it is decoded, straight into the block the result keeps. By
// statement, a set described after a statement of the request was done
// belongs to a later statement and replaces the one kept; further sets of one
// statement (an EXEC answering several) are dropped.
std::expected<FirstSet, tds::Error> read_answer(tds::ResultStream& stream, std::uint32_t max_rows, bool by_statement) {
  FirstSet first;
  core::QueryResult& result = first.result;
  std::optional<CellPlan> plan;
  DropValues drop;
  bool kept_set = false;  // the set being read is the one kept
  std::uint64_t done_before_set = 0;
  core::Row cells;
  for (;;) {
    const bool keep = kept_set && result.rows.size() < max_rows;
    if (keep) plan->fill(cells);
    auto step = keep ? stream.next_to(*plan) : stream.next_to(drop);
    if (!step) return std::unexpected(std::move(step.error()));
    if (*step == tds::StreamStep::End) break;
    if (*step == tds::StreamStep::Columns) {
      kept_set = !first.described || (by_statement && stream.statements_done() > done_before_set);
      if (kept_set) {
        result = core::QueryResult{};
        plan.emplace(*stream.columns());
        done_before_set = stream.statements_done();
        first.described = true;
      }
      continue;
    }
    if (!kept_set) continue;
    if (!keep) {
      result.truncated = true;
      continue;
    }
    if (result.rows.empty()) result.columns = mssql_result_columns(*stream.columns());
    // Doubling a vector of 100,000 rows copies it 17 times and touches twice
    // its memory: past its first rows, a result gets room up to the cap at once.
    if (result.rows.size() == kRowsBeforeReserving) {
      result.rows.reserve(std::min<std::size_t>(max_rows, kMostRowsReserved));
    }
    result.rows.push_back(std::move(cells));
    cells = core::Row();
  }
  result.total_rows = result.rows.size();
  // By statement, more than the kept set's own statement done after it: the
  // last statements answered no rows.
  first.rows_last = first.described && (!by_statement || stream.statements_done() <= done_before_set + 1);
  return first;
}

std::expected<core::QueryResult, tds::Error> read_first_set(tds::ResultStream& stream, std::uint32_t max_rows) {
  auto first = read_answer(stream, max_rows, false);
  if (!first) return std::unexpected(std::move(first.error()));
  return std::move(first->result);
}

void test_seams::fail_before_writing(int count) { g_unsent_failures.store(count); }

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

std::expected<ExecutionResult, tds::Error> try_run_query_on_client(tds::Client& client, std::string_view sql,
                                                                   std::uint32_t max_rows) {
  const auto start = std::chrono::steady_clock::now();
  if (auto failure = injected_unsent_failure()) return std::unexpected(std::move(*failure));
  // The text only picks the request (a batch keeps SET and USE on the session);
  // whether rows come back is the server's to say, by describing a result set.
  // Several statements go as a batch, whose DONE tokens tell them apart.
  const std::vector<std::string_view> statements = core::statement_texts(sql, core::kMssqlLexicalRules);
  const bool several = statements.size() > 1;
  const StatementDispatch dispatch = several ? StatementDispatch::Batch : classify_dispatch(sql);
  auto stream = dispatch == StatementDispatch::Batch ? client.simple_query(sql, call_options())
                                                     : client.query(sql, {}, call_options());
  if (!stream) return std::unexpected(std::move(stream.error()));
  auto answer = read_answer(*stream, max_rows, several);
  if (!answer) return std::unexpected(std::move(answer.error()));
  const std::optional<std::uint64_t> ran = several ? core::ran_statements(stream->statements_done()) : std::nullopt;
  if (answer->rows_last) {
    answer->result.execution_time_ms = elapsed_ms(start);
    answer->result.statement_count = ran;
    if (several) {
      if (leads_with_data_change(statements.back())) answer->result.affected_rows = stream->last_statement_count();
    } else if (leads_with_data_change(sql)) {
      answer->result.affected_rows = stream->rows_affected();
    }
    return ExecutionResult{std::move(answer->result)};
  }
  std::uint64_t affected = 0;
  if (several) {
    affected = stream->last_statement_count().value_or(0);
  } else if (dispatch != StatementDispatch::Batch) {
    affected = stream->rows_affected();
  }
  return ExecutionResult{core::StatementResult{affected, elapsed_ms(start), ran}};
}

DbResult<ExecutionResult> MssqlDriver::execute_with_max_rows(std::string_view sql, std::uint32_t max_rows) const {
  for (int attempt = 0;; ++attempt) {
    auto lease = get_conn();
    if (!lease) return std::unexpected(std::move(lease.error()));
    auto result = try_run_query_on_client(**lease, sql, max_rows);
    if (result) return std::move(*result);
    const tds::Error& error = result.error();
    if (!is_dead(error)) return std::unexpected(statement_error(error));
    // A dead client is closed rather than lent again.
    lease->detach();
    // The server may have applied a statement whose answer was lost with the
    // connection, so it is never sent twice.
    if (error.request_written()) return std::unexpected(lost_after_sending(error));
    if (attempt > 0) return std::unexpected(statement_error(error));
  }
}

}  // namespace zevrindb::driver_mssql
