#pragma once

// The whole server over a real engine with the built-in drivers, on loopback,
// for benchmarks of routes: engine tasks on a thread of their own, sessions
// opened through the engine's connect path. Header-only: only the route
// benchmarks, which link the server and its test helpers, include it.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "middleware/engine_auth_view.hpp"
#include "support/test_server.hpp"
#include "zevrindb/auth/session.hpp"
#include "zevrindb/auth/store.hpp"
#include "zevrindb/drivers/registry.hpp"
#include "zevrindb/sdk/connector.hpp"
#include "zevrindb/sdk/engine_builder.hpp"
#include "zevrindb/sdk/session_services.hpp"
#include "zevrindb/sdk/zevrindb.hpp"
#include "zevrindb/testing/run_sync.hpp"

namespace zevrindb::bench {

class RouteServer {
 public:
  // `adjust` may change the engine's parts (query limits) before it is built.
  explicit RouteServer(const std::function<void(sdk::ZevrinDb::Parts&)>& adjust = {})
      : work_(boost::asio::make_work_guard(tasks_)), thread_([this] { tasks_.run(); }) {
    sdk::ZevrinDb::Parts parts{};
    parts.registry = drivers::with_builtin_factories();
    parts.session_manager = std::make_shared<auth::SessionManager>(
        tasks_.get_executor(), auth::InMemorySessionStore::with_default_ttl(3600), auth::AuthConfig{});
    parts.session_ttl_secs = 3600;
    if (adjust) adjust(parts);
    engine_ = std::make_shared<sdk::ZevrinDb>(std::move(parts));
  }
  ~RouteServer() {
    server_.reset();
    engine_.reset();
    work_.reset();
    tasks_.stop();
    thread_.join();
  }
  RouteServer(const RouteServer&) = delete;
  RouteServer& operator=(const RouteServer&) = delete;

  // Opens a session and runs the set-up statements on it; the cookie of the
  // session, or none (the cause printed).
  std::optional<std::string> session(const core::ConnectionInfo& info, const std::vector<std::string>& setup) {
    auto token = testing::run_sync(engine_->connector().connect_with_context_inner(info, {}));
    if (!token) {
      fmt::print(stderr, "cannot connect: {}\n", token.error().message());
      return std::nullopt;
    }
    auto driver = engine_->session_services().session_handles(*token)->driver;
    for (const std::string& sql : setup) {
      if (auto done = driver->execute(sql); !done) {
        fmt::print(stderr, "{}: {}\n", sql, done.error().message());
        return std::nullopt;
      }
    }
    return "zevrindb_session=" + *token;
  }

  sdk::ZevrinDb& engine() { return *engine_; }

  // Starts serving; call once the sessions are open.
  std::uint16_t serve() {
    server::AppState state = server::testing::desktop_state();
    state.engine = engine_;
    state.auth_engine = std::make_shared<server::EngineAuthView>(engine_);
    server_ = std::make_unique<server::testing::TestServer>(server::build_router(std::move(state)), 4);
    return server_->port();
  }

 private:
  boost::asio::io_context tasks_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
  std::shared_ptr<sdk::ZevrinDb> engine_;
  std::unique_ptr<server::testing::TestServer> server_;
};

}  // namespace zevrindb::bench
