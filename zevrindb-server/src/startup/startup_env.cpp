/*
 * Picks the number of idle seconds a session may reach, from the server mode and, when standalone,
 * one environment variable.
 */
#include "startup/startup_env.hpp"

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "middleware/rate_limit.hpp"
#include "zevrindb/base/settings.hpp"
#include "zevrindb/core/logging.hpp"

namespace zevrindb::server {

namespace logging = core::logging;

std::uint64_t session_idle_secs_from_env(bool standalone) {
  if (!standalone) {
    logging::info("zevrindb_server",
                  "Server mode: per-session idle TTL disabled; the Zevrin Gateway controls session lifecycle.");
    return kServerModeSessionIdleSecs;
  }
  const char* raw = base::raw("ZEVRINDB_SESSION_IDLE_SECS");
  const auto text = raw ? std::optional<std::string_view>(raw) : std::nullopt;
  // Whatever the parser turns into an empty optional ends at 120; a number it accepts goes on
  // unchanged.
  const std::uint64_t secs = parse_u64_setting(text).value_or(kDefaultSessionIdleSecs);
  // The comparison is strict: 90 passes quietly, while 60 logs the warning and is still returned
  // as 60, since nothing here raises it to the floor.
  if (secs < kSessionIdleFloorSecs) {
    logging::warn("zevrindb_server",
                  "ZEVRINDB_SESSION_IDLE_SECS is below the recommended floor \u2014 hidden tabs throttle setInterval "
                  "to ~60s and may be reaped prematurely. Consider " +
                      std::to_string(kDefaultSessionIdleSecs) + " or higher.",
                  {logging::field("configured", secs), logging::field("floor", kSessionIdleFloorSecs)});
  }
  return secs;
}

}  // namespace zevrindb::server
