/*
 * Builds a PostgresDriver by trying the hosts of a connection in order and keeping the first that
 * passes. Each host gets one direct connection, then a pool, then, if the target session
 * attributes ask for it, a query about the server's role. A failure at any of these steps is
 * recorded and the next host is tried. Both create methods run the same build and differ only in
 * the read-only flag.
 */
#include "zevrindb/driver_postgres/factory.hpp"

#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "zevrindb/error_sanitize/connect_classify.hpp"

namespace zevrindb::driver_postgres {

using core::DbResult;
using core::TargetSessionAttrs;
using core::ZevrinDbError;

namespace {

constexpr std::uint64_t kDefaultConnectTimeoutSecs = 30;

// A query whose first column answers "on" or "off", and the label that names the question in a
// refusal, as in "in_recovery=on".
struct ProbeStatement {
  const char* sql;
  std::string_view label;
};

// In a read-only pool every session reports transaction_read_only on, so a
// read-only build asks about recovery instead.
ProbeStatement probe_statement(bool read_only) {
  if (read_only) return {"SELECT CASE WHEN pg_is_in_recovery() THEN 'on' ELSE 'off' END", "in_recovery"};
  // Gives the same two words as the recovery query, so is_on can read either answer.
  return {"SHOW transaction_read_only", "transaction_read_only"};
}

// Other values, Any among them, skip the probe, and the first host that yields a pool is taken.
bool wants_probe(TargetSessionAttrs attrs) {
  return attrs == TargetSessionAttrs::ReadWrite || attrs == TargetSessionAttrs::ReadOnly ||
         attrs == TargetSessionAttrs::Primary || attrs == TargetSessionAttrs::Standby;
}

// Ignores case but wants exactly two letters: "ON" and "On" match, "off" does not.
bool is_on(std::string_view value) {
  return value.size() == 2 && (value[0] == 'o' || value[0] == 'O') && (value[1] == 'n' || value[1] == 'N');
}

DbResult<void> probe_target_session_attrs(PgPool& pool, TargetSessionAttrs attrs, bool read_only) {
  const ProbeStatement probe = probe_statement(read_only);
  auto could_not_probe = [](const SqlError& error) {
    return std::unexpected(
        ZevrinDbError::connection(fmt::format("Could not probe target_session_attrs: {}", error.display())));
  };
  auto lease = pool.acquire();
  if (!lease) return could_not_probe(pool_error_to_sql(lease.error()));
  auto result = (**lease)->exec(probe.sql);
  if (!result) return could_not_probe(result.error());
  const PGresult* r = result->get();
  // The row count is checked first because column 0 of row 0 can only be read once a row exists.
  if (PQntuples(r) < 1) {
    return could_not_probe(SqlError::of_kind(error_sanitize::SqlErrorKind::RowNotFound, "", "libpq"));
  }
  if (PQnfields(r) < 1 || PQgetisnull(r, 0, 0)) {
    const char* why = PQnfields(r) < 1 ? "the row has no column 0" : "column 0 is NULL";
    return std::unexpected(
        ZevrinDbError::connection(fmt::format("target_session_attrs probe returned an unparseable row: {}", why)));
  }
  // A view into the result's memory, so result must stay alive until the message below has been
  // formatted.
  const std::string_view value = PQgetvalue(r, 0, 0);
  const bool on = is_on(value);
  const bool wants_read_only = attrs == TargetSessionAttrs::ReadOnly || attrs == TargetSessionAttrs::Standby;
  // ReadWrite and Primary want "off", ReadOnly and Standby want "on". With ReadWrite, an answer of
  // "on" gives true != false and the host is refused; with ReadOnly the same answer passes.
  if (on != wants_read_only) {
    return std::unexpected(ZevrinDbError::connection(fmt::format(
        "host does not satisfy target_session_attrs={} ({}={})", core::wire_form(attrs), probe.label, value)));
  }
  return {};
}

}  // namespace

core::DatabaseType PostgresDriverFactory::database_type() const { return core::DatabaseType::Postgres; }

std::string_view PostgresDriverFactory::display_name() const { return "PostgreSQL"; }

std::optional<std::uint16_t> PostgresDriverFactory::default_port() const { return 5432; }

DbResult<std::unique_ptr<core::DatabaseDriver>> PostgresDriverFactory::create(const core::ConnectionInfo& info) const {
  auto driver = build(info, false);
  if (!driver) return std::unexpected(std::move(driver.error()));
  return std::unique_ptr<core::DatabaseDriver>(std::move(*driver));
}

DbResult<std::unique_ptr<core::DatabaseDriver>> PostgresDriverFactory::create_read_only(
    const core::ConnectionInfo& info) const {
  auto driver = build(info, true);
  if (!driver) return std::unexpected(std::move(driver.error()));
  return std::unique_ptr<core::DatabaseDriver>(std::move(*driver));
}

// Opens one connection only to learn whether that works; it is dropped on return. Failing here
// gives an error classified from the connection attempt itself, before a pool is built.
DbResult<void> PostgresDriverFactory::preflight_connect(const PgConnectOptions& options, std::uint64_t timeout_secs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_secs);
  auto conn = PgConnection::connect(options, deadline);
  if (conn) return {};
  // A timeout is reported from the host, port and limit alone; other failures are classified from
  // the SqlError's own details.
  if (conn.error().kind == error_sanitize::SqlErrorKind::Io &&
      conn.error().io_kind == error_sanitize::IoKind::TimedOut) {
    return std::unexpected(error_sanitize::timeout_to_error(options.host, options.port, timeout_secs));
  }
  return std::unexpected(error_sanitize::classify_sql_connect(conn.error(), options.host, options.port, timeout_secs));
}

