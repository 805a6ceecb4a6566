#pragma once

// The start of every session route: the request's session token and the
// engine that holds its session.

#include <string>

#include "routes/answers.hpp"

namespace zevrindb::server::routes {

struct SessionRequest {
  sdk::ZevrinDb* engine;
  std::string token;
};

// The token (Auth when the request has none), then the engine (Internal
// without one).
Expected<SessionRequest> session_request(const AppState& state, const Request& request);

}  // namespace zevrindb::server::routes
