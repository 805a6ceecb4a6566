// The pre-flight: one throw-away sign-in per attempt, retried while an Azure
// SQL database answers 40613. Attempts run on the calling thread and bound
// themselves: TCP under the smaller of T and the budget, the sign-in under
// what is left of the budget.
#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "tcp_connect.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/driver_mssql/factory.hpp"
#include "zevrindb/error_sanitize/connect_classify.hpp"
#include "zevrindb/driver_mssql/from_tds.hpp"

namespace zevrindb::driver_mssql {

using core::DbResult;
using core::ZevrinDbError;

namespace {

namespace logging = core::logging;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
constexpr std::string_view kPreflightLogTarget = "zevrindb_driver_mssql::factory";

// Cuts down to whole milliseconds and never goes below zero, so a deadline that has passed, or is
// less than a millisecond off, reads as no time left. Callers compare the result with zero to tell
// a timeout.
milliseconds time_left(Clock::time_point deadline) {
  return std::max(std::chrono::duration_cast<milliseconds>(deadline - Clock::now()), milliseconds(0));
}

// Blocks this thread (a driver call, never a run-time thread) until the
// clock reaches `until`.
void pause_until(core::Clock& clock, core::Clock::SteadyTime until) {
  boost::asio::io_context io;
  // The wait is the clock's own coroutine, so a clock handed in by the caller decides how long the
  // pause really takes.
  boost::asio::co_spawn(io, clock.sleep_until(until), boost::asio::detached);
  // With that coroutine as its sole work, run() returns once the sleep is over; the local context
  // therefore outlives what it runs.
  io.run();
}

// Takes the text by value because it is lowered in place; the needles are lower case to match.
bool contains_lookup_failure(std::string text) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // plain char can hold for non-ASCII bytes.
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* needle : {"failed to lookup", "name or service", "no such host"}) {
    if (text.find(needle) != std::string::npos) return true;
  }
  return false;
}

// The kind of failure decides first. The message text is searched for lookup wording just for
// kinds the switch leaves open, and what is still unexplained becomes a general connection error
// that names the kind, not the raw text.
ZevrinDbError classify_tcp(const detail::TcpFailure& failure, std::string_view host, std::uint16_t port,
                           std::uint32_t timeout_secs) {
  switch (failure.kind) {
    case tds::IoKind::NotFound:
      return core::errors::HostNotFound{std::string(host)};
    case tds::IoKind::ConnectionRefused:
    case tds::IoKind::HostUnreachable:
    case tds::IoKind::NetworkUnreachable:
      return core::errors::HostUnreachable{std::string(host), port};
    case tds::IoKind::TimedOut:
      return error_sanitize::timeout_to_error(host, port, timeout_secs);
    default:
      break;
  }
  if (contains_lookup_failure(failure.text)) return core::errors::HostNotFound{std::string(host)};
  return ZevrinDbError::connection(fmt::format("I/O error: {}", tds::describe(failure.kind)));
}

// Signs in over `fd`, giving up at the deadline; a fault of the client is a malformed response.
std::expected<tds::Client, tds::Error> sign_in(const tds::Config& config, int fd, Clock::time_point deadline) {
  // The config is copied because the handshake timeout differs per call: it is whatever the TCP
  // connect left of the budget, for example 12 s of 15 s after a 3 s connect.
  tds::Config attempt = config;
  attempt.handshake_timeout = time_left(deadline);
  try {
    return tds::Client::connect_socket(attempt, fd);
  } catch (...) {
    return std::unexpected(tds::Error::malformed("the client failed while reading the sign-in response"));
  }
}

// A malformed response is told apart before from_tds converts the error; the other kinds go
// through the shared classifier, which also gets the database name.
ZevrinDbError classify_sign_in(const tds::Error& error, std::string_view host, std::uint16_t port,
                               std::uint32_t timeout_secs, std::string_view database) {
  if (error.is_malformed_response()) return error_sanitize::malformed_tds_response_error(host, port);
  return error_sanitize::classify_tds_connect(from_tds(error), host, port, timeout_secs, database);
}

}  // namespace

