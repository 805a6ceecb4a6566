/*
 * Lets a test act as the app window towards a server that shares its engine with a RouteEnv.
 * Sessions opened through the RouteEnv are therefore valid here, and several servers with
 * different mode flags can look at the same sessions. cookie_change then reads what an answer did
 * to the session cookie.
 */
#include "integration/session_env.hpp"

#include "middleware/engine_auth_view.hpp"
#include "zevrindb/testing/manual_clock.hpp"
#include "zevrindb/server/ui_approval.hpp"
#include "zevrindb/testing/test_servers.hpp"

namespace zevrindb::server::testing {

core::ConnectionInfo postgres_info() { return zevrindb::testing::test_server_info("PG", core::DatabaseType::Postgres); }

core::ConnectionInfo sqlite_info(const std::string& path) {
  core::ConnectionInfo info;
  info.database_type = core::DatabaseType::Sqlite;
  info.host = path;
  return info;
}

// A cookie of another name gives present with an empty token and cleared false.
CookieChange cookie_change(const ClientResponse& answer) {
  CookieChange change;
  const auto cookie = answer.header("set-cookie");
  if (!cookie) return change;
  change.present = true;
  const std::string prefix = "zevrindb_session=";
  if (!cookie->starts_with(prefix)) return change;
  // For "zevrindb_session=abc; Path=/" the prefix is 17 long and the semicolon is at 20, which
  // leaves 3 characters, "abc". Without a semicolon the count is huge and substr stops at the end
  // of the text.
  change.token = cookie->substr(prefix.size(), cookie->find(';') - prefix.size());
  change.cleared = cookie->find("Max-Age=0") != std::string::npos;
  return change;
}

WindowServer::WindowServer(RouteEnv& env, bool standalone, bool desktop_app)
    // The clock never moves, so the window's approval stays live.
    : approvals_(std::make_shared<UiApprovalTokens>(std::make_shared<zevrindb::testing::ManualClock>())),
      approval_(approvals_->mint()) {
  AppState state = desktop_state();
  state.standalone = standalone;
  state.desktop_app = desktop_app;
  // The router must get the same object that minted approval_, or it would not know the value sent
  // by call().
  state.ui_approval = approvals_;
  // The engine belongs to `env`, which outlives this server.
  state.engine = std::shared_ptr<sdk::ZevrinDb>(std::shared_ptr<void>(), &env.engine());
  state.auth_engine = std::make_shared<EngineAuthView>(state.engine);
  server_ = std::make_unique<TestServer>(build_router(std::move(state)), 4);
}

ClientResponse WindowServer::call(std::string_view method, std::string_view target, const std::string& token,
                                  std::string_view body, std::vector<Header> headers) const {
  if (!token.empty()) headers.push_back({"cookie", "zevrindb_session=" + token});
  if (!body.empty()) headers.push_back({"content-type", "application/json"});
  // Added to every request, so tests need not think about approval.
  headers.push_back({"x-zevrindb-ui-approval", approval_});
  return fetch(server_->port(), method, target, std::move(headers), body);
}

}  // namespace zevrindb::server::testing
