// Schema browsing, data pages, filters and the database switch against a
// private stand-in, whose request log shows what the driver sent.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "mongo_test_support.hpp"
#include "zevrindb/driver_mongodb/factory.hpp"

namespace zevrindb::driver_mongodb {
namespace {

using core::CellValue;
using mongo_test::info_for;
using mongo_test::StandIn;
using ::testing::ElementsAre;
using ::testing::StartsWith;

std::vector<std::string> names(const std::vector<core::Column>& columns) {
  std::vector<std::string> out;
  for (const auto& c : columns) out.push_back(c.name);
  return out;
}

core::RowQueryOptions page_of(std::uint32_t page, std::uint32_t size, std::vector<core::Filter> filters = {}) {
  core::RowQueryOptions options;
  options.page = page;
  options.page_size = size;
  options.filters = std::move(filters);
  return options;
}

std::string many_docs(int count) {
  std::string out = "[";
  for (int i = 0; i < count; ++i) out += fmt::format("{}{{\"_id\": {}, \"n\": {}}}", i ? "," : "", i, i);
  return out + "]";
}

class MongoBrowse : public ::testing::Test {
 protected:
  void SetUp() override {
    driver = mongo_test::open_driver(info_for(standin.port(), "shop"));
    standin.seed("shop", "items", R"([{"b": 1, "_id": 1, "A": 2}, {"a": "x", "_id": 2}])");
    standin.seed("sales", "orders", R"([{"_id": 1}])");
    standin.seed("sales", "refunds", R"([{"_id": 1}])");
  }
  // The bodies of the commands named `command` sent to `collection`.
  std::vector<nlohmann::json> sent(const std::string& command, const std::string& collection) const {
    std::vector<nlohmann::json> out;
    for (const auto& r : standin.requests_named(command)) {
      if (r["body"].value(command, nlohmann::json()) == collection) out.push_back(r["body"]);
    }
    return out;
  }
  // The command names received, without handshakes and sign-in.
  std::vector<std::string> commands() const {
    std::vector<std::string> out;
    for (const auto& r : standin.requests()) {
      const std::string name = r["command"];
      if (name != "hello" && name != "isMaster" && name != "ismaster" && name != "endSessions") out.push_back(name);
    }
    return out;
  }

  StandIn standin;
  std::unique_ptr<MongoDbDriver> driver;
};

TEST_F(MongoBrowse, ListsDatabasesAndTheCollectionsOfTheCurrentOne) {
  auto schemas = driver->list_schemas();
  ASSERT_TRUE(schemas) << schemas.error().message();
  EXPECT_THAT(*schemas, ElementsAre("admin", "config", "local", "sales", "shop"));
  auto databases = driver->list_databases();
  ASSERT_TRUE(databases);
  EXPECT_EQ(*databases, *schemas);

  auto tables = driver->list_tables("");
  ASSERT_TRUE(tables) << tables.error().message();
  ASSERT_EQ(tables->size(), 1u);
  EXPECT_EQ(tables->at(0).name, "items");
  EXPECT_EQ(tables->at(0).table_type, core::TableType::Table);
  EXPECT_EQ(tables->at(0).row_count_estimate, std::nullopt);

  ASSERT_TRUE(driver->set_schema("sales"));
  tables = driver->list_tables("");
  ASSERT_TRUE(tables);
  ASSERT_EQ(tables->size(), 2u);
  EXPECT_EQ(tables->at(0).name, "orders");
  EXPECT_EQ(tables->at(1).name, "refunds");
  EXPECT_EQ(driver->default_schema(), "shop") << "the configured database, not the current one";
  EXPECT_EQ(driver->display_database(), "shop");

  standin.fail("listDatabases", 13, "not authorized on admin");
  schemas = driver->list_schemas();
  ASSERT_FALSE(schemas);
  EXPECT_THAT(schemas.error().message(), StartsWith("Query failed: Failed to list databases: "));
  EXPECT_THAT(schemas.error().message(), ::testing::HasSubstr("not authorized on admin"));
  standin.fail("listCollections", 13, "no");
  tables = driver->list_tables("");
  ASSERT_FALSE(tables);
  EXPECT_THAT(tables.error().message(), StartsWith("Query failed: Failed to list collections in 'sales': "));
}

TEST_F(MongoBrowse, ColumnsComeFromASampleInByteOrderWithIdFirst) {
  auto columns = driver->get_columns("", "items");
  ASSERT_TRUE(columns) << columns.error().message();
  EXPECT_THAT(names(*columns), ElementsAre("_id", "A", "a", "b"));
  EXPECT_EQ(columns->at(0).data_type, "ObjectId");
  EXPECT_FALSE(columns->at(0).nullable);
  EXPECT_TRUE(columns->at(0).is_primary_key);
  for (std::size_t i = 1; i < columns->size(); ++i) {
    EXPECT_EQ(columns->at(i).data_type, "Mixed");
    EXPECT_TRUE(columns->at(i).nullable);
    EXPECT_FALSE(columns->at(i).is_primary_key);
  }
  const auto finds = sent("find", "items");
  ASSERT_EQ(finds.size(), 1u);
  EXPECT_EQ(finds[0]["filter"], nlohmann::json::object());
  EXPECT_EQ(finds[0]["limit"], 1000);
  EXPECT_FALSE(finds[0].contains("sort") || finds[0].contains("skip") || finds[0].contains("projection"));

  columns = driver->get_columns("shop", "missing");
  ASSERT_TRUE(columns);
  EXPECT_TRUE(columns->empty());
}

TEST_F(MongoBrowse, ABrokenCursorGivesItsTextAndNoPartialList) {
  standin.seed("shop", "big", many_docs(150));
  std::string specs = "[";
  for (int i = 0; i < 110; ++i)
    specs += fmt::format("{}{{\"key\": {{\"f{}\": 1}}, \"name\": \"f{}\"}}", i ? "," : "", i, i);
  standin.control({{"op", "indexes"}, {"db", "shop"}, {"collection", "big"}, {"indexes", specs + "]"}});
  standin.fail("getMore", 43, "cursor killed");
  auto columns = driver->get_columns("", "big");
  ASSERT_FALSE(columns);
  EXPECT_EQ(columns.error().message(), "Query failed: Cursor error during schema inference: cursor killed");
  auto indexes = driver->get_indexes("", "big");
  ASSERT_FALSE(indexes);
  EXPECT_EQ(indexes.error().message(), "Query failed: Cursor error listing indexes: cursor killed");
  auto page = driver->get_rows("", "big", page_of(1, 150));
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().message(), "Query failed: Cursor error in get_rows: cursor killed");

