/*
 * Exercises the behaviour a driver or session inherits when it overrides only the required
 * methods. SqliteTestDriver runs real SQL in memory and logs its calls, so the tests can check
 * both the answer and which overridden method a default went through. The log holds calls made by
 * the test itself too, which is why some expected lists contain an entry twice. A small session
 * class at the end does the same for the session defaults.
 */
#include <gtest/gtest.h>

#include "sqlite_test_driver.hpp"
#include "zevrindb/core/json/writer.hpp"

namespace zevrindb::core::testing {
namespace {

// Yields one row more than the default cap of 10,000, the smallest result that must be reported as
// truncated. It needs no table, so it runs on an empty database.
constexpr const char* kTenThousandAndOne =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10001) SELECT i FROM n";

TEST(DriverDefaultsTest, ExecuteCapsAtExactlyTenThousandRows) {
  SqliteTestDriver driver;
  const auto result = driver.execute(kTenThousandAndOne);
  ASSERT_TRUE(result) << result.error().message();
  const auto& rows = std::get<QueryResult>(result->value);
  EXPECT_EQ(rows.rows.size(), 10'000u);
  EXPECT_TRUE(rows.truncated);
  // The log shows that execute is a plain forward to execute_with_max_rows with 10000 as the cap.
  EXPECT_EQ(driver.calls(), std::vector<std::string>{"execute_with_max_rows:10000"});

  const auto failed = driver.execute("SELECT * FROM missing");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Query failed: no such table: missing");
}

TEST(DriverDefaultsTest, ExecuteWithLimitsDropsTheByteBudget) {
  SqliteTestDriver driver;
  // The last argument is the byte budget. The default passes on only the row cap, so the answer
  // must equal the one from execute_with_max_rows with the same 5.
  const auto limited = driver.execute_with_limits(kTenThousandAndOne, 5, std::uint64_t{10});
  const auto capped = driver.execute_with_max_rows(kTenThousandAndOne, 5);
  ASSERT_TRUE(limited && capped);
  EXPECT_EQ(json::to_compact(*limited), json::to_compact(*capped));
  EXPECT_EQ(std::get<QueryResult>(limited->value).rows.size(), 5u);
  EXPECT_EQ(driver.calls(), (std::vector<std::string>{"execute_with_max_rows:5", "execute_with_max_rows:5"}));
}

TEST(DriverDefaultsTest, ListDatabasesAnswersWhatListSchemasAnswers) {
  SqliteTestDriver driver;
  EXPECT_EQ(driver.list_databases().value(), driver.list_schemas().value());
  EXPECT_EQ(driver.list_databases().value(), std::vector<std::string>{"main"});

  // Breaking the schema query shows that list_databases really goes through list_schemas: both
  // must now fail with the same message.
  driver.set_schema_query("SELECT name FROM no_such_catalogue");
  const auto failed = driver.list_databases();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), driver.list_schemas().error().message());
}

class BatchDefaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // prepare leaves the call log alone, so the tests start with an empty list and can compare it
    // as a whole.
    driver.prepare(
        "CREATE TABLE a (id INTEGER PRIMARY KEY, name TEXT NOT NULL DEFAULT 'x');"
        "CREATE TABLE c (id INTEGER PRIMARY KEY, a_id INTEGER REFERENCES a(id) ON DELETE CASCADE, note TEXT);"
        "CREATE UNIQUE INDEX c_note ON c(note, a_id);");
  }
  SqliteTestDriver driver;
};

