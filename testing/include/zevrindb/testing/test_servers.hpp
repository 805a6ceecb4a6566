#pragma once

// Connection records of the test servers that scripts/test starts, for test
// programs that link zevrindb_core.

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "zevrindb/core/entities/connection/connection_info.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::testing {

// The server of ZEVRINDB_TEST_<prefix>_HOST, _PORT, _USER, _PASSWORD and _DB
// ("PG", "MYSQL"), without TLS. Fails the calling test when one is missing.
inline core::ConnectionInfo test_server_info(std::string_view prefix, core::DatabaseType kind) {
  const auto env = [prefix](std::string_view key) {
    return require_env(fmt::format("ZEVRINDB_TEST_{}_{}", prefix, key).c_str());
  };
  core::ConnectionInfo info;
  info.database_type = kind;
  info.host = env("HOST");
  info.port = static_cast<std::uint16_t>(std::stoul(env("PORT")));
  info.username = env("USER");
  info.password = core::SecretString(env("PASSWORD"));
  info.database = env("DB");
  info.ssl_mode = core::SslMode::disable;
  return info;
}

}  // namespace zevrindb::testing
