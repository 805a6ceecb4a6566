/*
 * Sorts the wire client's errors into connection errors and query errors. Failed logons and the
 * listed session-ending ORA codes count as connection errors, while other ORA codes stay query
 * errors. Whatever is left is treated as a connection error whose details are logged.
 */
#include "zevrindb/driver_oracle/types.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "zevrindb/core/logging.hpp"
#include "zevrindb/error_sanitize/sanitize_mode.hpp"

namespace zevrindb::driver_oracle {

namespace {

namespace logging = core::logging;

// ORA codes after which the server session is gone.
constexpr std::array<std::uint32_t, 10> kLostSessionCodes = {28,   1092,  2396,  2399,  3113,
                                                             3114, 12537, 12547, 12570, 12571};

}  // namespace

core::ZevrinDbError map_thin_err(const tidewire::Error& error) {
  if (const auto* failed = error.get_if<tidewire::errors::AuthenticationFailed>()) {
    return core::ZevrinDbError::connection("Oracle authentication failed: " + failed->message);
  }
  if (error.is<tidewire::errors::InvalidCredentials>()) {
    return core::ZevrinDbError::connection("Oracle authentication failed: invalid credentials");
  }
  if (const auto* ora = error.get_if<tidewire::errors::Oracle>()) {
    // Code 3113 is in the list and gives a connection error; 942, a missing table, is not, so it
    // stays a query error.
    const bool lost = std::ranges::find(kLostSessionCodes, ora->code) != kLostSessionCodes.end();
    return lost ? core::ZevrinDbError::connection(error.message()) : core::ZevrinDbError::query(error.message());
  }
  const std::string text = error.message();
  logging::debug("zevrindb_driver_oracle::thin", "oracle thin client unclassified error",
                 {logging::field("err", text)});
  // Outside raw mode the caller gets a fixed sentence, and the full text is found only in the
  // debug log entry written above.
  if (error_sanitize::SanitizeMode::from_env() == error_sanitize::SanitizeMode::Raw) {
    return core::ZevrinDbError::connection("Oracle thin client: " + text);
  }
  return core::ZevrinDbError::connection(
      "Oracle thin client: connection error (set ZEVRINDB_RAW_ERRORS=1 for details)");
}

}  // namespace zevrindb::driver_oracle
