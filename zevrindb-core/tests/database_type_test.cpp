/*
 * Fixes the names by which database kinds are read and written. Parsing accepts several aliases in
 * any letter case and otherwise returns an error quoting the lower-cased input. Each kind also has
 * a numeric code, a debug name, a JSON name and a display name, held in one table, and the last
 * test writes each kind as JSON and parses it back.
 */
#include "zevrindb/core/database_type.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zevrindb::core {
namespace {

struct KnownName {
  const char* input;
  DatabaseType kind;
};

TEST(DatabaseTypeTest, ParsesEveryNameAndAliasInAnyCase) {
  const KnownName cases[] = {
      {"postgres", DatabaseType::Postgres},
      {"postgresql", DatabaseType::Postgres},
      {"PostgreSQL", DatabaseType::Postgres},
      {"POSTGRES", DatabaseType::Postgres},
      {"mysql", DatabaseType::Mysql},
      {"mariadb", DatabaseType::Mysql},
      {"MariaDB", DatabaseType::Mysql},
      {"sqlite", DatabaseType::Sqlite},
      {"sqlite3", DatabaseType::Sqlite},
      {"mssql", DatabaseType::Mssql},
      {"sqlserver", DatabaseType::Mssql},
      {"sql-server", DatabaseType::Mssql},
      {"SQL-Server", DatabaseType::Mssql},
      {"SqlServer", DatabaseType::Mssql},
      {"oracle", DatabaseType::Oracle},
      {"redshift", DatabaseType::Redshift},
      {"amazon redshift", DatabaseType::Redshift},
      {"Amazon Redshift", DatabaseType::Redshift},
      {"mongodb", DatabaseType::MongoDb},
      {"dynamodb", DatabaseType::DynamoDb},
      {"dynamo", DatabaseType::DynamoDb},
      {"Dynamo", DatabaseType::DynamoDb},
  };
  // The assertion stops the test before a failed result is dereferenced, and prints the parser's
  // own message.
  for (const auto& c : cases) {
    auto parsed = database_type_from_str(c.input);
    ASSERT_TRUE(parsed.has_value()) << c.input << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.kind) << c.input;
  }
}

TEST(DatabaseTypeTest, RejectsUnknownNamesWithLowerCasedInput) {
  // Spaces are kept, not trimmed, so " mysql" fails and its message has two spaces. Lower-casing
  // covers Unicode: İ becomes i plus a combining dot, and the last Σ of a word becomes ς, not σ.
  const std::pair<const char*, const char*> cases[] = {
      {"mongo", "Unknown database type: mongo"},
      {"Mongo", "Unknown database type: mongo"},
      {"pg", "Unknown database type: pg"},
      {"sql server", "Unknown database type: sql server"},
      {"amazon dynamodb", "Unknown database type: amazon dynamodb"},
      {" mysql", "Unknown database type:  mysql"},
      {"mysql ", "Unknown database type: mysql "},
      {"", "Unknown database type: "},
      {"ÜBER", "Unknown database type: über"},
      {"İ", "Unknown database type: i\u0307"},
      {"ΟΔΟΣ", "Unknown database type: οδος"},
  };
  for (const auto& [input, message] : cases) {
    auto parsed = database_type_from_str(input);
    ASSERT_FALSE(parsed.has_value()) << input;
    EXPECT_EQ(parsed.error(), message);
  }
}

TEST(DatabaseTypeTest, NamesAndCodesOfEveryKind) {
  struct Row {
    DatabaseType kind;
    int code;
    const char* debug;
    const char* json;
    const char* display;
  };
  // The codes are spelled out so that reordering the enum fails here. Display names need not
  // parse: "SQL Server" and "Amazon DynamoDB" are refused above, while "Amazon Redshift" is an
  // alias.
  const Row rows[] = {
      {DatabaseType::Postgres, 0, "Postgres", "postgres", "PostgreSQL"},
      {DatabaseType::Mysql, 1, "Mysql", "mysql", "MySQL"},
      {DatabaseType::Sqlite, 2, "Sqlite", "sqlite", "SQLite"},
      {DatabaseType::Mssql, 3, "Mssql", "mssql", "SQL Server"},
      {DatabaseType::Oracle, 4, "Oracle", "oracle", "Oracle"},
      {DatabaseType::Redshift, 5, "Redshift", "redshift", "Amazon Redshift"},
      {DatabaseType::MongoDb, 6, "MongoDb", "mongodb", "MongoDB"},
      {DatabaseType::DynamoDb, 7, "DynamoDb", "dynamodb", "Amazon DynamoDB"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(static_cast<int>(r.kind), r.code);
    EXPECT_EQ(debug_name(r.kind), r.debug);
    EXPECT_EQ(json_form(r.kind), r.json);
    EXPECT_EQ(display_name(r.kind), r.display);
  }
}

TEST(DatabaseTypeTest, JsonFormReadsBack) {
  for (DatabaseType kind : kAllDatabaseTypes) {
    nlohmann::json written = kind;
    // By default nlohmann writes an enum as its number, so this shows that the type's own
    // conversion was used.
    ASSERT_TRUE(written.is_string());
    auto back = database_type_from_str(written.get<std::string>());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, kind);
  }
}

}  // namespace
}  // namespace zevrindb::core
