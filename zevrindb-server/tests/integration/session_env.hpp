#pragma once

// What the session and demo route tests share: the session cookie an answer sets, and the server as the
// app window reaches it (its approval header on every request), over the
// engine of a RouteEnv, in the desktop program's mode or another.

#include <memory>
#include <optional>
#include <string>

#include "integration/route_env.hpp"
#include "support/test_server.hpp"

namespace zevrindb::server {
class UiApprovalTokens;
}

namespace zevrindb::server::testing {

// The test PostgreSQL server of scripts/test.
core::ConnectionInfo postgres_info();
// A SQLite file (created when missing).
core::ConnectionInfo sqlite_info(const std::string& path);

// What the Set-Cookie header of the answer does to the session cookie.
struct CookieChange {
  bool present = false;  // the answer has a Set-Cookie header
  std::string token;     // the new value; empty when the cookie is cleared
  bool cleared = false;  // Max-Age=0
};
CookieChange cookie_change(const ClientResponse& answer);

// The router over `env`'s engine (server mode: neither flag).
class WindowServer {
 public:
  explicit WindowServer(RouteEnv& env, bool standalone = true, bool desktop_app = true);
  // One request with the session cookie of `token` (none when empty).
  ClientResponse call(std::string_view method, std::string_view target, const std::string& token,
                      std::string_view body = {}, std::vector<Header> headers = {}) const;

 private:
  std::shared_ptr<UiApprovalTokens> approvals_;
  std::string approval_;
  std::unique_ptr<TestServer> server_;
};

}  // namespace zevrindb::server::testing
