/*
 * Maps each DatabaseType to its three spellings and turns user-supplied text back into a
 * DatabaseType. The outward lookups all go through names(), which indexes kNames by the
 * enumerator's numeric value, while parsing lower-cases the text and scans kAliases. The two
 * tables are separate, so a new kind needs a row in each.
 */
#include "zevrindb/core/database_type.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "zevrindb/core/unicode.hpp"

namespace zevrindb::core {
namespace {

struct KindNames {
  std::string_view debug;
  std::string_view json;
  std::string_view display;
};

// Rows are found by position, so their order must follow the enumerator values of DatabaseType.
constexpr std::array<KindNames, 8> kNames = {{
    {"Postgres", "postgres", "PostgreSQL"},
    {"Mysql", "mysql", "MySQL"},
    {"Sqlite", "sqlite", "SQLite"},
    {"Mssql", "mssql", "SQL Server"},
    {"Oracle", "oracle", "Oracle"},
    {"Redshift", "redshift", "Amazon Redshift"},
    {"MongoDb", "mongodb", "MongoDB"},
    {"DynamoDb", "dynamodb", "Amazon DynamoDB"},
}};

struct Alias {
  std::string_view name;
  DatabaseType kind;
};

// Names must be lower case here, because the text is lowered before an exact comparison.
constexpr Alias kAliases[] = {
    {"postgres", DatabaseType::Postgres}, {"postgresql", DatabaseType::Postgres},
    {"mysql", DatabaseType::Mysql},       {"mariadb", DatabaseType::Mysql},
    {"sqlite", DatabaseType::Sqlite},     {"sqlite3", DatabaseType::Sqlite},
    {"mssql", DatabaseType::Mssql},       {"sqlserver", DatabaseType::Mssql},
    {"sql-server", DatabaseType::Mssql},  {"oracle", DatabaseType::Oracle},
    {"redshift", DatabaseType::Redshift}, {"amazon redshift", DatabaseType::Redshift},
    {"mongodb", DatabaseType::MongoDb},   {"dynamodb", DatabaseType::DynamoDb},
    {"dynamo", DatabaseType::DynamoDb},
};

// The modulo keeps an out-of-range value inside the table: 9 would select row 1, Mysql.
const KindNames& names(DatabaseType kind) { return kNames[static_cast<std::size_t>(kind) % kNames.size()]; }

}  // namespace

std::string_view debug_name(DatabaseType kind) noexcept { return names(kind).debug; }
std::string_view json_form(DatabaseType kind) noexcept { return names(kind).json; }
std::string_view display_name(DatabaseType kind) noexcept { return names(kind).display; }

std::expected<DatabaseType, std::string> database_type_from_str(std::string_view text) {
  std::string lowered = unicode_lower(text);
  for (const auto& alias : kAliases) {
    if (lowered == alias.name) return alias.kind;
  }
  // The message carries the lowered text, so "FooDB" is reported as "foodb".
  return std::unexpected("Unknown database type: " + lowered);
}

void to_json(nlohmann::json& out, DatabaseType kind) { out = std::string(json_form(kind)); }

}  // namespace zevrindb::core
