#pragma once

// Shared by the teardown tests: an engine with recording drivers for
// PostgreSQL-shaped and SQL Server records, and records of both kinds.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "teardown/support/engine_rig.hpp"
#include "teardown/support/recording_factory.hpp"
#include "zevrindb/core/entities/connection/mssql_options.hpp"
#include "zevrindb/core/logging.hpp"

namespace zevrindb::sdk::teardown_tests {

inline RigOptions recording_rig(const std::shared_ptr<DriverLog>& log,
                                std::shared_ptr<core::StorageBackend> storage = nullptr) {
  RigOptions options;
  for (const auto kind : {core::DatabaseType::Postgres, core::DatabaseType::Mssql, core::DatabaseType::Sqlite}) {
    options.registry.register_(std::make_unique<RecordingFactory>(kind, log));
  }
  options.storage = std::move(storage);
  return options;
}

inline core::ConnectionInfo postgres_record(std::string host = "db.example.com", std::string database = "app") {
  core::ConnectionInfo info;
  info.database_type = core::DatabaseType::Postgres;
  info.host = std::move(host);
  info.database = std::move(database);
  info.username = "alice";
  info.password = core::SecretString("pw");
  return info;
}

// A SQL Server record signed in with an Entra access token.
inline core::ConnectionInfo entra_record(std::string host, std::optional<std::uint16_t> port) {
  core::ConnectionInfo info;
  info.database_type = core::DatabaseType::Mssql;
  info.host = std::move(host);
  info.port = port;
  info.database = "sales";
  info.password = core::SecretString("eyJ0eXAiOiJKV1QifQ.e30.sig");
  core::MssqlAdvancedOptions options;
  options.auth_mode = core::MssqlAuthMode::aad_token;
  info.advanced_options = core::AdvancedOptions(options);
  return info;
}

// The captured events with exactly this message, in order.
inline std::vector<core::logging::CapturedEvent> with_message(const core::logging::LogCapture& capture,
                                                              std::string_view message) {
  std::vector<core::logging::CapturedEvent> out;
  for (auto& event : capture.events()) {
    if (event.message == message) out.push_back(event);
  }
  return out;
}

inline bool is_session_not_found(const core::ZevrinDbError& error) { return error.is<core::errors::SessionNotFound>(); }

}  // namespace zevrindb::sdk::teardown_tests