  standin.fail("find", 2, "bad find");
  columns = driver->get_columns("", "big");
  ASSERT_FALSE(columns);
  EXPECT_EQ(columns.error().message(), "Query failed: Schema inference failed for 'big': bad find");
  page = driver->get_rows("", "big", core::RowQueryOptions{});
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().message(), "Query failed: get_rows failed for 'big': bad find");
  standin.fail("listIndexes", 2, "bad list");
  indexes = driver->get_indexes("", "big");
  ASSERT_FALSE(indexes);
  EXPECT_EQ(indexes.error().message(), "Query failed: Failed to list indexes for 'big': bad list");
  standin.fail("aggregate", 2, "bad count");
  auto count = driver->count_rows("", "big", {});
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error().message(), "Query failed: count_documents failed for 'big': bad count");
}

TEST_F(MongoBrowse, IndexesKeepKeyOrderAndUniqueness) {
  standin.control({{"op", "indexes"},
                   {"db", "shop"},
                   {"collection", "items"},
                   {"indexes", R"([{"key": {"a": 1, "b": -1}, "name": "a_b", "unique": true}, {"key": {"z": 1}}])"}});
  auto indexes = driver->get_indexes("", "items");
  ASSERT_TRUE(indexes) << indexes.error().message();
  ASSERT_EQ(indexes->size(), 3u);
  EXPECT_EQ(indexes->at(0).name, "_id_");
  EXPECT_THAT(indexes->at(0).columns, ElementsAre("_id"));
  EXPECT_FALSE(indexes->at(0).is_unique);
  EXPECT_EQ(indexes->at(1).name, "a_b");
  EXPECT_THAT(indexes->at(1).columns, ElementsAre("a", "b"));
  EXPECT_TRUE(indexes->at(1).is_unique);
  EXPECT_EQ(indexes->at(2).name, "unnamed");
  EXPECT_FALSE(indexes->at(2).is_unique);
}

TEST_F(MongoBrowse, PagesCountFirstThenFindWithLimitAndSkip) {
  standin.seed("shop", "big", many_docs(120));
  struct Case {
    std::uint32_t page, page_size;
    std::int64_t limit, skip;
    std::size_t rows;
  };
  for (const Case c : {Case{0, 0, 1, 0, 1}, Case{3, 50, 50, 100, 20}, Case{1, 50, 50, 0, 50}}) {
    standin.control({{"op", "clear"}});
    auto page = driver->get_rows("", "big", page_of(c.page, c.page_size));
    ASSERT_TRUE(page) << page.error().message();
    EXPECT_EQ(page->rows.size(), c.rows);
    EXPECT_EQ(page->total_rows, 120u);
    EXPECT_FALSE(page->truncated);
    const auto finds = sent("find", "big");
    ASSERT_EQ(finds.size(), 1u);
    EXPECT_EQ(finds[0]["limit"], c.limit);
    EXPECT_EQ(finds[0].value("skip", 0), c.skip);
    EXPECT_EQ(finds[0]["filter"], nlohmann::json::object());
    EXPECT_THAT(commands(), ElementsAre("aggregate", "find"));
  }
}

