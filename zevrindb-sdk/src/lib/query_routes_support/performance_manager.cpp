#include "zevrindb/perf/performance_manager.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk {

std::expected<perf::PerformanceManager, core::ZevrinDbError> ZevrinDb::performance_manager(
    std::string_view token) const {
  using Answer = std::expected<perf::PerformanceManager, core::ZevrinDbError>;
  return sessions_.shared(token, [](const ActiveSession* session) -> Answer {
    if (session == nullptr) return std::unexpected(core::errors::SessionNotFound{});
    return perf::PerformanceManager(session->driver);
  });
}

}  // namespace zevrindb::sdk
