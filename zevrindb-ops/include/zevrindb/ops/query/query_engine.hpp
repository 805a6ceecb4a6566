#pragma once

// The one door for statements sent to an open connection: the query and
// confirmation routes, the query socket, the MCP query tool and the AI agent
// all run their statements through a QueryEngine built for the request.
//
// `run_pipeline` applies, always in this order: the refusal of a NUL byte
// and the length limit, the
// read-only rail, the danger labels (a dangerous statement is not run: the
// caller gets ConfirmationRequired with a one-time token), the timed driver
// call, the select-limit cap, the session's history and one audit entry.
// Only successes reach the history and the audit log; driver errors pass
// through unchanged.
//
// An engine is a small value; everything that outlives the request is a
// shared handle. Entry points are coroutines that borrow the engine: it must
// outlive the awaited call. Driver calls run on the blocking pool and own
// what they use (the driver, the pinned session, a copy of the text), so a
// call abandoned at its deadline may finish later without harm.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/core/entities/query.hpp"
#include "zevrindb/core/error.hpp"
#include "zevrindb/core/traits/audit_log.hpp"
#include "zevrindb/core/traits/driver.hpp"
#include "zevrindb/ops/query/pending_confirmations.hpp"
#include "zevrindb/ops/query/query_history.hpp"
#include "zevrindb/ops/query/query_limits.hpp"

namespace zevrindb::ops::ai {
class SchemaContextCache;
}
namespace zevrindb::ops::schema {
class CatalogueCache;
}

namespace zevrindb::ops::query {

// The approval under which `run_confirmed_pipeline` runs a statement.
class ConfirmationSource {
 public:
  enum class Form : std::uint8_t {
    Token,       // a token issued by PendingConfirmations; audited "query_confirmed"
    AiChat,      // the user confirmed in the AI chat; audited "query_confirmed"
    PanelGrant,  // the AI panel's standing write approval; audited "ai_panel_write_approval_query"
  };

  static ConfirmationSource token(std::string token) { return {Form::Token, std::move(token)}; }
  static ConfirmationSource ai_chat() { return {Form::AiChat, {}}; }
  static ConfirmationSource panel_grant() { return {Form::PanelGrant, {}}; }

  Form form() const noexcept { return form_; }
  const std::string& token_text() const noexcept { return token_; }

 private:
  ConfirmationSource(Form form, std::string token) : form_(form), token_(std::move(token)) {}
  Form form_;
  std::string token_;
};

class QueryEngine {
 public:
  using Outcome = boost::asio::awaitable<core::DbResult<core::ExecutionResult>>;

  // The constructor: `confirmations` as the PendingConfirmations store (a
  // private one when null), no MCP details, no schema cache. `session_id` is
  // the session token; it binds confirmation tokens and goes into audit
  // entries.
  static QueryEngine with_history(std::shared_ptr<const core::DatabaseDriver> driver, QueryLimits limits,
                                  std::shared_ptr<core::AuditLog> audit_log, std::string session_id,
                                  std::shared_ptr<QueryHistory> history,
                                  std::shared_ptr<PendingConfirmations> confirmations = nullptr);
  QueryEngine with_pending_confirmations(std::shared_ptr<PendingConfirmations> store) &&;
  QueryEngine with_schema_cache(std::shared_ptr<ai::SchemaContextCache> cache) &&;
  // Emptied after a statement that may change the catalogue ran, or failed
  // part-way, so that autocomplete reads the names and the data browser a
  // table's facts again.
  QueryEngine with_catalogue_cache(std::shared_ptr<schema::CatalogueCache> cache) &&;
  const std::shared_ptr<schema::CatalogueCache>& catalogue_cache() const noexcept { return catalogue_cache_; }
  QueryEngine with_mcp_audit(core::McpAuditInfo details) &&;

  QueryLimits& limits() noexcept { return limits_; }
  const QueryLimits& limits() const noexcept { return limits_; }

