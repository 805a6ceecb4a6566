/*
 * Runs the API server over a real engine inside the test process and talks to it through real HTTP
 * requests. The engine's background work runs on a thread this environment owns, while sessions
 * are opened directly on the engine, without a route. The token so obtained is what call() turns
 * into the session cookie, which ties a request to its session. Start-up goes from task thread to
 * engine to server, and shutdown takes the server down first.
 */
#include "integration/route_env.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include <fmt/format.h>

#include "middleware/engine_auth_view.hpp"
#include "zevrindb/auth/session.hpp"
#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/drivers/registry.hpp"
#include "zevrindb/sdk/connection_groups.hpp"
#include "zevrindb/sdk/connector.hpp"
#include "zevrindb/sdk/engine_builder.hpp"

namespace zevrindb::server::testing {

// The lock lets the engine write from its threads while a test reads; entries() hands out a copy
// for the same reason, so a caller never iterates over a growing vector.
boost::asio::awaitable<std::expected<void, core::ZevrinDbError>> RecordingAudit::log(core::AuditEntry entry) {
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
  co_return std::expected<void, core::ZevrinDbError>();
}

std::vector<core::AuditEntry> RecordingAudit::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

// The work guard exists before the thread starts; without it run() would return at once, as
// nothing is queued yet, and later engine tasks would never run.
RouteEnv::RouteEnv(ops::query::QueryLimits limits, std::shared_ptr<const core::Clock> session_clock)
    : work_(boost::asio::make_work_guard(tasks_)) {
  tasks_thread_ = std::thread([this] { tasks_.run(); });
  auto builder =
      sdk::ZevrinDb::builder().registry(drivers::with_builtin_factories()).audit(audit_).query_limits(limits);
  if (session_clock) {
    // The session store is replaced only when a clock is given, so a test can move idle time
    // forward itself instead of waiting.
    builder = std::move(builder).session_store(std::make_shared<auth::InMemorySessionStore>(120, session_clock));
  }
  engine_ = std::move(builder).build(tasks_.get_executor());
  AppState state = desktop_state();
  state.engine = engine_;
  state.auth_engine = std::make_shared<EngineAuthView>(engine_);
  server_ = std::make_unique<TestServer>(build_router(std::move(state)), 4);
}

// The order matters: the server goes before the engine it calls, and the task loop is stopped only
// after this reference to the engine is dropped. The join must happen here, since destroying a
// joinable std::thread ends the process.
RouteEnv::~RouteEnv() {
  server_.reset();
  engine_.reset();
  work_.reset();
  tasks_.stop();
  tasks_thread_.join();
  // Ended sessions close their drivers in the background; leaving the process
  // mid-close tears down what the closing thread still uses.
  (void)core::BlockingPool::shared().wait_idle(std::chrono::seconds(10));
}

std::string RouteEnv::connect(const core::ConnectionInfo& info, bool read_only) {
  sdk::ConnectContext context;
  context.read_only = read_only;
  auto token = run_sync(engine_->connector().connect_with_context_inner(info, context));
  if (!token) {
    // Both are needed: the failure puts the engine's message in the test report, and the throw
    // leaves a function that has no token to return.
    ADD_FAILURE() << "connect failed: " << token.error().message();
    throw std::runtime_error("connect failed");
  }
  engine_->connection_groups().register_connection_group(*token);
  return *token;
}

std::string RouteEnv::connect_into_group(const std::string& anchor_token, const core::ConnectionInfo& info) {
  auto token = run_sync(engine_->connector().connect_with_context_inner(info, {}));
  if (!token) throw std::runtime_error("connect failed: " + token.error().message());
  auto connection_id = engine_->connection_groups().add_connection_to_group(anchor_token, *token);
  if (!connection_id) throw std::runtime_error("joining the group failed: " + connection_id.error().message());
  // The result is the connection id within the group, not the new session's token.
  return *connection_id;
}

std::string RouteEnv::app_session() {
  auto token = run_sync(
      engine_->session_manager()->create_session_with_ttl(core::json::JsonValue(core::json::JsonObject{}), 120));
  if (!token) throw std::runtime_error("app session failed: " + token.error().message());
  return token->value();
}

ClientResponse RouteEnv::call(std::string_view method, std::string_view target, const std::string& token,
                              std::string_view body, std::vector<Header> headers) const {
  if (!token.empty()) headers.push_back({"cookie", "zevrindb_session=" + token});
  if (!body.empty()) headers.push_back({"content-type", "application/json"});
  return fetch(port(), method, target, std::move(headers), body);
}

// Works byte by byte, so UTF-8 text becomes one escape per byte: "a/é" gives "a%2F%C3%A9". The
// bytes are read as unsigned so that values from 0x80 up format as two hex digits and not as
// negative numbers.
std::string encode_segment(std::string_view segment) {
  std::string out;
  for (const unsigned char c : segment) {
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

}  // namespace zevrindb::server::testing
