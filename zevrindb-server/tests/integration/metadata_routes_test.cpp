// GET /api/metadata and GET /api/databases over HTTP on PostgreSQL, MariaDB
// and SQLite.

#include <algorithm>
#include <string>

#include "integration/route_test_base.hpp"

namespace zevrindb::server::testing {
namespace {

// The subclass adds nothing of its own; it gives these tests a suite name, while the database,
// session and request helpers come from RouteTest. The macro at the end runs the suite for each
// kind of database.
class MetadataRoutesTest : public RouteTest {};

TEST_P(MetadataRoutesTest, MetadataKeysInOrder) {
  Json metadata = body_of(get("/api/metadata"))["data"];
  // Keys are compared as a vector, so their order in the answer is part of the check.
  EXPECT_EQ(keys_of(metadata),
            (std::vector<std::string>{"database_type", "type_definitions", "operators", "capabilities"}));
  EXPECT_EQ(keys_of(metadata["capabilities"]),
            (std::vector<std::string>{"supports_schemas", "supports_database_switch", "supports_create_table",
                                      "supports_foreign_keys", "has_separate_databases_and_schemas"}));
  // Asserted because the next check reads the first element.
  ASSERT_FALSE(metadata["type_definitions"].empty());
  EXPECT_EQ(keys_of(metadata["type_definitions"][0]),
            (std::vector<std::string>{"id", "label", "category", "has_length", "has_precision"}));
  EXPECT_FALSE(metadata["operators"].empty());
}

TEST_P(MetadataRoutesTest, DatabaseList) {
  Json databases = body_of(get("/api/databases"))["data"]["databases"];
  ASSERT_TRUE(databases.is_array()) << databases.dump();
  if (GetParam() == Kind::Sqlite) {
    // No separate databases: the driver lists its schemas.
    EXPECT_EQ(databases, body_of(get("/api/schemas"))["data"]["schemas"]);
    return;
  }
  // The list holds databases, not schemas. Where the fixture's schema is "app", the name to look
  // for is therefore that of the connected database; another schema name is looked up as it is.
  for (const std::string& name : {db.schema(), db.second_database()}) {
    EXPECT_NE(std::find(databases.begin(), databases.end(), name == "app" ? db.connection().database : name),
              databases.end())
        << name << " in " << databases.dump();
  }
}

TEST_P(MetadataRoutesTest, SessionWithoutConnection) {
  // This session has no database connection, and both routes must answer 401.
  const std::string app_only = env.app_session();
  for (const std::string path : {"/api/metadata", "/api/databases"}) {
    Json error = api_error(env.call("GET", path, app_only), 401);
    EXPECT_EQ(error.value("code", ""), "SESSION_NOT_FOUND") << path;
  }
}

ZEVRINDB_ON_EVERY_DATABASE(MetadataRoutesTest);

}  // namespace
}  // namespace zevrindb::server::testing
