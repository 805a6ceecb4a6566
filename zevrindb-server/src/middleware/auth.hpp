#pragma once

#include <memory>

#include "lib/layer.hpp"
#include "middleware/auth_engine_view.hpp"
#include "zevrindb/server/state.hpp"
#include "zevrindb/server/ui_approval.hpp"

namespace zevrindb::server {

struct AuthMiddlewareState {
  std::shared_ptr<AuthEngineView> engine;
  // Present only in the desktop program.
  std::shared_ptr<UiApprovalTokens> ui_approval;
  // The desktop program: honours "x-connection-id". Without `ui_approval` it
  // treats every approval as refused rather than switching the gates off.
  bool standalone = false;
};

// The gate every request passes after the public rate limits, by the access
// class of the matched route: desktop UI approval, public routes, the
// session check, connection selection and the application lock, in that
// order. A request that passes with a session
// reaches its handler with the `core::SessionToken` actually used.
class AuthLayer final : public Layer {
 public:
  explicit AuthLayer(AuthMiddlewareState state) : state_(std::move(state)) {}
  boost::asio::awaitable<Response> handle(Request& request, Next next) const override;

 private:
  bool approved(const Request& request) const;

  AuthMiddlewareState state_;
};

// The gate of a router over `state`. Without an engine view no session is
// ever found, so only public paths pass.
std::unique_ptr<Layer> make_auth_layer(const AppState& state);

}  // namespace zevrindb::server
