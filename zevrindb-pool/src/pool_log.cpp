#include <chrono>

#include "zevrindb/core/logging.hpp"
#include "zevrindb/pool/pool.hpp"

namespace zevrindb::pool {

std::string_view describe(PoolErrorKind kind) noexcept {
  switch (kind) {
    case PoolErrorKind::TimedOut:
      return "timed out waiting for a pooled connection";
    case PoolErrorKind::Closed:
      return "the connection pool is closed";
    case PoolErrorKind::Connect:
      return "could not open a connection";
  }
  return "could not open a connection";
}

namespace detail {

void log_slow_acquire(std::string_view target, Clock::duration waited) {
  namespace logging = core::logging;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(waited).count();
  logging::warn(target, "slow connection acquire", {logging::field("elapsed_ms", static_cast<std::int64_t>(ms))});
}

void log_open_failure(std::string_view target) {
  core::logging::debug(target, "could not restore the pool's minimum connections; retrying");
}

}  // namespace detail

}  // namespace zevrindb::pool
