// The agent's statement on its client's session: read-only, one page at a
// time, under the client's row budget and the byte budgets of a page and of
// the whole result.

#include <algorithm>
#include <limits>
#include <utility>
#include <variant>

#include "lib/engine_state.hpp"
#include "zevrindb/sdk/mcp_sessions.hpp"
#include "zevrindb/sdk/mcp_state.hpp"
#include "zevrindb/sdk/query_execution.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk {

using core::ZevrinDbError;

namespace {

// B + O + 1 without wrapping, then no more than the engine's row cap.
std::uint32_t fetch_limit(std::uint32_t budget, std::uint64_t offset, std::uint32_t engine_cap) {
  std::uint64_t wanted = std::numeric_limits<std::uint64_t>::max();
  if (offset <= wanted - budget - 1) wanted = offset + budget + 1;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(wanted, engine_cap));
}

// A cut at exactly the fetch limit below the engine's cap is the pager's own
// extra row, not a limit of the engine.
bool engine_limit_hit(bool truncated, std::size_t returned, std::uint32_t fetch, std::uint32_t engine_cap) {
  return truncated && (fetch >= engine_cap || returned < fetch);
}

}  // namespace

McpSessions::Result<core::McpQueryOutcome> McpSessions::mcp_query(std::string client_id, std::string statement,
                                                                  std::optional<std::uint32_t> max_rows,
                                                                  std::optional<std::uint64_t> offset) {
  auto authorizing = db_.mcp().mcp_authorize_tool_group(client_id, core::McpToolGroup::Query);
  if (auto allowed = co_await std::move(authorizing); !allowed) co_return std::unexpected(std::move(allowed.error()));
  auto ensuring = mcp_ensure_session(client_id);
  auto token = co_await std::move(ensuring);
  if (!token) co_return std::unexpected(std::move(token.error()));

  const std::uint32_t budget = db_.mcp().mcp_effective_settings(client_id).row_budget(max_rows);
  const std::uint64_t skip = offset.value_or(0);
  const std::uint32_t engine_cap = s_.query_limits.max_rows;
  const std::uint32_t fetch = fetch_limit(budget, skip, engine_cap);

  QueryExecution::QueryEngineAdjust limits = [fetch](ops::query::QueryEngine& engine) {
    engine.limits().max_rows = fetch;
    // The user's grid limit would hide every row past it from the pager.
    engine.limits().select_limit = fetch;
    engine.limits().max_result_bytes = McpSessions::kMcpResultCapBytes;
  };
  auto running = db_.query_execution().execute_query_with(std::move(*token), statement, std::move(limits));
  auto result = co_await std::move(running);
  if (!result) {
    if (result.error().is<core::errors::ReadOnlyMode>()) {
      auto auditing = db_.mcp().mcp_audit_read_only_refusal(client_id, result.error());
      co_await std::move(auditing);
    } else if (!result.error().is<core::errors::QueryTooLong>()) {
      auto auditing = db_.mcp().mcp_audit_failed_query(client_id, std::move(statement), result.error());
      co_await std::move(auditing);
    }
    co_return std::unexpected(std::move(result.error()));
  }

  if (auto* rows = std::get_if<core::QueryResult>(&result->value)) {
    const bool limited = engine_limit_hit(rows->truncated, rows->rows.size(), fetch, engine_cap);
    auto [page, meta] = core::McpPageMeta::paginate(std::move(rows->rows), budget, McpSessions::kMcpPageBytes, skip,
                                                    limited, rows->execution_time_ms);
    co_return core::McpQueryOutcome{core::McpRowsPage{std::move(rows->columns), std::move(page), meta}};
  }
  if (auto* documents = std::get_if<core::DocumentResult>(&result->value)) {
    const bool limited = engine_limit_hit(documents->truncated, documents->documents.size(), fetch, engine_cap);
    auto [page, meta] = core::McpPageMeta::paginate(std::move(documents->documents), budget, McpSessions::kMcpPageBytes,
                                                    skip, limited, documents->execution_time_ms);
    co_return core::McpQueryOutcome{core::McpDocumentsPage{std::move(page), meta}};
  }
  co_return core::McpQueryOutcome{std::move(*result)};
}

}  // namespace zevrindb::sdk
