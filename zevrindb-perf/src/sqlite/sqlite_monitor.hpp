#pragma once

// SQLite has no server sessions: a fixed notice instead of a snapshot, and
// every kill refused. Nothing is sent to the database.

#include <string>

#include "zevrindb/core/entities/perf.hpp"

namespace zevrindb::perf::sqlite {

core::PerfSnapshot snapshot();
core::KillResult kill_process(std::string pid);

}  // namespace zevrindb::perf::sqlite
