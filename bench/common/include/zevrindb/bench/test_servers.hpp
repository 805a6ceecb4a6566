#pragma once

// The test servers that scripts/test starts, for the benchmarks that set a
// driver against the database's own command-line client.

#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "zevrindb/core/entities/connection/connection_info.hpp"
#include "zevrindb/testing/test_servers.hpp"

namespace zevrindb::bench {

using zevrindb::testing::test_server_info;

// `psql -X -At` connected to `info`. psql reads the password from the
// environment (set here); the driver never does.
inline std::string psql_command(const core::ConnectionInfo& info) {
  ::setenv("PGPASSWORD", std::string(info.password.expose_secret()).c_str(), 1);
  return fmt::format("psql -X -At -h {} -p {} -U {} -d {}", info.host, info.port.value_or(5432), info.username,
                     info.database);
}

}  // namespace zevrindb::bench