TEST_F(BatchDefaultsTest, AnswersInRequestOrder) {
  // The order is deliberately not alphabetical and not the order of creation, so a sorted answer
  // would be noticed.
  const std::vector<std::string> tables{"c", "a"};
  const auto columns = driver.get_columns_batch("main", tables);
  ASSERT_TRUE(columns) << columns.error().message();
  ASSERT_EQ(columns->size(), 2u);
  EXPECT_EQ((*columns)[0].first, "c");
  EXPECT_EQ((*columns)[0].second.size(), 3u);
  EXPECT_EQ((*columns)[1].first, "a");
  // SQLite does not mark an INTEGER PRIMARY KEY as NOT NULL unless told to, hence a nullable key.
  // The default is the SQL expression as written, so 'x' keeps its quotes.
  EXPECT_EQ(json::to_compact((*columns)[1].second),
            R"([{"name":"id","data_type":"INTEGER","nullable":true,"default_value":null,"is_primary_key":true},)"
            R"({"name":"name","data_type":"TEXT","nullable":false,"default_value":"'x'","is_primary_key":false}])");

  const auto keys = driver.get_foreign_keys_batch("main", tables);
  ASSERT_TRUE(keys);
  ASSERT_EQ(keys->size(), 2u);
  EXPECT_EQ((*keys)[0].first, "c");
  // The key has no name in the schema, so the driver builds one from the table and SQLite's key id
  // 0. ON UPDATE was not declared and reads as NO ACTION.
  EXPECT_EQ(json::to_compact((*keys)[0].second),
            R"([{"name":"fk_c_0","column":"a_id","referenced_table":"a","referenced_column":"id",)"
            R"("referenced_schema":null,"on_delete":"CASCADE","on_update":"NO ACTION"}])");
  EXPECT_EQ((*keys)[1].first, "a");
  EXPECT_TRUE((*keys)[1].second.empty());

  const auto indexes = driver.get_indexes_batch("main", tables);
  ASSERT_TRUE(indexes);
  ASSERT_EQ((*indexes)[0].second.size(), 1u);
  // Index columns come in index order, note before a_id, which is the reverse of their order in
  // the table.
  EXPECT_EQ(json::to_compact((*indexes)[0].second[0]),
            R"({"name":"c_note","columns":["note","a_id"],"is_unique":true})");
  // The defaults make one single-table call for each requested table, in the order of the request.
  EXPECT_EQ(driver.calls(), (std::vector<std::string>{"get_columns:c", "get_columns:a", "get_foreign_keys:c",
                                                      "get_foreign_keys:a", "get_indexes:c", "get_indexes:a"}));
}

TEST_F(BatchDefaultsTest, TheFirstFailingTableEndsTheBatchWithItsError) {
  const std::vector<std::string> tables{"a", "b", "c"};
  const auto columns = driver.get_columns_batch("main", tables);
  ASSERT_FALSE(columns);
  // This direct call for "b" is logged as well, which accounts for the second get_columns:b below.
  // Table "c" is missing from the log because the batch stopped at "b".
  EXPECT_EQ(columns.error().message(), driver.get_columns("main", "b").error().message());
  EXPECT_EQ(columns.error().message(), "Not found: table b");
  EXPECT_EQ(driver.calls(), (std::vector<std::string>{"get_columns:a", "get_columns:b", "get_columns:b"}));
}

TEST_F(BatchDefaultsTest, AnEmptyListMakesNoCall) {
  const std::vector<std::string> none;
  EXPECT_EQ(driver.get_columns_batch("main", none)->size(), 0u);
  EXPECT_EQ(driver.get_foreign_keys_batch("main", none)->size(), 0u);
  EXPECT_EQ(driver.get_indexes_batch("main", none)->size(), 0u);
  EXPECT_TRUE(driver.calls().empty());
}

