/*
 * Runs SQL statements behind a chain of checks: text and size, the read-only rail, then danger
 * classes, which answer a risky statement with a confirmation token instead of running it. The
 * confirmed path redeems that token, or accepts another form of approval, and repeats the text and
 * read-only checks before running. Both paths meet in run_recorded, which writes failures to the
 * history; successes are recorded and audited by the pipeline that called it. History, audit log
 * and both caches may be absent, but a token can be redeemed only through the confirmation store
 * that issued it.
 */
#include "zevrindb/ops/query/query_engine.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <type_traits>
#include <variant>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "zevrindb/core/logging.hpp"
#include "zevrindb/core/query_redaction.hpp"
#include "zevrindb/core/sql_nul.hpp"
#include "zevrindb/ops/ai/schema_context.hpp"
#include "zevrindb/ops/schema/catalogue_cache.hpp"

namespace zevrindb::ops::query {
namespace {

constexpr std::string_view kTarget = "zevrindb_ops::query::engine";

// Every alternative of the result variant must have an execution_time_ms member, or this generic
// visitor does not compile.
std::uint64_t execution_time_ms(const core::ExecutionResult& result) {
  return std::visit([](const auto& payload) { return payload.execution_time_ms; }, result.value);
}

// Rows returned (after the cap), rows affected or documents returned.
std::uint64_t row_count(const core::ExecutionResult& result) {
  return std::visit(
      [](const auto& payload) -> std::uint64_t {
        using T = std::decay_t<decltype(payload)>;
        // A new alternative of the variant needs its own branch here; without one the lambda would
        // reach its end with no value.
        if constexpr (std::is_same_v<T, core::QueryResult>) return payload.rows.size();
        if constexpr (std::is_same_v<T, core::StatementResult>) return payload.affected_rows;
        if constexpr (std::is_same_v<T, core::DocumentResult>) return payload.documents.size();
      },
      result.value);
}

}  // namespace

// A null history or audit log just switches that record off. A confirmation store made here is
// known only to this engine and its copies, so a caller that builds another engine for the
// confirming call has to pass a shared one.
QueryEngine QueryEngine::with_history(std::shared_ptr<const core::DatabaseDriver> driver, QueryLimits limits,
                                      std::shared_ptr<core::AuditLog> audit_log, std::string session_id,
                                      std::shared_ptr<QueryHistory> history,
                                      std::shared_ptr<PendingConfirmations> confirmations) {
  QueryEngine engine;
  engine.limits_ = limits;
  engine.session_id_ = std::move(session_id);
  engine.driver_ = std::move(driver);
  engine.history_ = std::move(history);
  engine.audit_log_ = std::move(audit_log);
  // Made only when no shared store is given: an engine is built per statement.
  engine.confirmations_ = confirmations ? std::move(confirmations) : std::make_shared<PendingConfirmations>();
  return engine;
}

// The store must not be null, because both pipelines dereference it without a test. Like the other
// setters here, this one consumes a temporary engine and hands it on, so calls can be chained.
QueryEngine QueryEngine::with_pending_confirmations(std::shared_ptr<PendingConfirmations> store) && {
  confirmations_ = std::move(store);
  return std::move(*this);
}

QueryEngine QueryEngine::with_schema_cache(std::shared_ptr<ai::SchemaContextCache> cache) && {
  schema_cache_ = std::move(cache);
  return std::move(*this);
}

QueryEngine QueryEngine::with_catalogue_cache(std::shared_ptr<schema::CatalogueCache> cache) && {
  catalogue_cache_ = std::move(cache);
  return std::move(*this);
}

// Classifying costs a lexing pass, so it is skipped while nothing is cached.
void QueryEngine::after_statement(std::string_view statement) const {
  if (catalogue_cache_ && !catalogue_cache_->idle() && may_change_catalogue(statement)) catalogue_cache_->clear();
}

QueryEngine QueryEngine::with_mcp_audit(core::McpAuditInfo details) && {
  mcp_ = std::move(details);
  return std::move(*this);
}

// The size is counted in bytes, not characters, and the limit itself is allowed: with a limit of
// 1000, a text of 1000 bytes passes and one of 1001 gives QueryTooLong.
std::expected<void, core::ZevrinDbError> QueryEngine::check_text(std::string_view statement) const {
  if (auto clean = core::refuse_nul_in_sql(statement); !clean) return clean;
  if (statement.size() <= limits_.max_query_bytes) return {};
  return std::unexpected(core::errors::QueryTooLong{statement.size(), limits_.max_query_bytes});
}

QueryEngine::Outcome QueryEngine::run_pipeline(std::shared_ptr<const core::DbSession> session,
                                               std::string statement) const {
  if (auto fits = check_text(statement); !fits) co_return std::unexpected(std::move(fits.error()));
  // Comes before the danger test, so a statement the rail refuses is never offered a token.
  if (auto allowed = enforce_read_only_rail(statement); !allowed) co_return std::unexpected(std::move(allowed.error()));
  if (std::vector<std::string> labels = classify_dangers(statement); !labels.empty()) {
    // The token is issued for this session id and this text, the same pair that
    // run_confirmed_pipeline later presents to consume.
    auto token = confirmations_->issue(session_id_, statement);
    if (!token) co_return std::unexpected(std::move(token.error()));
    co_return std::unexpected(core::errors::ConfirmationRequired{std::move(labels), std::move(*token)});
  }
  // The statement is passed by reference and stays in this coroutine's frame, as it is still
  // needed below for the history and the audit.
  auto result = co_await run_recorded(std::move(session), statement);
  if (!result) co_return result;
  // Written before the audit, which may suspend, so the history does not wait for the audit sink.
  record_history(statement, *result);
  co_await audit(core::AuditAction::Query, std::string(core::redact_credentials(statement)),
                 execution_time_ms(*result));
  co_return result;
}

QueryEngine::Outcome QueryEngine::execute(std::string statement) const {
  co_return co_await run_pipeline(nullptr, std::move(statement));
}

QueryEngine::Outcome QueryEngine::run_confirmed_pipeline(std::shared_ptr<const core::DbSession> session,
                                                         std::string statement, ConfirmationSource source) const {
  using Form = ConfirmationSource::Form;
  // No token is ever issued for such a text: refusing first keeps a token
  // that a mangled resend would otherwise use up.
  if (auto clean = core::refuse_nul_in_sql(statement); !clean) co_return std::unexpected(std::move(clean.error()));
  // Only the token form is checked here. The other forms carry no token, so whoever builds such a
  // source vouches for the approval.
  if (source.form() == Form::Token) {
    if (auto approved = confirmations_->consume(source.token_text(), session_id_, statement); !approved) {
      co_return std::unexpected(std::move(approved.error()));
    }
  }
  if (auto fits = check_text(statement); !fits) co_return std::unexpected(std::move(fits.error()));
  // An approval answers the danger labels only; it does not lift the read-only rail.
  if (auto allowed = enforce_read_only_rail(statement); !allowed) co_return std::unexpected(std::move(allowed.error()));
  auto result = co_await run_recorded(std::move(session), statement);
  if (!result) co_return result;
  // The AI's schema context may describe what the statement just changed.
  if (schema_cache_ && !classify_read_only(statement)) schema_cache_->clear();
  record_history(statement, *result);
  // Classified again for the audit details alone; at this point the labels no longer decide
  // whether the statement runs.
  const std::vector<std::string> labels = classify_dangers(statement);
  // Only a panel grant has its own audit action. Other tokenless forms share QueryConfirmed and
  // are told apart by the flag passed to confirmed_audit_details.
  const auto action = source.form() == Form::PanelGrant ? core::AuditAction::AiPanelWriteApprovalQuery
                                                        : core::AuditAction::QueryConfirmed;
  co_await audit(action, confirmed_audit_details(statement, source.form() != Form::Token, labels),
                 execution_time_ms(*result));
  co_return result;
}

// Leaves by one of three ways: an exception is rethrown, an error is recorded and returned, and a
// success is returned unrecorded, since the calling pipeline does that. The referenced statement
// must outlive the await.
QueryEngine::Outcome QueryEngine::run_recorded(std::shared_ptr<const core::DbSession> session,
                                               const std::string& statement) const {
  const auto started = std::chrono::steady_clock::now();
  // Optional, so that the result can be filled inside the try block and read after it.
  std::optional<core::DbResult<core::ExecutionResult>> result;
  try {
    result.emplace(co_await run_with_timeout(std::move(session), statement));
  } catch (const boost::system::system_error& e) {
    // The caller went away (the page cancelled the run): the statement was
    // stopped on the server, and the history says so.
    if (e.code() == boost::asio::error::operation_aborted) record_failure(statement, started, true);
    // Rethrown in every case, so that a cancellation still reaches the caller; other system errors
    // pass through without a history entry.
    throw;
  }
  // Done for failures too, since a statement that failed or timed out may already have changed the
  // catalogue.
  after_statement(statement);
  // Tests the inner result for an error; the optional itself is always filled by now.
  if (!*result) record_failure(statement, started);
  co_return std::move(*result);
}

void QueryEngine::record_history(std::string_view statement, const core::ExecutionResult& result) const {
  if (history_) history_->push(statement, execution_time_ms(result), true, row_count(result));
}

// A statement that reached the database and failed, was cancelled or ran out
// of time is history too: the user ran it.
void QueryEngine::record_failure(std::string_view statement, std::chrono::steady_clock::time_point started,
                                 bool cancelled) const {
  if (!history_) return;
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  // The clamp keeps a negative count from wrapping to a huge number in the unsigned cast. There is
  // no row count, as no result came back.
  history_->push(statement, static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.count(), 0)), false, std::nullopt,
                 cancelled);
}

