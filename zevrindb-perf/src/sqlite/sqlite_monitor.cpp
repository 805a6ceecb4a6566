#include "sqlite/sqlite_monitor.hpp"

#include <utility>

namespace zevrindb::perf::sqlite {

core::PerfSnapshot snapshot() {
  core::PerfSnapshot snapshot;
  snapshot.permission_errors.push_back(
      {"all", "SQLite is a single-writer embedded database with no process monitoring capabilities.", "N/A",
       "-- Not applicable for SQLite"});
  return snapshot;
}

core::KillResult kill_process(std::string pid) {
  return {std::move(pid), false, "SQLite does not support process management"};
}

}  // namespace zevrindb::perf::sqlite
