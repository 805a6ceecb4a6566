#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace zevrindb::core {

// The numeric codes are stored as bytes elsewhere: never reorder.
enum class DatabaseType : std::uint8_t {
  Postgres = 0,
  Mysql = 1,
  Sqlite = 2,
  Mssql = 3,
  Oracle = 4,
  Redshift = 5,
  MongoDb = 6,
  DynamoDb = 7,
};

inline constexpr DatabaseType kAllDatabaseTypes[] = {
    DatabaseType::Postgres, DatabaseType::Mysql,    DatabaseType::Sqlite,  DatabaseType::Mssql,
    DatabaseType::Oracle,   DatabaseType::Redshift, DatabaseType::MongoDb, DatabaseType::DynamoDb,
};

// Variant name as written in code ("Mysql", "MongoDb"); what logs and some messages show.
std::string_view debug_name(DatabaseType kind) noexcept;
// Lower-case form used in JSON and accepted back by `database_type_from_str`.
std::string_view json_form(DatabaseType kind) noexcept;
// Vendor name for user-facing messages ("PostgreSQL", "Amazon DynamoDB").
std::string_view display_name(DatabaseType kind) noexcept;

// Accepts every JSON form and the aliases users type; fails with
// "Unknown database type: {lower-cased input}".
std::expected<DatabaseType, std::string> database_type_from_str(std::string_view text);

void to_json(nlohmann::json& out, DatabaseType kind);

}  // namespace zevrindb::core

template <>
struct std::hash<zevrindb::core::DatabaseType> {
  std::size_t operator()(zevrindb::core::DatabaseType kind) const noexcept { return static_cast<std::size_t>(kind); }
};
