#include "zevrindb/driver_postgres/statement.hpp"

#include "answer_reader.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <string>

#include "zevrindb/core/json/json_len.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/core/query_redaction.hpp"
#include "zevrindb/core/sql_lead.hpp"
#include "zevrindb/core/sql_lex.hpp"
#include "zevrindb/driver_postgres/bound_sql.hpp"
#include "zevrindb/driver_postgres/types.hpp"
#include "zevrindb/error_sanitize/sql_adapters.hpp"

namespace zevrindb::driver_postgres::driver {

namespace {

namespace logging = core::logging;
using error_sanitize::SqlErrorKind;

constexpr std::string_view kStatementTarget = "zevrindb_driver_postgres::statement";

StatementFailure nul_refusal() {
  return {SqlError::of_kind(SqlErrorKind::InvalidArgument, std::string(kNulRefusal), "libpq"), false};
}

std::uint64_t clamped_ms(Clock::duration elapsed) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Statements are logged at debug level, slow ones (1 s or longer) too; the
// text goes through credential redaction first.
void log_statement(std::string_view sql, Clock::duration elapsed, std::string_view count_name, std::uint64_t count) {
  if (!logging::enabled(logging::Level::Debug, kStatementTarget)) return;
  const bool slow = elapsed >= std::chrono::seconds(1);
  logging::debug(kStatementTarget, slow ? "slow statement" : "statement",
                 {logging::quoted_field("statement", core::redact_credentials(sql)),
                  logging::field("elapsed_ms", clamped_ms(elapsed)), logging::field(count_name, count)});
}

bool is_copy(ExecStatusType status) {
  return status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH;
}

// The error a result carries, when it is one.
std::optional<SqlError> result_error(PGconn* raw, const PGresult* result) {
  switch (PQresultStatus(result)) {
    case PGRES_SINGLE_TUPLE:
    case PGRES_TUPLES_OK:
    case PGRES_COMMAND_OK:
    case PGRES_EMPTY_QUERY:
    case PGRES_COPY_IN:
    case PGRES_COPY_OUT:
    case PGRES_COPY_BOTH:
      return std::nullopt;
    default:
      return pg_result_error(raw, result);
  }
}

// A result that is neither a row nor a completion: COPY is settled, the first
// error kept. False when the answer cannot be read any further.
bool absorb_other(PgConnection& conn, const PGresult* result, ExecStatusType status, std::optional<SqlError>& error) {
  if (is_copy(status)) {
    if (conn.finish_copy(status)) return true;
    if (!error) error = SqlError::of_kind(SqlErrorKind::Protocol, "replication streams are not supported", "libpq");
    return false;
  }
  if (auto failed = result_error(conn.raw(), result); failed && !error) error = std::move(failed);
  return true;
}

// A completion of a statement that changes rows; its count is then the
// rows it changed, which a RETURNING list shows as rows too.
bool changes_rows(const PGresult* result) {
  const std::string_view tag = PQcmdStatus(const_cast<PGresult*>(result));
  return tag.starts_with("INSERT ") || tag.starts_with("UPDATE ") || tag.starts_with("DELETE ") ||
         tag.starts_with("MERGE ");
}

// Whether the server may see more than one statement; a single statement is
// never taken for several.
bool may_hold_several(std::string_view sql) {
  return core::statement_texts(sql, core::kPostgresLexicalRules).size() > 1;
}

}  // namespace

bool returns_rows(std::string_view sql) {
  static constexpr std::array<std::string_view, 6> kKeywords = {"SELECT", "WITH", "SHOW", "EXPLAIN", "TABLE", "VALUES"};
  return std::ranges::find(kKeywords, core::leading_keyword(sql, core::kPostgresLexicalRules)) != kKeywords.end();
}

std::expected<SentQuery, StatementFailure> send_query(PgConnection& conn, std::string_view sql,
                                                      const QueryOptions& options) {
  if (auto refused = refuse_nul(sql)) return std::unexpected(std::move(*refused));
  SentQuery sent{.start = Clock::now()};
  const bool rows = returns_rows(options.classify.value_or(sql));
  const std::string text(sql);
  PGconn* raw = conn.raw();
  sent.idle_before = PQtransactionStatus(raw) == PQTRANS_IDLE;
  // Several statements go over the simple protocol, the only one that takes them.
  const bool simple = options.single_statement ? false : rows ? true : options.simple_non_row || may_hold_several(sql);
  const int done = simple ? PQsendQuery(raw, text.c_str())
                          : PQsendQueryParams(raw, text.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0);
  if (done == 0) return std::unexpected(StatementFailure{pg_result_error(raw, nullptr), false});
  PQsetSingleRowMode(raw);
  return sent;
}

AnswerReader::AnswerReader(PgConnection& conn, std::string_view sql, std::uint32_t max_rows,
                           const QueryOptions& options, Clock::time_point start)
    : conn_(conn),
      sql_(sql),
      max_rows_(max_rows),
      max_result_bytes_(options.max_result_bytes),
      conversion_(*options.conversion),
      start_(start),
      several_(may_hold_several(options.classify.value_or(sql))),
      prefixed_(options.prefix_statements) {}

// A result after a completion belongs to the next statement, whose result
// replaces what came before.
void AnswerReader::begin_statement() {
  out_ = core::QueryResult{};
  decoder_.reset();
  cut_ = has_rows_ = false;
  bytes_ = affected_ = 0;
  changed_.reset();
  between_ = false;
}

// The last statement's answer: rows when it described columns (a SELECT, a
// RETURNING list, a CALL with OUT parameters), else its completion's count.
bool AnswerReader::take(PgResult result) {
  const PGresult* r = result.get();
  const ExecStatusType status = PQresultStatus(r);
  if (between_ && (status == PGRES_SINGLE_TUPLE || status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK)) {
    begin_statement();
  }
  if (status == PGRES_SINGLE_TUPLE) {
    has_rows_ = true;
    if (cut_) return true;
    if (out_.rows.size() >= max_rows_) {
      out_.truncated = true;
      return stop_at_cut();
    }
    const auto before = Clock::now();
    if (!decoder_ || !decoder_->matches(r)) {
      if (out_.rows.empty()) out_.columns = result_columns(r, conversion_);
      decoder_.emplace(r, conversion_);
    }
    out_.rows.push_back(decoder_->decode(PgRow{r, 0}));
    // Past the budget the rest is left unread, as past the row cap.
    bool over = false;
    if (max_result_bytes_) {
      bytes_ += core::json_len::json_len(out_.rows.back());
      over = bytes_ > *max_result_bytes_;
    }
    converting_ += Clock::now() - before;
    if (!over) return true;
    out_.truncated = true;
    return stop_at_cut();
  }
  if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
    // One completion per statement of the text.
    if (status == PGRES_TUPLES_OK && PQnfields(r) > 0) has_rows_ = true;
    affected_ = affected_rows(r);
    if (changes_rows(r)) changed_ = affected_;
    ++completed_;
    between_ = true;
    return true;
  }
  return absorb_other(conn_, r, status, error_);
}