TEST(DriverDefaultsTest, RefusalsNameTheOperationAndTheKind) {
  for (const DatabaseType kind : kAllDatabaseTypes) {
    // The kind only changes how the driver presents itself; the engine underneath is SQLite in
    // every pass.
    const SqliteTestDriver driver(kind);
    const std::string name(debug_name(kind));
    const auto session = driver.open_session();
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().kind(), ErrorKind::NotSupported);
    EXPECT_EQ(session.error().message(), "Not supported: session pinning on " + name);
    EXPECT_EQ(driver.seed_from_sql("CREATE TABLE x (a)").error().message(), "Not supported: seed_from_sql on " + name);
    EXPECT_EQ(driver.get_table_ddl("main", "t").error().message(), "Not supported: get_table_ddl on " + name);
  }
  // The loop builds its expected text with debug_name, so a wrong name there would match itself.
  // These two checks spell the names out.
  EXPECT_EQ(SqliteTestDriver(DatabaseType::MongoDb).get_table_ddl("db", "c").error().message(),
            "Not supported: get_table_ddl on MongoDb");
  EXPECT_EQ(SqliteTestDriver(DatabaseType::Oracle).open_session().error().message(),
            "Not supported: session pinning on Oracle");
}

TEST(DriverDefaultsTest, OtherDefaults) {
  SqliteTestDriver driver;
  EXPECT_TRUE(driver.supports_session_pinning());
  EXPECT_FALSE(driver.driver_variant());
  EXPECT_FALSE(driver.server_version());
  EXPECT_TRUE(driver.set_schema("other"));
  EXPECT_FALSE(driver.schema_context_sql("other"));
  const auto view = driver.get_view_definition("main", "v");
  ASSERT_TRUE(view);
  // The call succeeds but holds no definition, which is different from an error.
  EXPECT_FALSE(*view);
  EXPECT_EQ(driver.db_paradigm(), DbParadigm::Relational);
  EXPECT_EQ(driver.native_query_language(), "SQL");
  EXPECT_EQ(driver.query_template(), "");
  EXPECT_FALSE(driver.display_database());
  EXPECT_EQ(driver.sql_lexical_rules(), kDefaultLexicalRules);
  EXPECT_TRUE(driver.sql_lexical_rules().backslash_escapes_possible);
  EXPECT_FALSE(driver.document_command("db.users.find()"));
  // None of the defaults above reached a logged method of the driver.
  EXPECT_TRUE(driver.calls().empty());

  // The default limit runs on the engine.
  const std::string limited = driver.apply_limit(kTenThousandAndOne, 25);
  // The clause goes on a line of its own, so a trailing line comment in the statement cannot hide
  // it.
  EXPECT_EQ(limited, std::string(kTenThousandAndOne) + "\nLIMIT 25");
  const auto rows = driver.execute_with_max_rows(limited, 100);
  ASSERT_TRUE(rows);
  EXPECT_EQ(std::get<QueryResult>(rows->value).rows.size(), 25u);
  // With a cap of 100 the driver has no reason to stop early, so an untruncated 25 rows shows the
  // engine applied the limit.
  EXPECT_FALSE(std::get<QueryResult>(rows->value).truncated);
}

// A session over the test driver that keeps every default.
class DefaultSession final : public DbSession {
 public:
  // Keeps a reference and does not own the driver, so the driver must outlive the session. The
  // test below declares the driver first for that reason.
  explicit DefaultSession(const SqliteTestDriver& driver) : driver_(driver) {}
  DbResult<ExecutionResult> execute_with_max_rows(std::string_view sql, std::uint32_t max_rows) const override {
    return driver_.execute_with_max_rows(sql, max_rows);
  }

 private:
  const SqliteTestDriver& driver_;
};

TEST(DriverDefaultsTest, SessionDefaults) {
  SqliteTestDriver driver;
  const DefaultSession session(driver);
  const auto limited = session.execute_with_limits(kTenThousandAndOne, 3, std::uint64_t{1});
  ASSERT_TRUE(limited);
  EXPECT_EQ(json::to_compact(*limited), json::to_compact(*session.execute_with_max_rows(kTenThousandAndOne, 3)));
  EXPECT_EQ(session.cancel_handle(), nullptr);
  // By default this has no effect, so the session must still report itself alive afterwards.
  session.mark_poisoned();
  EXPECT_TRUE(session.is_alive());
}

}  // namespace
}  // namespace zevrindb::core::testing
