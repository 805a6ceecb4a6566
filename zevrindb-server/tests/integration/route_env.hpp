#pragma once

// The API server over a real engine, for end-to-end tests of the session
// routes: the built-in drivers, sessions opened through the engine's connect
// path and placed in a connection group, and an HTTP client that sends the
// session cookie as the browser does.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "support/http_client.hpp"
#include "support/test_server.hpp"
#include "zevrindb/core/clock.hpp"
#include "zevrindb/core/entities/connection/connection_info.hpp"
#include "zevrindb/core/traits/audit_log.hpp"
#include "zevrindb/ops/query/query_limits.hpp"
#include "zevrindb/sdk/zevrindb.hpp"
#include "zevrindb/testing/run_sync.hpp"

namespace zevrindb::server::testing {

using zevrindb::testing::run_sync;

// Keeps every audit entry the engine writes.
class RecordingAudit final : public core::AuditLog {
 public:
  boost::asio::awaitable<std::expected<void, core::ZevrinDbError>> log(core::AuditEntry entry) override;
  std::vector<core::AuditEntry> entries() const;

 private:
  mutable std::mutex mutex_;
  std::vector<core::AuditEntry> entries_;
};

class RouteEnv {
 public:
  // The engine's query limits are the defaults unless given; with
  // `session_clock`, the browser sessions idle (120 s) on it instead of the
  // system clock.
  explicit RouteEnv(ops::query::QueryLimits limits = {}, std::shared_ptr<const core::Clock> session_clock = nullptr);
  explicit RouteEnv(std::shared_ptr<const core::Clock> session_clock) : RouteEnv({}, std::move(session_clock)) {}
  ~RouteEnv();
  RouteEnv(const RouteEnv&) = delete;
  RouteEnv& operator=(const RouteEnv&) = delete;

  sdk::ZevrinDb& engine() { return *engine_; }
  const RecordingAudit& audit() const { return *audit_; }
  std::uint16_t port() const { return server_->port(); }

  // A new session through the engine's connect path, first of a new group.
  // Fails the test (and throws) when the connect fails.
  std::string connect(const core::ConnectionInfo& info, bool read_only = false);
  // A new session joined to the group of `anchor_token`; its connection id.
  std::string connect_into_group(const std::string& anchor_token, const core::ConnectionInfo& info);

  // A browser session with no database connection behind it.
  std::string app_session();

  // One request with the session cookie of `token` (none when empty).
  ClientResponse call(std::string_view method, std::string_view target, const std::string& token,
                      std::string_view body = {}, std::vector<Header> headers = {}) const;

 private:
  boost::asio::io_context tasks_;  // the engine's own background tasks
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread tasks_thread_;
  std::shared_ptr<RecordingAudit> audit_ = std::make_shared<RecordingAudit>();
  std::shared_ptr<sdk::ZevrinDb> engine_;
  std::unique_ptr<TestServer> server_;
};

// Percent-encodes a path segment (everything but unreserved characters).
std::string encode_segment(std::string_view segment);

}  // namespace zevrindb::server::testing
