#include "routes/mcp/activity.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "routes/answers.hpp"
#include "routes/entry_list.hpp"
#include "routes/mcp/front_end.hpp"
#include "routes/mcp_records.hpp"
#include "zevrindb/auth/mcp_activity.hpp"
#include "zevrindb/sdk/mcp_state.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::server::routes::mcp {

namespace asio = boost::asio;

namespace {

constexpr std::uint64_t kDefaultEntries = 100;
constexpr std::uint64_t kMostEntries = 500;  // what the store keeps in memory

}  // namespace

asio::awaitable<Response> activity(const AppState& state, Request&, RouteInput&,
                                   const QueryParams<ActivityQuery>& query_string) {
  const auto& query = *query_string;
  auto engine = front_end_engine(state, "/api/mcp/activity");
  if (!engine) co_return error_answer(std::move(engine.error()));
  const std::uint64_t limit = std::min(query.limit.value_or(kDefaultEntries), kMostEntries);
  const auto& store = (*engine)->mcp().mcp_activity_store();
  if (!store) co_return entry_list_answer({});
  // The stored retention, when it loads; else the store's current one.
  auto hydrating = (*engine)->mcp().mcp_hydrate();
  (void)co_await std::move(hydrating);
  auto reading = store->recent(static_cast<std::size_t>(limit));
  co_return entry_list_answer(co_await std::move(reading));
}

asio::awaitable<Response> clear_activity(const AppState& state, Request&, RouteInput&) {
  auto engine = front_end_engine(state, "/api/mcp/activity");
  if (!engine) co_return error_answer(std::move(engine.error()));
  if (const auto& store = (*engine)->mcp().mcp_activity_store()) {
    // A failed rewrite keeps the list and the file as they were, unaudited;
    // one the disk refused names the disk's reason.
    auto clearing = store->clear();
    if (auto cleared = co_await std::move(clearing); !cleared) {
      if (cleared.error().is<core::errors::Internal>() || cleared.error().is<core::errors::StorageWrite>()) {
        co_return error_answer(std::move(cleared.error()));
      }
      co_return error_answer(core::ZevrinDbError::internal(cleared.error().message()));
    }
  }
  core::McpAuditInfo info;
  info.while_locked = (*engine)->master_key().is_locked();
  auto auditing = (*engine)->mcp().mcp_audit_event("system", core::AuditAction::McpActivityCleared,
                                                   "MCP activity cleared by the user", true, std::move(info));
  co_await std::move(auditing);
  co_return data_answer(R"({"cleared":true})");
}

asio::awaitable<Response> activity_status(const AppState& state, Request&, RouteInput&) {
  auto engine = front_end_engine(state, "/api/mcp/activity/status");
  if (!engine) co_return error_answer(std::move(engine.error()));
  auto reading = (*engine)->mcp().mcp_activity_status();
  auto status = co_await std::move(reading);
  if (!status) co_return error_answer(std::move(status.error()));
  co_return data_answer_of(*status);
}

}  // namespace zevrindb::server::routes::mcp