// Called only after a statement has succeeded, which is why the entry's success flag is fixed to
// true.
boost::asio::awaitable<void> QueryEngine::audit(core::AuditAction action, std::string details,
                                                std::uint64_t duration_ms) const {
  if (!audit_log_) co_return;
  core::AuditEntry entry{
      .timestamp = core::UtcTimestamp(std::chrono::system_clock::now()),
      .session_id = session_id_,
      .action = action,
      .details = std::move(details),
      .duration_ms = duration_ms,
      .success = true,
      .mcp = mcp_,
  };
  // The statement has run: a failing audit sink must not turn that into an error.
  std::string failure;
  // The sink can fail in two ways, by a returned error or by an exception; both end as a warning
  // in the log.
  try {
    if (auto logged = co_await audit_log_->log(std::move(entry)); !logged) failure = logged.error().debug();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) {
    core::logging::warn(
        kTarget, "audit entry not written",
        {core::logging::field("action", core::json_form(action)), core::logging::quoted_field("error", failure)});
  }
}

std::vector<QueryHistoryEntry> QueryEngine::history_entries() const {
  if (!history_) return {};
  return history_->newest();
}

void QueryEngine::clear_history() const {
  if (history_) history_->clear();
}

// Only row results are capped; statement and document results pass unchanged. With a limit of 100,
// 250 rows become 100, marked as truncated with a row cap of 100 and no total, while exactly 100
// rows come back untouched.
core::ExecutionResult cap_at_select_limit(core::ExecutionResult result, std::uint32_t limit) {
  auto* rows = std::get_if<core::QueryResult>(&result.value);
  if (rows == nullptr || rows->rows.size() <= limit) return result;
  rows->rows.resize(limit);
  rows->total_rows.reset();
  rows->truncated = true;
  rows->row_cap = limit;
  return result;
}

}  // namespace zevrindb::ops::query
