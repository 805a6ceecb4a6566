// The catalogue, browsing and editing of both modes against a real Oracle
// server, where ZEVRINDB_TEST_ORACLE_HOST names one (thick mode also needs
// the Instant Client on the loader path): a table with a two-column key is
// created, read back from the dictionary, edited, paged, counted and dropped.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "../live_env.hpp"
#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/core/unicode.hpp"
#include "zevrindb/driver_oracle/factory.hpp"

namespace zevrindb::driver_oracle {
namespace {

// Upper case because the dictionary holds the name that way: create_table is handed the lower-case
// spelling, and the lookup in list_tables succeeds only if the driver folded it on creation.
constexpr const char* kTable = "ZV_CATALOGUE_CHECK";

// The parameter is the driver mode, so one body holds thin and thick to the same results. Both
// runs use the same table name in the same schema and must not overlap.
class OracleCatalogueLiveTest : public ::testing::TestWithParam<core::OracleDriverMode> {};

TEST_P(OracleCatalogueLiveTest, CreatesReadsEditsAndCountsATable) {
  const char* host = testing::env("ZEVRINDB_TEST_ORACLE_HOST");
  ASSERT_NE(host, nullptr) << "ZEVRINDB_TEST_ORACLE_HOST is not set";
  core::ConnectionInfo info = testing::live_info(host);
  core::OracleAdvancedOptions options;
  options.driver_mode = GetParam();
  options.connect_timeout_secs = 20;
  info.advanced_options = core::AdvancedOptions(options);
  auto connected = OracleDriverFactory().create(info);
  ASSERT_TRUE(connected) << connected.error().message();
  const core::DatabaseDriver& driver = **connected;
  // Oracle stores unquoted names in upper case, so the user "system" owns the schema "SYSTEM".
  const std::string schema = core::unicode_upper(info.username);

  (void)driver.execute_with_max_rows(std::string("DROP TABLE ") + kTable + " PURGE", 1);
  // The last flag puts a column into the primary key: ID and LINE form it together, NOTE stays
  // outside, as the dictionary reads below confirm.
  const std::vector<core::ColumnDefinition> columns = {{"ID", "NUMBER(10)", std::nullopt, false, true},
                                                       {"LINE", "NUMBER", std::nullopt, false, true},
                                                       {"NOTE", "VARCHAR2(20 CHAR)", std::string("none"), true, false}};
  auto created = driver.create_table(schema, "zv_catalogue_check", columns);
  ASSERT_TRUE(created) << created.error().message();

  auto tables = driver.list_tables(core::unicode_upper(info.username));
  ASSERT_TRUE(tables) << tables.error().message();
  EXPECT_TRUE(std::ranges::any_of(*tables, [](const core::Table& t) { return t.name == kTable; }));
  auto read = driver.get_columns(schema, kTable);
  ASSERT_TRUE(read) << read.error().message();
  ASSERT_EQ(read->size(), 3U);
  EXPECT_TRUE((*read)[0].is_primary_key);
  EXPECT_TRUE((*read)[1].is_primary_key);
  EXPECT_FALSE((*read)[2].is_primary_key);
  // The type comes back bare: the length in VARCHAR2(20 CHAR) is not part of data_type.
  EXPECT_EQ((*read)[2].data_type, "VARCHAR2");
  auto constraints = driver.get_constraints(schema, kTable);
  ASSERT_TRUE(constraints) << constraints.error().message();
  // The vectors are compared in order, so the key must come back as ID, then LINE.
  EXPECT_TRUE(std::ranges::any_of(*constraints, [](const core::Constraint& c) {
    return c.constraint_type == core::ConstraintType::PrimaryKey && c.columns == std::vector<std::string>{"ID", "LINE"};
  }));

  const core::PrimaryKey key{
      core::PrimaryKey::Composite{{"ID", core::CellValue::integer(1)}, {"LINE", core::CellValue::integer(1)}}};
  // The apostrophe would end a SQL string literal if the value were pasted in unescaped.
  ASSERT_TRUE(driver.insert_row(schema, kTable, core::json::parse(R"({"ID":1,"LINE":1,"NOTE":"it's"})")->as_object()));
  ASSERT_TRUE(driver.update_row(schema, kTable, key, core::json::parse(R"({"NOTE":"x"})")->as_object()));
  // Only the update wrote "x"; the insert wrote "it's". A count of 1 therefore shows both that the
  // update reached the row and that the filter works.
  const std::vector<core::Filter> filters = {{"NOTE", core::FilterOperator::Eq, core::json::JsonValue("x")}};
  EXPECT_EQ(driver.count_rows(schema, kTable, filters), 1U);
  core::RowQueryOptions page;
  page.filters = filters;
  auto rows = driver.get_rows(schema, kTable, page);
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_EQ(rows->rows.size(), 1U);
  EXPECT_EQ(rows->rows[0][2], core::CellValue::text("x"));

  ASSERT_TRUE(driver.delete_row(schema, kTable, key));
  // The same key a second time matches nothing, and the driver must report that as an error rather
  // than as a successful delete of zero rows.
  auto again = driver.delete_row(schema, kTable, key);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(),
            "Query failed: No row matched the given primary key; it may have been changed or deleted.");
  // A failed ASSERT above leaves before this drop, which is why the test also begins with a drop
  // whose result it ignores: the table may or may not be there.
  EXPECT_TRUE(driver.execute_with_max_rows(std::string("DROP TABLE ") + kTable + " PURGE", 1));
}

INSTANTIATE_TEST_SUITE_P(BothModes, OracleCatalogueLiveTest,
                         ::testing::Values(core::OracleDriverMode::Thin, core::OracleDriverMode::Thick));

}  // namespace
}  // namespace zevrindb::driver_oracle
