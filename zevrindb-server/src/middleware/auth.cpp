#include "middleware/auth.hpp"

#include "middleware/auth_paths.hpp"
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

}  // namespace

bool AuthLayer::approved(const Request& request) const {
  if (!state_.ui_approval) return false;
  const auto presented = readable_header(request.headers, "x-zevrindb-ui-approval");
  return presented && state_.ui_approval->check(*presented);
}

boost::asio::awaitable<Response> AuthLayer::handle(Request& request, Next next) const {
  if (is_desktop_route(request.matched_route)) co_return co_await next(request);
  const std::string_view path = request.path();
  const Method method = request.method;
  // A desktop server that lost its approval store keeps its gates shut.
  const bool approval_gates = state_.ui_approval || state_.standalone;

  if (approval_gates && needs_desktop_ui_approval(method, path) && !approved(request)) {
    co_return ui_approval_required_response();
  }
  if (is_public_path(path)) co_return co_await next(request);

  if (is_mcp_approval_path(method, path)) {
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

  if (approval_gates && (is_ai_config_write_path(method, path) || is_ai_secret_read_path(method, path)) &&
      !approved(request)) {
    co_return unauthorized_response();
  }
  if (state_.engine->is_locked() && path != "/api/heartbeat") co_return locked_response();

  request.extensions.insert(core::SessionToken(std::move(*token)));
  co_return co_await next(request);
}

std::unique_ptr<Layer> make_auth_layer(const AppState& state) {
  AuthMiddlewareState gate{state.auth_engine, state.ui_approval, state.standalone};
  if (!gate.engine) gate.engine = std::make_shared<NoEngine>();
  return std::make_unique<AuthLayer>(std::move(gate));
}

}  // namespace zevrindb::server
