#pragma once

// The real Oracle server named by ZEVRINDB_TEST_ORACLE_HOST and its companions
// (_PORT, _SERVICE, _USER, _PASSWORD), as the live tests read them.

#include <cstdlib>

#include "zevrindb/core/entities/connection/connection_info.hpp"

namespace zevrindb::driver_oracle::testing {

inline const char* env(const char* name, const char* fallback = nullptr) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

inline core::ConnectionInfo live_info(const char* host) {
  core::ConnectionInfo info;
  info.database_type = core::DatabaseType::Oracle;
  info.host = host;
  info.port = static_cast<std::uint16_t>(std::atoi(env("ZEVRINDB_TEST_ORACLE_PORT", "1521")));
  info.database = env("ZEVRINDB_TEST_ORACLE_SERVICE", "FREEPDB1");
  info.username = env("ZEVRINDB_TEST_ORACLE_USER", "system");
  info.password = core::SecretString(env("ZEVRINDB_TEST_ORACLE_PASSWORD", ""));
  info.ssl_mode = core::SslMode::disable;
  return info;
}

}  // namespace zevrindb::driver_oracle::testing
