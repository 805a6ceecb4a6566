#include "zevrindb/driver_oracle/thick_connect.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>

#include <fmt/format.h>

#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/core/secret_string.hpp"
#include "zevrindb/core/unicode.hpp"
#include "zevrindb/driver_oracle/cluster_connect.hpp"
#include "zevrindb/driver_oracle/driver.hpp"
#include "zevrindb/error_sanitize/connect_classify.hpp"

namespace zevrindb::driver_oracle {

namespace {

namespace logging = core::logging;
using core::DbResult;
using core::ZevrinDbError;
using error_sanitize::OracleErrorKind;

constexpr std::string_view kThickLogTarget = "zevrindb_driver_oracle::thick";
constexpr std::uint32_t kThickDefaultConnectTimeoutSecs = 30;
constexpr std::uint16_t kThickDefaultPort = 1521;

// ORA numbers of a TLS attempt that never reached a listener: no listener or
// refused (12541), host unreachable (12543), unknown host (12545), connect
// timed out (12170, 12535).
constexpr std::int32_t kNoSessionReached[] = {12170, 12535, 12541, 12543, 12545};

// Everything the pool thread uses is owned here: the caller may be gone by
// the time the logon returns.
struct ConnectJob {
  const oci::Client* client;
  std::string user;
  core::SecretString password;
  std::string primary;
  std::optional<std::string> fallback;
  std::string host;