// Makes one attempt: TCP connect, sign-in, and at most one redirect, all against the same
// deadline. Success carries no value, and the signed-in client is dropped on return. timeout_secs
// caps each TCP connect and is the figure passed on to the error builders, even when the remaining
// budget was shorter.
DbResult<void> do_tds_connect(const tds::Config& config, std::string_view host, std::uint16_t port,
                              std::string_view database, std::uint32_t timeout_secs, Clock::time_point deadline) {
  const milliseconds limit = std::chrono::seconds(timeout_secs);
  // An attempt with no budget, as when timeout_secs is 0, ends here as a timeout before a socket
  // is opened.
  if (time_left(deadline) == milliseconds(0))
    return std::unexpected(error_sanitize::timeout_to_error(host, port, timeout_secs));
  auto fd = detail::tcp_connect(std::string(host), port, std::min(limit, time_left(deadline)));
  if (!fd) return std::unexpected(classify_tcp(fd.error(), host, port, timeout_secs));
  detail::set_no_delay(*fd);
  auto client = sign_in(config, *fd, deadline);
  if (client) return {};
  const tds::Error& first = client.error();
  // Routing is the server naming another endpoint, not a refusal, so it must be singled out before
  // the error is classified.
  if (first.kind() != tds::ErrorKind::Routing) {
    return std::unexpected(classify_sign_in(first, host, port, timeout_secs, database));
  }

  // One redirect is followed: only host and port change.
  tds::Config routed = config;
  // The rest of the config, credentials included, is carried over unchanged to the new endpoint.
  routed.host = first.routing_host();
  routed.port = first.routing_port();
  auto routed_fd = detail::tcp_connect(routed.host, routed.port, std::min(limit, time_left(deadline)));
  if (!routed_fd) {
    // If the budget ran out, the timeout is reported against the host the caller asked for; other
    // TCP failures name the redirect target, which the caller would not otherwise know.
    if (time_left(deadline) == milliseconds(0)) {
      return std::unexpected(error_sanitize::timeout_to_error(host, port, timeout_secs));
    }
    return std::unexpected(ZevrinDbError::connection(
        fmt::format("SQL Server redirect to {}:{} failed: {}", routed.host, routed.port, routed_fd.error().text)));
  }
  detail::set_no_delay(*routed_fd);
  auto second = sign_in(routed, *routed_fd, deadline);
  if (second) return {};
  // A second routing answer is not followed but classified like other sign-in errors, now under
  // the routed host and port.
  return std::unexpected(classify_sign_in(second.error(), routed.host, routed.port, timeout_secs, database));
}

// Turns the budget into a deadline and keeps exceptions from escaping to the retry loop. sign_in
// already catches those of the client, so this covers the steps around it.
DbResult<void> preflight_attempt(const tds::Config& config, std::string_view host, std::uint16_t port,
                                 std::string_view database, milliseconds budget, std::uint32_t timeout_secs) {
  try {
    return do_tds_connect(config, host, port, database, timeout_secs, Clock::now() + budget);
  } catch (...) {
    return std::unexpected(error_sanitize::malformed_tds_response_error(host, port));
  }
}

DbResult<void> preflight_connect_with_retry_timing(const tds::Config& config, std::string_view host, std::uint16_t port,
                                                   std::string_view database, std::uint32_t timeout_secs,
                                                   milliseconds retry_interval, milliseconds retry_window,
                                                   const std::shared_ptr<core::Clock>& given_clock) {
  // This clock rules the retry window and the pause; the attempts themselves measure their
  // deadlines with std::chrono::steady_clock.
  const std::shared_ptr<core::Clock> clock = given_clock ? given_clock : core::system_clock();
  const milliseconds limit = std::chrono::seconds(timeout_secs);
  // The window is at least one full timeout long. With a retry_window of 0 and a timeout of 30 s,
  // it still lasts 30 s.
  const core::Clock::SteadyTime deadline = clock->now() + std::max(retry_window, limit);
  milliseconds budget = limit;
  for (;;) {
    auto attempt = preflight_attempt(config, host, port, database, budget, timeout_secs);
    // Success and every error but the unavailable database go straight back, so a wrong password,
    // say, is not tried again.
    if (attempt || !attempt.error().is<core::errors::AzureDatabaseUnavailable>()) return attempt;
    const milliseconds window_left =
        std::max(std::chrono::duration_cast<milliseconds>(deadline - clock->now()), milliseconds(0));
    // What would remain of the window after the pause. With 28 s left and an interval of 5 s, the
    // next attempt could use 23 s.
    const milliseconds left = std::max(window_left - retry_interval, milliseconds(0));
    // Less than a second is not worth another pause and attempt, so the last unavailable error is
    // returned as it stands.
    if (left < std::chrono::seconds(1)) return attempt;  // the database did not wake in time
    logging::info(
        kPreflightLogTarget,
        fmt::format("Azure SQL database unavailable (40613); retrying in {}", detail::short_duration(retry_interval)),
        {logging::field("host", host), logging::field("port", port)});
    pause_until(*clock, clock->now() + retry_interval);
    // Later attempts get the full timeout or the rest of the window, whichever is smaller: 23 s in
    // place of 30 s in the case above.
    budget = std::min(limit, left);
  }
}

}  // namespace zevrindb::driver_mssql