TEST_F(MongoBrowse, PageColumnsComeFromItsDocumentsAndMissingFieldsAreNull) {
  auto page = driver->get_rows("shop", "items", core::RowQueryOptions{});
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_THAT(names(page->columns), ElementsAre("_id", "A", "a", "b"));
  ASSERT_EQ(page->rows.size(), 2u);
  EXPECT_EQ(page->rows[0],
            (core::Row{CellValue::integer(1), CellValue::integer(2), CellValue::null(), CellValue::integer(1)}));
  EXPECT_EQ(page->rows[1],
            (core::Row{CellValue::integer(2), CellValue::null(), CellValue::text("x"), CellValue::null()}));

  page = driver->get_rows("shop", "empty", core::RowQueryOptions{});
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->columns.empty());
  EXPECT_TRUE(page->rows.empty());
  EXPECT_EQ(page->total_rows, 0u);
}

TEST_F(MongoBrowse, FiltersNarrowThePageAndItsCount) {
  standin.seed(
      "shop", "people",
      R"([{"_id": {"$oid": "65f0a1b2c3d4e5f601234567"}, "age": 25}, {"_id": {"$oid": "65f0a1b2c3d4e5f601234568"}, "age": 31},
                   {"_id": {"$oid": "65f0a1b2c3d4e5f601234569"}, "age": 40}])");
  const std::vector<core::Filter> older = {{.column = "age", .operator_ = core::FilterOperator::Gt, .value = 30}};
  auto page = driver->get_rows("", "people", page_of(1, 50, older));
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(page->rows.size(), 2u);
  EXPECT_EQ(page->total_rows, 2u);
  const nlohmann::json condition = {{"age", {{"$gt", 30}}}};
  EXPECT_EQ(sent("find", "people").at(0)["filter"], condition);
  EXPECT_EQ(sent("aggregate", "people").at(0)["pipeline"][0]["$match"], condition);
  auto count = driver->count_rows("", "people", older);
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 2u);

  const std::vector<core::Filter> by_id = {{.column = "_id",
                                            .operator_ = core::FilterOperator::Eq,
                                            .value = core::json::JsonObject{{"$oid", "65f0a1b2c3d4e5f601234568"}}}};
  page = driver->get_rows("", "people", page_of(1, 50, by_id));
  ASSERT_TRUE(page) << page.error().message();
  ASSERT_EQ(page->rows.size(), 1u);
  EXPECT_EQ(page->rows[0][1], CellValue::integer(31));

  const std::vector<core::Filter> both = {older[0],
                                          {.column = "age", .operator_ = core::FilterOperator::LtEq, .value = 31}};
  count = driver->count_rows("", "people", both);
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 1u);
}

TEST_F(MongoBrowse, UnsupportedFiltersAreRefusedBeforeAnythingIsSent) {
  struct Case {
    core::Filter filter;
    const char* message;
  };
  const std::vector<Case> cases = {
      {{.column = "name", .operator_ = core::FilterOperator::Like, .value = "a%"},
       "Not supported: filter operator LIKE on MongoDb"},
      {{.column = "$where", .operator_ = core::FilterOperator::Eq, .value = "sleep(1000)"},
       "Not supported: filter column '$where' on MongoDb"},
      {{.column = std::string("a\0b", 3), .operator_ = core::FilterOperator::Eq, .value = 1},
       "Not supported: filter column holding a NUL character on MongoDb"},
  };
  standin.control({{"op", "clear"}});
  for (const Case& c : cases) {
    const std::vector<core::Filter> filters = {c.filter};
    auto page = driver->get_rows("", "items", page_of(1, 50, filters));
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().message(), c.message);
    auto count = driver->count_rows("", "items", filters);
    ASSERT_FALSE(count);
    EXPECT_EQ(count.error().message(), c.message);
  }
  EXPECT_TRUE(commands().empty());
}