// A lone statement stops being read at the cut; after the cut rows of an
// earlier statement a later one may still follow, so the rest is read
// without being kept.
bool AnswerReader::stop_at_cut() {
  cut_ = true;
  stopped_ = !several_;
  return !stopped_;
}

StatementResult AnswerReader::finish() {
  const auto elapsed = Clock::now() - start_ - converting_;
  if (error_) return std::unexpected(StatementFailure{std::move(*error_), true});
  const std::optional<std::uint64_t> statements = core::ran_statements(completed_ - std::min(completed_, prefixed_));
  if (!has_rows_) {
    core::StatementResult counted{affected_, clamped_ms(elapsed), statements};
    log_statement(sql_, elapsed, "affected", counted.affected_rows);
    return StatementOutcome{core::ExecutionResult{counted}, false};
  }
  out_.total_rows = out_.rows.size();
  out_.affected_rows = changed_;
  // Cut and stopped, a lone statement's completion is never read.
  out_.statement_count = stopped_ ? std::nullopt : statements;
  out_.execution_time_ms = clamped_ms(elapsed);
  log_statement(sql_, elapsed, "rows", out_.rows.size());
  return StatementOutcome{core::ExecutionResult{std::move(out_)}, stopped_};
}

bool stop_cut_answer(const StatementResult& outcome, const SentQuery& sent, std::string_view sql) {
  return outcome && outcome->pending && sent.idle_before && core::is_lone_read(sql, core::kPostgresLexicalRules);
}

std::optional<StatementFailure> refuse_nul(std::string_view sql) {
  if (sql.find('\0') == std::string_view::npos) return std::nullopt;
  return nul_refusal();
}

// The read-only transaction takes one statement over the extended protocol,
// which would answer several with the server's own refusal.
std::optional<StatementFailure> refuse_read_only(std::string_view sql) {
  if (auto nul = refuse_nul(sql)) return nul;
  if (!may_hold_several(sql)) return std::nullopt;
  return StatementFailure{SqlError::of_kind(SqlErrorKind::InvalidArgument,
                                            core::one_statement_at_a_time("a read-only connection"), "libpq"),
                          false};
}

StatementResult try_run_query(PgConnection& conn, std::string_view sql, std::uint32_t max_rows,
                              const QueryOptions& options) {
  auto sent = send_query(conn, sql, options);
  if (!sent) return std::unexpected(std::move(sent.error()));
  AnswerReader reader(conn, sql, max_rows, options, sent->start);
  while (PgResult result{PQgetResult(conn.raw())}) {
    if (!reader.take(std::move(result))) break;
  }
  auto outcome = reader.finish();
  if (stop_cut_answer(outcome, *sent, sql)) {
    conn.request_cancel();
    conn.discard_pending();
    outcome->pending = false;
  }
  return outcome;
}

StatementResult run_statement(PgConnection& conn, std::string_view sql, std::uint32_t max_rows, bool read_only,
                              std::optional<std::uint64_t> max_result_bytes) {
  if (!read_only) return try_run_query(conn, sql, max_rows, QueryOptions{.max_result_bytes = max_result_bytes});
  if (auto refused = refuse_read_only(sql)) return std::unexpected(std::move(*refused));
  if (auto begun = conn.exec("BEGIN READ ONLY"); !begun) {
    return std::unexpected(StatementFailure{std::move(begun.error()), false});
  }
  auto outcome = try_run_query(conn, sql, max_rows, read_only_options(max_result_bytes));
  if (!outcome) {
    (void)conn.exec("ROLLBACK");
    return outcome;
  }
  if (outcome->pending) {
    // Inside a read-only transaction the rest can only be reads: stop them.
    conn.request_cancel();
    conn.discard_pending();
    outcome->pending = false;
    (void)conn.exec("ROLLBACK");
    return outcome;
  }
  if (auto committed = conn.exec("COMMIT"); !committed) {
    return std::unexpected(StatementFailure{std::move(committed.error()), true});
  }
  return outcome;
}

}  // namespace zevrindb::driver_postgres::driver
