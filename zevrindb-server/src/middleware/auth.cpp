#include "middleware/auth.hpp"

#include "middleware/auth_responses.hpp"
#include "middleware/auth_tokens.hpp"
#include "zevrindb/server/desktop_routes.hpp"

namespace zevrindb::server {
namespace {

// Stands in when the state has no engine: nothing is ever authenticated.
class NoEngine final : public AuthEngineView {
 public:
  bool is_locked() const override { return false; }
  Result<core::json::JsonValue> get_session(core::SessionToken) override {
    co_return std::unexpected(core::errors::SessionNotFound{});
  }
  Result<core::SessionToken> resolve_connection(core::SessionToken, std::string) override {
    co_return std::unexpected(core::errors::SessionNotFound{});
  }
};

// A path the route table does not hold: the front-end is open; two families
// of public connect and refresh paths stay public at any depth, so a stray
// segment meets the router's 404 rather than a session check.
Access access_outside_table(std::string_view path) noexcept {
  if (path.size() < 5 || !path.starts_with("/api/")) return Access::Open;
  if (path.starts_with("/api/connections/saved-public/") && path.ends_with("/connect")) return Access::Public;
  if (path.starts_with("/api/zevrin-vault-public/") && path.ends_with("/refresh")) return Access::Public;
  return Access::Session;
}

}  // namespace

bool AuthLayer::approved(const Request& request) const {
  if (!state_.ui_approval) return false;
  const auto presented = readable_header(request.headers, "x-zevrindb-ui-approval");
  return presented && state_.ui_approval->check(*presented);
}

boost::asio::awaitable<Response> AuthLayer::handle(Request& request, Next next) const {
  if (is_desktop_route(request.matched_route)) co_return co_await next(request);
  const Access access = request.route_access.value_or(access_outside_table(request.path()));
  // A desktop server that lost its approval store keeps its gates shut.
  const bool approval_gates = state_.ui_approval || state_.standalone;

  if (approval_gates && (access == Access::Public || access == Access::UiApproval) && !approved(request)) {
    co_return ui_approval_required_response();
  }
  if (access == Access::Open || access == Access::Public) co_return co_await next(request);

  if (access == Access::Mcp) {
    if (!approved(request)) co_return unauthorized_response();
    if (state_.engine->is_locked()) co_return locked_response();
    co_return co_await next(request);
  }

  auto token = extract_token_from_req(request.headers);
  if (!token) co_return std::move(token.error());
  // The lookup restarts the session's idle clock even if a later step refuses.
  if (!co_await state_.engine->get_session(core::SessionToken(*token))) co_return unauthorized_response();

  if (state_.standalone) {
    const auto connection_id = readable_header(request.headers, "x-connection-id");
    if (connection_id && !connection_id->empty()) {
      auto selected =
          co_await state_.engine->resolve_connection(core::SessionToken(*token), std::string(*connection_id));
      if (!selected) co_return unauthorized_response();
      if (!co_await state_.engine->get_session(*selected)) co_return unauthorized_response();
      *token = selected->value();
    }
  }

  if (approval_gates && access == Access::AiConfig && !approved(request)) co_return unauthorized_response();
  if (state_.engine->is_locked() && access != Access::SessionWhileLocked) co_return locked_response();

  request.extensions.insert(core::SessionToken(std::move(*token)));
  co_return co_await next(request);
}

std::unique_ptr<Layer> make_auth_layer(const AppState& state) {
  AuthMiddlewareState gate{state.auth_engine, state.ui_approval, state.standalone};
  if (!gate.engine) gate.engine = std::make_shared<NoEngine>();
  return std::make_unique<AuthLayer>(std::move(gate));
}

}  // namespace zevrindb::server
