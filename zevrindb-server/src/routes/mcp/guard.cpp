/*
 * Decides in layers whether a sidecar request may go on. authenticate_mcp_request is the base and
 * yields the client's context; the two authorize functions await it first and pass its error on
 * unchanged, then add their own lock check, and the tool variant also checks the activity log's
 * size. The order matters: the client id that the rate limit and the tool lock check use is known
 * only once the token has been validated.
 */
#include "routes/mcp/guard.hpp"

#include <openssl/crypto.h>

#include <string>
#include <utility>

#include "middleware/auth_tokens.hpp"
#include "middleware/rate_limit.hpp"
#include "zevrindb/sdk/mcp_state.hpp"

namespace zevrindb::server::routes::mcp {

namespace asio = boost::asio;
using core::ZevrinDbError;

namespace {

// The bearer text, wiped when the check is over.
struct BearerText {
  std::string value;
  ~BearerText() {
    // OPENSSL_cleanse is used since a plain memset just before the string is freed could be
    // optimised away.
    if (!value.empty()) OPENSSL_cleanse(value.data(), value.size());
  }
};

}  // namespace

bool mcp_bridge_available(const AppState& state) noexcept {
  return state.standalone && state.desktop_app && state.mcp_available;
}

asio::awaitable<Expected<auth::McpAuthContext>> authenticate_mcp_request(const AppState& state, const Headers& headers,
                                                                         std::string_view path) {
  if (!mcp_bridge_available(state)) co_return std::unexpected(ZevrinDbError::not_found(std::string(path)));
  auto found = extract_bearer_from_headers(headers);
  if (!found) co_return std::unexpected(core::errors::Auth{"missing MCP bearer token"});
  // Held in the wiper before the first co_await, so each later co_return, errors included,
  // cleanses it.
  const BearerText token{std::move(*found)};
  auto engine = engine_of(state);
  if (!engine) co_return std::unexpected(std::move(engine.error()));

  // validate_token below works on the pairing state, so that state is hydrated first.
  auto hydrating = sdk::service_of<sdk::McpState>(**engine).mcp_hydrate();
  if (auto hydrated = co_await std::move(hydrating); !hydrated) co_return std::unexpected(std::move(hydrated.error()));
  auto context = sdk::service_of<sdk::McpState>(**engine).mcp_pairing().validate_token(token.value);
  if (!context) co_return std::unexpected(std::move(context.error()));
  // A server built without a limiter refuses rather than runs unlimited.
  if (!state.mcp_limiter || !state.mcp_limiter->check(context->client_id)) {
    co_return std::unexpected(core::errors::RateLimited{});
  }
  co_return std::move(*context);
}

asio::awaitable<Expected<auth::McpAuthContext>> authorize_mcp_request(const AppState& state, const Headers& headers,
                                                                      std::string_view path) {
  auto authenticating = authenticate_mcp_request(state, headers, path);
  auto context = co_await std::move(authenticating);
  if (!context) co_return context;
  // The engine pointer is dereferenced unchecked because a context is returned only after
  // engine_of gave an engine.
  auto asking = sdk::service_of<sdk::McpState>(*state.engine).mcp_blocked_by_lock();
  if (const bool blocked = co_await std::move(asking); blocked) co_return std::unexpected(core::errors::Locked{});
  co_return context;
}

asio::awaitable<Expected<auth::McpAuthContext>> authorize_mcp_tool_request(const AppState& state,
                                                                           const Headers& headers,
                                                                           std::string_view path) {
  auto authenticating = authenticate_mcp_request(state, headers, path);
  auto context = co_await std::move(authenticating);
  if (!context) co_return context;
  sdk::ZevrinDb& engine = *state.engine;
  // A call refused from here on has already been charged to the client's rate limit by
  // authenticate_mcp_request.
  auto checking =
      sdk::service_of<sdk::McpState>(engine).mcp_ensure_unlocked_for_tool(context->client_id, std::string(path));
  if (auto unlocked = co_await std::move(checking); !unlocked) co_return std::unexpected(std::move(unlocked.error()));
  // Without an activity store there is no size to check and the call goes on; with one, a status
  // that cannot be read refuses the call too.
  if (sdk::service_of<sdk::McpState>(engine).mcp_activity_store()) {
    auto reading = sdk::service_of<sdk::McpState>(engine).mcp_activity_status();
    auto status = co_await std::move(reading);
    if (!status) co_return std::unexpected(std::move(status.error()));
    if (status->full) co_return std::unexpected(core::errors::McpActivityLogFull{});
  }
  co_return context;
}

}  // namespace zevrindb::server::routes::mcp