DbResult<std::unique_ptr<PostgresDriver>> PostgresDriverFactory::build(const core::ConnectionInfo& info, bool read_only,
                                                                       const PgBuildSeams& seams) {
  auto hosts = cluster_connect::host_attempt_order(info);
  if (!hosts) return std::unexpected(std::move(hosts.error()));

  const auto* options =
      info.advanced_options ? info.advanced_options->get_if<core::PostgresAdvancedOptions>() : nullptr;
  // Without PostgreSQL options, or with the timeout left unset in them, the limit is 30 seconds.
  // The same value bounds the preflight and is given to the pool.
  const std::uint64_t timeout_secs =
      options != nullptr && options->connect_timeout_secs ? *options->connect_timeout_secs : kDefaultConnectTimeoutSecs;
  // Unset behaves as "any": no probe.
  const TargetSessionAttrs attrs =
      options != nullptr && options->target_session_attrs ? *options->target_session_attrs : TargetSessionAttrs::Any;

  std::vector<std::string> attempts;
  std::optional<ZevrinDbError> last_error;
  auto record = [&](const core::HostPort& host, ZevrinDbError error) {
    // Formats the error before the next line moves it away; swapped, the attempt would be
    // described from a moved-from error.
    attempts.push_back(core::format_attempted(host.host, host.port, error));
    last_error = std::move(error);
  };

  for (const core::HostPort& host : *hosts) {
    PgConnectOptions connect = cluster_connect::build_single_host_options(info, host.host, host.port);
    // Must run before connect is moved into the pool settings below.
    if (auto preflight = preflight_connect(connect, timeout_secs); !preflight) {
      record(host, std::move(preflight.error()));
      continue;
    }

    PgPoolSettings settings;
    settings.connect = std::move(connect);
    settings.timeout_secs = timeout_secs;
    // With a setup statement in the settings, create_pg_pool runs it on each new connection; a
    // writable build leaves it unset.
    if (read_only) settings.read_only_setup = seams.read_only_setup;
    // Taken before settings is moved away, because it is asked below whether the read-only setup
    // was what failed.
    const error_sanitize::ReadOnlySetupFailure read_only_failure = settings.read_only_failure;
    auto pool = create_pg_pool(std::move(settings));
    if (!pool) {
      // A failure of the read-only setup is reported in its own words; otherwise the pool's error
      // is classified like a failed connection.
      if (auto refused = read_only_failure.connect_error()) {
        record(host, std::move(*refused));
      } else {
        record(host, error_sanitize::classify_sql_connect(pool_error_to_sql(pool.error()), host.host, host.port,
                                                          timeout_secs));
      }
      continue;
    }

    if (wants_probe(attrs)) {
      if (auto probed = probe_target_session_attrs(**pool, attrs, read_only); !probed) {
        record(host, std::move(probed.error()));
        (*pool)->close();
        continue;
      }
    }
    return std::make_unique<PostgresDriver>(std::move(*pool), read_only);
  }

  // A single host returns its own error unchanged. With more hosts the message joins the attempts,
  // as in "(2 attempted): first; second". An empty host list would also end there, with 0
  // attempted.
  if (hosts->size() == 1 && last_error) return std::unexpected(std::move(*last_error));
  return std::unexpected(ZevrinDbError::connection(fmt::format(
      "Could not connect to any host in cluster ({} attempted): {}", hosts->size(), fmt::join(attempts, "; "))));
}

}  // namespace zevrindb::driver_postgres