TEST_F(MongoBrowse, SetSchemaChecksTheNameAndSessionsSeeTheSwitch) {
  auto session = driver->open_session();
  ASSERT_TRUE(session);
  const std::string reason = "must not contain / \\ . space \" $ or NUL";
  EXPECT_EQ(reason.size(), 39u);
  struct Case {
    std::string name;
    std::optional<std::string> switched_to;  // none: refused with `reason`
    std::string reason;
  };
  const std::vector<Case> cases = {
      {" reports ", "reports", ""},
      {std::string(63, 'd'), std::string(63, 'd'), ""},
      {std::string(64, 'd'), std::nullopt, "must be at most 63 bytes"},
      {"a.b", std::nullopt, reason},
      {"a b", std::nullopt, reason},
      {"a$", std::nullopt, reason},
      {"a/b", std::nullopt, reason},
      {"a\\b", std::nullopt, reason},
      {"a\"b", std::nullopt, reason},
      {std::string("a\0b", 3), std::nullopt, reason},
      {"tab\there", "tab\there", ""},
      {"", std::nullopt, "must not be empty"},
      {" \u3000 ", std::nullopt, "must not be empty"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(driver->set_schema("shop"));
    auto switched = driver->set_schema(c.name);
    if (c.switched_to) {
      ASSERT_TRUE(switched) << c.name;
      EXPECT_EQ(driver->active_db(), *c.switched_to);
    } else {
      ASSERT_FALSE(switched) << c.name;
      EXPECT_EQ(switched.error().message(), "Query failed: Invalid MongoDB database name: " + c.reason);
      EXPECT_EQ(driver->active_db(), "shop");
    }
  }
  ASSERT_TRUE(driver->set_schema("sales"));
  // The session opened before the switch reads the shared current database.
  const auto* mongo_session = dynamic_cast<const MongoDbSession*>(session->get());
  ASSERT_NE(mongo_session, nullptr);
  EXPECT_EQ(mongo_session->active_db(), "sales");
}

TEST(MongoDialect, ConstantAnswersAndRefusedEditsNeedNoServer) {
  auto driver = build_driver(info_for(1, "crm"), mongo_test::short_limits());
  ASSERT_TRUE(driver);
  const MongoDbDriver& d = **driver;
  EXPECT_EQ(d.db_paradigm(), core::DbParadigm::Document);
  EXPECT_EQ(d.native_query_language(), "MQL");
  EXPECT_EQ(d.query_template(), "db.collection.find({})");
  EXPECT_EQ(d.default_schema(), "crm");
  EXPECT_EQ(d.display_database(), "crm");
  EXPECT_EQ(d.quote_identifier("a b\"c"), "a b\"c");
  EXPECT_EQ(d.apply_limit("db.c.find({})", 5), "db.c.find({})");
  const core::DatabaseMetadata metadata = d.database_metadata();
  EXPECT_EQ(metadata.database_type, "mongodb");
  EXPECT_TRUE(metadata.type_definitions.empty());
  EXPECT_THAT(metadata.operators, ElementsAre("=", "!=", "<", ">", "<=", ">="));
  EXPECT_TRUE(metadata.capabilities.supports_schemas);
  EXPECT_TRUE(metadata.capabilities.supports_database_switch);
  EXPECT_FALSE(metadata.capabilities.supports_create_table);
  EXPECT_FALSE(metadata.capabilities.supports_foreign_keys);
  EXPECT_FALSE(metadata.capabilities.has_separate_databases_and_schemas);

  auto constraints = d.get_constraints("any", "missing");
  ASSERT_TRUE(constraints);
  EXPECT_TRUE(constraints->empty());
  auto keys = d.get_foreign_keys("any", "missing");
  ASSERT_TRUE(keys);
  EXPECT_TRUE(keys->empty());

  EXPECT_EQ(d.insert_row("", "c", {}).error().message(),
            "Not supported: MongoDB insert_row \u2014 use execute_with_max_rows with db.collection.insertOne({...})");
  EXPECT_EQ(d.update_row("", "c", {}, {}).error().message(),
            "Not supported: MongoDB update_row \u2014 use execute_with_max_rows with db.collection.updateOne({...}, "
            "{...})");
  EXPECT_EQ(d.delete_row("", "c", {}).error().message(),
            "Not supported: MongoDB delete_row \u2014 use execute_with_max_rows with db.collection.deleteOne({...})");
  EXPECT_EQ(d.create_table("", "c", {}).error().message(),
            "Not supported: MongoDB create_table \u2014 collections are created implicitly on first write");
  EXPECT_EQ(d.get_table_ddl("", "c").error().message(), "Not supported: get_table_ddl on MongoDb");
}

}  // namespace
}  // namespace zevrindb::driver_mongodb