  // `session` is the connection's pinned session, or null to run on the
  // driver. The caller holds the session's lock around the call.
  Outcome run_pipeline(std::shared_ptr<const core::DbSession> session, std::string statement) const;
  // run_pipeline without a pinned session.
  Outcome execute(std::string statement) const;
  // A statement already approved: no danger check. The Token form consumes
  // its token first, and the token stays used up whatever fails after.
  Outcome run_confirmed_pipeline(std::shared_ptr<const core::DbSession> session, std::string statement,
                                 ConfirmationSource source) const;
  // The timed driver call and the row cap alone (and the NUL refusal).
  // A text the driver could not limit, with no row limit of its own, is
  // still held to the select limit: the driver reads one row more than it.
  Outcome run_with_timeout(std::shared_ptr<const core::DbSession> session, std::string statement) const;

  // Classification by the driver's paradigm (relational, document, key-value).
  std::vector<std::string> classify_dangers(std::string_view statement) const;
  bool classify_read_only(std::string_view statement) const;
  std::expected<void, core::ZevrinDbError> enforce_read_only_rail(std::string_view statement) const;
  // Slices of `statement` to run one by one; never empty.
  std::vector<std::string_view> statements_for_execution(std::string_view statement) const;
  std::optional<std::string> classify_dangerous_for_agent(std::string_view statement) const;
  std::optional<std::string> classify_needs_agent_approval(std::string_view statement) const;
  // A statement other than reads and row writes: DDL, renames, grants,
  // transaction ends, blocks and calls (which may hold DDL).
  bool may_change_catalogue(std::string_view statement) const;

  std::vector<QueryHistoryEntry> history_entries() const;
  void clear_history() const;

 private:
  enum class Paradigm : std::uint8_t { Relational, Document, KeyValue };

  QueryEngine() = default;
  Paradigm paradigm() const;
  // The NUL refusal and the length limit.
  std::expected<void, core::ZevrinDbError> check_text(std::string_view statement) const;
  // Whether the text limits its own rows (LIMIT, FETCH, TOP, ROWNUM outside
  // strings and comments), so that no select limit is imposed on it.
  bool limits_own_rows(std::string_view statement) const;
  void record_history(std::string_view statement, const core::ExecutionResult& result) const;
  void record_failure(std::string_view statement, std::chrono::steady_clock::time_point started,
                      bool cancelled = false) const;
  // run_with_timeout, with a failed or cancelled run written to the history.
  Outcome run_recorded(std::shared_ptr<const core::DbSession> session, const std::string& statement) const;
  void after_statement(std::string_view statement) const;
  boost::asio::awaitable<void> audit(core::AuditAction action, std::string details, std::uint64_t duration_ms) const;

  QueryLimits limits_;
  std::string session_id_;
  std::optional<core::McpAuditInfo> mcp_;
  std::shared_ptr<const core::DatabaseDriver> driver_;
  std::shared_ptr<QueryHistory> history_;
  std::shared_ptr<core::AuditLog> audit_log_;
  std::shared_ptr<PendingConfirmations> confirmations_;
  std::shared_ptr<ai::SchemaContextCache> schema_cache_;
  std::shared_ptr<schema::CatalogueCache> catalogue_cache_;
};

// A row result longer than `limit` keeps its first `limit` rows, loses its
// total and is marked truncated at `limit`; every other result comes back
// unchanged.
core::ExecutionResult cap_at_select_limit(core::ExecutionResult result, std::uint32_t limit);

// The audit text of a confirmed statement: the AI's fixed text, else the
// redacted statement, a withheld one followed by its labels in parentheses.
std::string confirmed_audit_details(std::string_view statement, bool ai_confirmed, std::span<const std::string> labels);

// The operation named in a read-only refusal of a non-SQL statement: its
// leading run of ASCII letters, digits, "$", "." and "_" (at most 64), or
// "write command".
std::string non_sql_refusal_label(std::string_view statement);

}  // namespace zevrindb::ops::query
