/*
 * Turns connection settings into a working driver. The candidate hosts are tried in order, each
 * first with a single trial connection and then with a pool, and the first host that passes both
 * gets the driver. Every failed host is logged and remembered, so the final error can name them
 * all. Read-only drivers take the same path, with one more statement run on each new connection.
 */
#include "zevrindb/driver_mysql/factory.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "build.hpp"
#include "pool_handle.hpp"
#include "zevrindb/core/call_deadline.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/driver_mysql/cluster_connect.hpp"
#include "zevrindb/error_sanitize/connect_classify.hpp"
#include "zevrindb/error_sanitize/sql_sanitize.hpp"

namespace zevrindb::driver_mysql {

using core::DbResult;
using core::ZevrinDbError;

namespace {

namespace logging = core::logging;
constexpr std::string_view kFactoryLogTarget = "zevrindb_driver_mysql::cluster_connect";

// Tells an answer from the server apart from a failure to reach it. Client library errors are
// numbered from 2000, so 1045 (access denied) counts as the server's answer and 2003 (cannot
// connect) does not.
bool is_server_error(const SqlError& error) {
  const auto& number = error.database.mysql_number;
  return error.kind == error_sanitize::SqlErrorKind::Database && number && *number < 2000;
}

// One connection, opened and closed, within `timeout_secs`.
DbResult<void> preflight_connect(const MysqlConnectOptions& options, std::string_view host, std::uint16_t port,
                                 std::uint32_t timeout_secs) {
  // A limit of zero leaves no time to connect, so it is reported as a time-out without trying.
  if (timeout_secs == 0) return std::unexpected(error_sanitize::timeout_to_error(host, port, 0));
  const auto timeout = std::chrono::seconds(timeout_secs);
  // The elapsed time decides how a failure reads. With a limit of 10 seconds, a connection refused
  // after 1 second is classified by its own error, while an I/O error at 10 seconds is reported as
  // a time-out. An answer from the server keeps its own meaning however late it comes.
  const auto started = std::chrono::steady_clock::now();
  auto conn = MysqlConnection::open(options, timeout, timeout);
  if (conn) return {};
  // The client's own limits end a silent peer's connect with an I/O error at the limit.
  if (std::chrono::steady_clock::now() - started >= timeout && !is_server_error(conn.error())) {
    return std::unexpected(error_sanitize::timeout_to_error(host, port, timeout_secs));
  }
  return std::unexpected(error_sanitize::classify_sql_connect(conn.error(), host, port, timeout_secs));
}

std::expected<std::shared_ptr<detail::ConnectionPool>, detail::ConnectionPool::Error> create_pool(
    const MysqlConnectOptions& options, std::uint32_t timeout_secs, bool read_only,
    const error_sanitize::ReadOnlySetupFailure& failure, const std::string& read_only_statement) {
  pool::PoolOptions settings;
  // A session keeps its lease while it is open, so open sessions and ordinary statements draw on
  // the same five connections.
  settings.max_connections = 5;
  settings.min_connections = 1;
  settings.acquire_timeout = std::chrono::seconds(timeout_secs);
  settings.max_lifetime = std::chrono::seconds(1800);
  settings.idle_timeout = std::chrono::seconds(3600);
  settings.test_before_acquire = true;
  settings.slow_acquire_warning = std::chrono::seconds(2);
  settings.log_target = "zevrindb_driver_mysql::pool";

  pool::PoolHooks<std::unique_ptr<MysqlConnection>, SqlError> hooks;
  // The options are captured by value because the pool calls this hook long after create_pool has
  // returned.
  hooks.connect = [options](pool::Clock::time_point deadline) {
    // A call with a deadline of its own does not wait past it for a new connection either.
    if (const auto call = core::CallDeadline::current()) deadline = std::min(deadline, *call);
    // Rounded up to whole seconds and never below one: 2.3 seconds left becomes 3, and a deadline
    // already passed becomes 1. An attempt can therefore run slightly beyond its deadline.
    const auto left = std::chrono::ceil<std::chrono::seconds>(deadline - pool::Clock::now());
    return MysqlConnection::open(options, std::max(left, std::chrono::seconds(1)), std::nullopt);
  };
  if (read_only) {
    // Set on the pool and not run once, because connections opened later need the statement as
    // well. The hook writes to its own copy of failure while build reads another, so the copies
    // must share what is recorded.
    hooks.after_connect =
        [failure, read_only_statement](std::unique_ptr<MysqlConnection>& conn) -> std::expected<void, SqlError> {
      auto done = conn->execute(read_only_statement);
      if (!done) return std::unexpected(failure.record(done.error().error));
      return {};
    };
  }
  hooks.is_alive = [](std::unique_ptr<MysqlConnection>& conn) { return conn->ping(); };
  // A connection left inside a transaction, or on a dead link, is closed instead of lent again.
  hooks.reusable = [](std::unique_ptr<MysqlConnection>& conn) { return !conn->broken() && !conn->in_transaction(); };
  return detail::ConnectionPool::create(std::move(settings), std::move(hooks));
}

}  // namespace

DbResult<std::unique_ptr<MysqlDriver>> build(const core::ConnectionInfo& info, bool read_only,
                                             const BuildSeams& seams) {
  // If no host order can be made from the settings, the call ends here, before any connection is
  // tried.
  auto hosts = cluster_connect::host_attempt_order(info);
  if (!hosts) return std::unexpected(std::move(hosts.error()));
  const std::uint32_t timeout_secs = cluster_connect::connect_timeout_secs(info);
  std::vector<std::string> attempts;
  std::optional<ZevrinDbError> last_error;
  auto record = [&](const core::HostPort& target, ZevrinDbError error) {
    logging::debug(kFactoryLogTarget, "host attempt failed",
                   {logging::field("host", target.host), logging::field("port", target.port),
                    logging::field("error", error.message())});
    // The error is read for the log and for this text before it is moved into last_error; moving
    // it earlier would leave both without a message.
    attempts.push_back(core::format_attempted(target.host, target.port, error));
    last_error = std::move(error);
  };

  for (const core::HostPort& target : *hosts) {
    // Built afresh for each host, so the extra commands appended below do not pile up from one
    // attempt to the next.
    MysqlConnectOptions options = cluster_connect::build_single_host_options(info, target.host, target.port, read_only);
    for (const std::string& command : seams.extra_init_commands) options.init_commands.push_back(command);
    // The trial connection spares an unreachable host the making of a pool and gives an error
    // already classified for this host and port.
    if (auto probed = preflight_connect(options, target.host, target.port, timeout_secs); !probed) {
      record(target, std::move(probed.error()));
      continue;
    }
    // One per host, so a refusal recorded for an earlier host cannot be taken for the reason the
    // next one failed.
    const error_sanitize::ReadOnlySetupFailure failure;
    auto pool = create_pool(options, timeout_secs, read_only, failure, seams.read_only_statement);
    if (pool) {
      logging::info(kFactoryLogTarget, "connected",
                    {logging::field("host", target.host), logging::field("port", target.port),
                     logging::field("read_only", read_only)});
      return std::make_unique<MysqlDriver>(std::make_shared<const detail::PoolHandle>(std::move(*pool)), read_only);
    }
    // A recorded read-only setup failure is preferred to the pool's error, because it names the
    // step that really failed.
    if (auto refused = failure.connect_error()) {
      record(target, std::move(*refused));
    } else {
      record(target, error_sanitize::classify_sql_connect(detail::pool_failure(pool.error()), target.host, target.port,
                                                          timeout_secs));
    }
  }

  // A single host returns its own error unchanged, which keeps its kind. Two failed hosts give one
  // connection error of the form "(2 attempted): first; second". Each pass of the loop either
  // returns or records, so the number of hosts is also the number of attempts.
  if (hosts->size() == 1) {
    if (last_error) return std::unexpected(std::move(*last_error));
    return std::unexpected(ZevrinDbError::connection("connect failed but no error captured"));
  }
  return std::unexpected(ZevrinDbError::connection(fmt::format(
      "Could not connect to any host in cluster ({} attempted): {}", hosts->size(), fmt::join(attempts, "; "))));
}

core::DatabaseType MysqlDriverFactory::database_type() const { return core::DatabaseType::Mysql; }

std::string_view MysqlDriverFactory::display_name() const { return "MySQL"; }

std::optional<std::uint16_t> MysqlDriverFactory::default_port() const { return 3306; }

DbResult<std::unique_ptr<core::DatabaseDriver>> MysqlDriverFactory::create(const core::ConnectionInfo& info) const {
  auto driver = build(info, false);
  if (!driver) return std::unexpected(std::move(driver.error()));
  return std::unique_ptr<core::DatabaseDriver>(std::move(*driver));
}

DbResult<std::unique_ptr<core::DatabaseDriver>> MysqlDriverFactory::create_read_only(
    const core::ConnectionInfo& info) const {
  // The flag reaches three places: the connection options, the pool's hook for new connections and
  // the driver itself, which passes it on to statements and sessions.
  auto driver = build(info, true);
  if (!driver) return std::unexpected(std::move(driver.error()));
  return std::unique_ptr<core::DatabaseDriver>(std::move(*driver));
}

}  // namespace zevrindb::driver_mysql