  ConnectOutcome operator()() {
    ConnectOutcome outcome = client->connect(user, password.expose_secret(), primary);
    if (!outcome && fallback && allows_plain_fallback(outcome.error())) {
      logging::warn(
          kThickLogTarget,
          "Oracle thick connect: no TLS listener was reached; retrying over plain TCP as ssl_mode 'prefer' allows",
          {logging::field("host", host), logging::field("tls_error", outcome.error().display())});
      outcome = client->connect(user, password.expose_secret(), *fallback);
    }
    password.clear();
    return outcome;
  }
};

struct DeadlineState {
  std::mutex mutex;
  std::condition_variable settled;
  std::optional<DeadlineOutcome> outcome;  // guarded by mutex
  bool abandoned = false;                  // guarded by mutex
};

void drop_late(DeadlineOutcome late) {
  if (std::holds_alternative<TaskFailed>(late)) {
    logging::debug(kThickLogTarget,
                   "Oracle thick connect blocking task panicked after its client-facing timeout had already elapsed "
                   "(drained)");
    return;
  }
  logging::warn(kThickLogTarget,
                "Oracle thick connect completed after its client-facing timeout had already been returned to the "
                "caller; discarding the late result");
  // Dropping the outcome closes a late connection.
}

const core::OracleAdvancedOptions* advanced_options_of(const core::ConnectionInfo& info) {
  return info.advanced_options ? info.advanced_options->get_if<core::OracleAdvancedOptions>() : nullptr;
}

}  // namespace

bool allows_plain_fallback(const oci::OracleError& tls_failure) {
  return tls_failure.kind == OracleErrorKind::Oci &&
         std::ranges::find(kNoSessionReached, tls_failure.ora_code) != std::end(kNoSessionReached);
}

DeadlineOutcome run_blocking_with_deadline(std::move_only_function<ConnectOutcome()> job, std::uint32_t secs) {
  auto state = std::make_shared<DeadlineState>();
  core::BlockingPool::shared().submit([state, job = std::move(job)]() mutable {
    DeadlineOutcome outcome = DeadlinePassed{};
    try {
      outcome = job();
    } catch (const std::exception& e) {
      outcome = TaskFailed{e.what()};
    } catch (...) {
      outcome = TaskFailed{"unknown failure"};
    }
    std::unique_lock lock(state->mutex);
    if (state->abandoned) {
      lock.unlock();
      drop_late(std::move(outcome));
      return;
    }
    state->outcome = std::move(outcome);
    state->settled.notify_all();
  });
  std::unique_lock lock(state->mutex);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(secs);
  if (!state->settled.wait_until(lock, deadline, [&] { return state->outcome.has_value(); })) {
    state->abandoned = true;
    return DeadlinePassed{};
  }
  return std::move(*state->outcome);
}

ZevrinDbError classify_oracle_error_with_install_hint(const oci::OracleError& error, std::string_view host,
                                                      std::uint16_t port, std::uint64_t timeout_secs,
                                                      std::string_view database) {
  if (error.display().find("DPI-1047") != std::string::npos) return core::errors::OracleClientMissing{};
  return error_sanitize::classify_oracle_connect(error, host, port, timeout_secs, database);
}

DbResult<std::unique_ptr<core::DatabaseDriver>> create_thick(const core::ConnectionInfo& info,
                                                             const oci::Client& client) {
  const auto* options = advanced_options_of(info);
  const std::uint32_t timeout = options != nullptr && options->connect_timeout_secs ? *options->connect_timeout_secs
                                                                                    : kThickDefaultConnectTimeoutSecs;
  const std::uint16_t port = info.port.value_or(kThickDefaultPort);

  auto primary = build_connect_string(info);
  if (!primary) return std::unexpected(std::move(primary.error()));
  std::optional<std::string> fallback;
  if (options != nullptr && options->connection_string_override) {
    if (!try_inject_override_timeouts(*primary, timeout)) {
      logging::warn(kThickLogTarget,
                    "connection_string_override appears to be a bare TNS alias; OCI connect is not bounded at OCI "
                    "level for this connect \u2014 run_blocking_with_deadline provides process-survival protection "
                    "but the OS thread may remain parked until the remote side responds");
    }
  } else {
    const bool prefer = info.ssl_mode == core::SslMode::prefer;
    const std::uint32_t per_attempt = prefer ? std::max<std::uint32_t>(timeout / 2, 1) : timeout;
    append_connect_timeouts(*primary, per_attempt);
    if (prefer) {
      core::ConnectionInfo plain = info;
      plain.ssl_mode = core::SslMode::disable;
      auto built = build_connect_string(plain);
      if (!built) return std::unexpected(std::move(built.error()));
      append_connect_timeouts(*built, per_attempt);
      fallback = std::move(*built);
    }
  }

  DeadlineOutcome outcome = run_blocking_with_deadline(
      ConnectJob{&client, info.username, info.password, std::move(*primary), std::move(fallback), info.host}, timeout);
  if (std::holds_alternative<DeadlinePassed>(outcome)) {
    return std::unexpected(error_sanitize::timeout_to_error(info.host, port, timeout));
  }
  if (const auto* failed = std::get_if<TaskFailed>(&outcome)) {
    return std::unexpected(ZevrinDbError::connection(fmt::format("Oracle connection task failed: {}", failed->what)));
  }
  ConnectOutcome& connected = std::get<ConnectOutcome>(outcome);
  if (!connected) {
    return std::unexpected(
        classify_oracle_error_with_install_hint(connected.error(), info.host, port, timeout, info.database));
  }
  std::unique_ptr<oci::Connection> conn = std::move(*connected);

  // Dropping `conn` on the failures below closes the new session.
  auto rows = conn->query(kCurrentSchemaQuery);
  if (!rows) {
    return std::unexpected(
        ZevrinDbError::connection(fmt::format("Failed to detect schema: {}", rows.error().display())));
  }
  std::string schema = info.username;
  auto fetched = (*rows)->fetch();
  if (!fetched) {
    return std::unexpected(
        ZevrinDbError::connection(fmt::format("Failed to read schema row: {}", fetched.error().display())));
  }
  if (*fetched) {
    auto text = (*rows)->column_text(0);
    if (text && *text) schema = std::move(**text);
  }
  rows->reset();
  return std::make_unique<OracleDriver>(std::move(conn), core::unicode_upper(schema));
}

}  // namespace zevrindb::driver_oracle
