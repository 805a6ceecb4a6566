/*
 * Builds a performance manager on the session's driver from inside the shared session lookup,
 * where a missing session arrives as a null pointer and is answered with SessionNotFound.
 */
#include "lib/engine_state.hpp"
#include "zevrindb/perf/performance_manager.hpp"
#include "zevrindb/sdk/query_execution.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk {

std::expected<perf::PerformanceManager, core::ZevrinDbError> QueryExecution::performance_manager(
    std::string_view token) const {
  using Answer = std::expected<perf::PerformanceManager, core::ZevrinDbError>;
  return s_.sessions.shared(token, [](const ActiveSession* session) -> Answer {
    if (session == nullptr) return std::unexpected(core::errors::SessionNotFound{});
    return perf::PerformanceManager(session->driver);
  });
}

}  // namespace zevrindb::sdk
