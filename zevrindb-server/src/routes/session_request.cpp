/*
 * Joins a request's session token to the engine; the result owns the token but only points at the
 * engine, which must outlive it.
 */
#include "routes/session_request.hpp"

#include <utility>

#include "middleware/auth_tokens.hpp"

namespace zevrindb::server::routes {

Expected<SessionRequest> session_request(const AppState& state, const Request& request) {
  auto token = extract_bearer_token(request);
  if (!token) return std::unexpected(std::move(token.error()));
  auto engine = engine_of(state);
  if (!engine) return std::unexpected(std::move(engine.error()));
  return SessionRequest{*engine, std::move(*token)};
}

}  // namespace zevrindb::server::routes
