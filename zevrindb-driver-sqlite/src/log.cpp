#include "log.hpp"

#include "zevrindb/core/logging.hpp"
#include "zevrindb/core/query_redaction.hpp"

namespace zevrindb::driver_sqlite {

void log_if_slow(const char* sql, std::chrono::steady_clock::duration elapsed) {
  if (elapsed <= std::chrono::seconds(1)) return;
  namespace logging = core::logging;
  if (!logging::enabled(logging::Level::Debug, kLogTarget)) return;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  logging::debug(kLogTarget, "slow statement",
                 {logging::field("elapsed_ms", static_cast<std::int64_t>(ms)),
                  logging::quoted_field("statement", core::redact_credentials(sql == nullptr ? "" : sql))});
}

}  // namespace zevrindb::driver_sqlite
