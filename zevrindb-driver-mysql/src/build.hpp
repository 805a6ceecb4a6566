#pragma once

// The connect path behind the factory, with the seams tests use to provoke
// failures no real server gives on request.

#include <memory>
#include <string>
#include <vector>

#include "zevrindb/core/entities/connection/connection_info.hpp"
#include "zevrindb/core/traits/driver.hpp"
#include "zevrindb/driver_mysql/driver.hpp"

namespace zevrindb::driver_mysql {

struct BuildSeams {
  // What puts a read-only driver's connections into read-only mode.
  std::string read_only_statement = "SET SESSION TRANSACTION READ ONLY";
  // Run on every connection after the session defaults.
  std::vector<std::string> extra_init_commands;
};

core::DbResult<std::unique_ptr<MysqlDriver>> build(const core::ConnectionInfo& info, bool read_only,
                                                   const BuildSeams& seams = {});

}  // namespace zevrindb::driver_mysql
