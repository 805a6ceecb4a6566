#include "zevrindb/perf/performance_manager.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk {

std::expected<perf::PerformanceManager, core::ZevrinDbError> ZevrinDb::performance_manager(
    std::string_view token) const {
  return sessions_.shared(token, [](const ActiveSession* session) -> std::expected<perf::PerformanceManager, core::ZevrinDbError> {
    if (session == nullptr) return std::unexpected(core::errors::SessionNotFound{});
    return perf::PerformanceManager(session->driver);
  });
}

}  // namespace zevrindb::sdk
