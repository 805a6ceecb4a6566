// Thin browsing and editing against the scripted Oracle peer: the page and
// count texts with filters and sort, the access check of other schemas,
// committed edits and the statements that are refused before sending.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dictionary_texts.hpp"
#include "thin_peer_support.hpp"
#include "zevrindb/core/json/reader.hpp"

namespace zevrindb::driver_oracle {
namespace {

using core::CellValue;
using testing::connect_thin;
using testing::next_sql;
using testing::number_column;
using testing::text_column;
using tidewire::testing::json;
using tidewire::testing::OraclePeer;
using tidewire::testing::serving;
using namespace testing::texts;

// Each row is a one-element array holding its number as text, counted from 1, so the last row's
// value equals the count. The page test relies on this: with 250 rows, the last one must read back
// as 250.
json rows_of_numbers(int count) {
  json rows = json::array();
  for (int i = 1; i <= count; ++i) rows.push_back(json::array({std::to_string(i)}));
  return rows;
}

// The session is HR's; EMP has a NUMBER column SAL; APP grants EMP.
json catalogue_answers() {
  // Key columns and indexes are answered with no rows, which leaves the driver no unique column to
  // order a page by. Tests append their own data answers to this list before starting the peer.
  return json::array({
      {{"sql", std::string(kSessionUserQuery)},
       {"columns", json::array({text_column("U")})},
       {"rows", json::array({json::array({"HR"})})}},
      {{"sql", kColumns},
       {"columns", json::array({text_column("COLUMN_NAME"), text_column("DATA_TYPE"), text_column("NULLABLE"),
                                text_column("DATA_DEFAULT")})},
       {"rows", json::array({json::array({"SAL", "NUMBER", "Y", nullptr})})}},
      {{"sql", kKeyColumns}, {"columns", json::array({text_column("COLUMN_NAME")})}, {"rows", json::array()}},
      {{"sql", kIndexes},
       {"columns", json::array({text_column("INDEX_NAME"), text_column("UNIQUENESS"), text_column("COLS")})},
       {"rows", json::array()}},
      {{"sql", kGrants},
       {"columns", json::array({text_column("TABLE_NAME")})},
       {"rows", json::array({json::array({"EMP"})})}},
  });
}

TEST(OracleThinRowsTest, PagesApplyFiltersAndSortAndComeWhole) {
  json answers = catalogue_answers();
  // Matched by prefix because the rest of the text changes with filter, sort and page. The answer
  // is always the same 250 rows, whatever the FETCH clause asks for, so a shorter page has to be
  // cut by the driver itself.
  answers.push_back({{"sql", "SELECT * FROM"},
                     {"match", "prefix"},
                     {"columns", json::array({number_column("SAL")})},
                     {"rows", rows_of_numbers(250)}});
  OraclePeer peer(serving(answers));
  auto driver = connect_thin(peer);

  core::RowQueryOptions options;
  options.page_size = 10;
  // Pages count from 1 and page 0 is taken as the first, so both rounds expect OFFSET 0.
  for (std::uint32_t page : {0U, 1U}) {
    options.page = page;
    auto rows = driver->get_rows("hr", "Emp", options);
    ASSERT_TRUE(rows) << rows.error().message();
    EXPECT_EQ(rows->rows.size(), 10U);
    // The peer sent 250 rows for a page of 10, and the surplus is what marks the result as
    // truncated.
    EXPECT_TRUE(rows->truncated);
    EXPECT_EQ(rows->total_rows, std::nullopt);
    // Without a key or unique index every column orders the page.
    EXPECT_EQ(next_sql(peer), kColumns);
    // Statements are taken from the peer in the order they were sent, so each round must read all
    // four, or the next round would compare against leftovers.
    EXPECT_EQ(next_sql(peer), kKeyColumns);
    EXPECT_EQ(next_sql(peer), kIndexes);
    // The two blanks before ORDER BY stand around the empty place of the WHERE clause.
    EXPECT_EQ(next_sql(peer),
              "SELECT * FROM \"hr\".\"Emp\"  ORDER BY \"SAL\" ASC OFFSET 0 ROWS FETCH NEXT 10 ROWS ONLY");
  }
  // A page of no rows still runs its query, since the column list comes back with it.
  options.page_size = 0;
  auto empty = driver->get_rows("hr", "Emp", options);
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_TRUE(empty->rows.empty());
  ASSERT_EQ(empty->columns.size(), 1U);
  EXPECT_EQ(empty->columns[0].name, "SAL");
  // Columns, keys and indexes are asked for again on every page, unlike the grants, which the
  // count test finds cached.
  EXPECT_EQ(next_sql(peer), kColumns);
  EXPECT_EQ(next_sql(peer), kKeyColumns);
  EXPECT_EQ(next_sql(peer), kIndexes);
  EXPECT_EQ(next_sql(peer), "SELECT * FROM \"hr\".\"Emp\"  ORDER BY \"SAL\" ASC OFFSET 0 ROWS FETCH NEXT 0 ROWS ONLY");

  // Page 2 of 250 rows skips (2 - 1) * 250 = 250 rows, hence OFFSET 250 below.
  options.page = 2;
  options.page_size = 250;
  // The filter value is a JSON string, yet it appears as a bare 1000 because the catalogue reports
  // SAL as NUMBER.
  options.filters = {{"SAL", core::FilterOperator::Gt, core::json::JsonValue("1000")}};
  options.sort = {{"SAL", core::SortDirection::Desc}};
  auto filtered = driver->get_rows("HR", "EMP", options);
  ASSERT_TRUE(filtered) << filtered.error().message();
  EXPECT_EQ(next_sql(peer), kColumns);
  EXPECT_EQ(next_sql(peer), kKeyColumns);
  EXPECT_EQ(next_sql(peer), kIndexes);
  EXPECT_EQ(next_sql(peer),
            "SELECT * FROM \"HR\".\"EMP\" WHERE \"SAL\" > 1000 ORDER BY \"SAL\" DESC OFFSET 250 ROWS FETCH NEXT 250 "
            "ROWS ONLY");
  EXPECT_EQ(filtered->rows.size(), 250U);
  // Exactly as many rows arrived as the page holds, so nothing was cut off.
  EXPECT_FALSE(filtered->truncated);
  EXPECT_EQ(filtered->rows.back(), core::Row{CellValue::integer(250)});
}

TEST(OracleThinRowsTest, CountsCheckOtherSchemasAndApplyFilters) {
  json answers = catalogue_answers();
  answers.push_back({{"sql", "SELECT COUNT(*) FROM"},
                     {"match", "prefix"},
                     {"columns", json::array({number_column("COUNT(*)")})},
                     {"rows", json::array({json::array({"14"})})}});
  OraclePeer peer(serving(answers));
  auto driver = connect_thin(peer);

  // Without filters no column types are needed, so the count is the only statement. The session
  // user is HR, and "hr" is recognised as its own schema despite the case.
  EXPECT_EQ(driver->count_rows("hr", "emp", {}), 14U);
  EXPECT_EQ(next_sql(peer), "SELECT COUNT(*) FROM \"hr\".\"emp\" ") << "the own schema was listed";

  // The grants answer lists only EMP. The message shows the names in upper case, while statements
  // keep them as the caller wrote them.
  auto refused = driver->count_rows("app", "secret", {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Query failed: No SELECT privilege on \"APP\".\"SECRET\"");
  EXPECT_EQ(next_sql(peer), kGrants);
  // A harmless statement used as a marker: had the refused count gone out, it would be read here
  // first.
  ASSERT_TRUE(driver->test_connection());
  EXPECT_EQ(next_sql(peer), "SELECT 1 FROM DUAL") << "a refused count was sent";

  // One bound is a number and the other a string; both become plain numbers for a NUMBER column.
  const std::vector<core::Filter> filters = {{"SAL", core::FilterOperator::Between, *core::json::parse("[1, \"2\"]")}};
  EXPECT_EQ(driver->count_rows("app", "emp", filters), 14U);
  EXPECT_EQ(next_sql(peer), kColumns);  // the grants come from the cache
  // A count needs no ordering, so no index lookup follows.
  EXPECT_EQ(next_sql(peer), kKeyColumns);
  EXPECT_EQ(next_sql(peer), "SELECT COUNT(*) FROM \"app\".\"emp\" WHERE \"SAL\" BETWEEN 1 AND 2");
}

TEST(OracleThinRowsTest, EditsAreCommittedAndMustMatchARow) {
  // The entry for key 99 stands ahead of the UPDATE one because an update of that row fits both,
  // and the test needs its zero row count.
  OraclePeer peer(serving(json::array({
      {{"sql", "\"Id\" = 99"}, {"match", "contains"}, {"kind", "dml"}, {"row_count", 0}},
      {{"sql", "UPDATE"}, {"match", "prefix"}, {"row_count", 1}, {"effect", "update"}},
      {{"sql", "INSERT"}, {"match", "prefix"}, {"row_count", 1}, {"effect", "insert"}},
      {{"sql", "CREATE TABLE"}, {"match", "prefix"}, {"kind", "other"}},
      {{"sql", "select dropped"}, {"close", "request"}},
  })));
  auto driver = connect_thin(peer);
  const core::PrimaryKey key{core::PrimaryKey::Composite{{"Id", CellValue::integer(7)}}};
  // The quote must be doubled inside the SQL literal, and the nested object is written as JSON
  // text.
  const auto values = core::json::parse(R"({"Note":"it's","Meta":{"k":"v"}})")->as_object();

  ASSERT_TRUE(driver->update_row("app", "Orders", key, values));
  EXPECT_EQ(next_sql(peer),
            "UPDATE \"app\".\"Orders\" SET \"Note\" = 'it''s', \"Meta\" = '{\"k\":\"v\"}' WHERE \"Id\" = 7");
  // The commit names the effects it made permanent, which shows that the edit was committed by
  // itself and not left pending.
  EXPECT_EQ(peer.event("commit")["effects"], json::array({"update"}));

  ASSERT_TRUE(driver->insert_row("app", "Orders", values));
  EXPECT_EQ(next_sql(peer), "INSERT INTO \"app\".\"Orders\" (\"Note\", \"Meta\") VALUES ('it''s', '{\"k\":\"v\"}')");
  EXPECT_EQ(peer.event("commit")["effects"], json::array({"insert"}));

  const core::PrimaryKey vanished{core::PrimaryKey::Composite{{"Id", CellValue::integer(99)}}};
  // Update and delete must both report a zero row count as an error instead of succeeding
  // silently.
  for (const bool update : {true, false}) {
    auto gone =
        update ? driver->update_row("app", "Orders", vanished, values) : driver->delete_row("app", "Orders", vanished);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().message(),
              "Query failed: No row matched the given primary key; it may have been changed or deleted.");
    EXPECT_THAT(next_sql(peer), ::testing::EndsWith("WHERE \"Id\" = 99"));
  }

  // Refused before anything is sent.
  auto single = driver->delete_row("app", "Orders", core::PrimaryKey{CellValue::integer(7)});
  ASSERT_FALSE(single);
  EXPECT_EQ(single.error().message(),
            "Query failed: Single-value PK not supported. Use Composite format with column names.");
  // In the raw string the escape reaches the JSON parser intact, which turns it into a real NUL
  // character.
  auto nul = driver->insert_row("app", "Orders", core::json::parse(R"({"Note":"a\u0000b"})")->as_object());
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().message(), "Query failed: text values cannot contain NUL (0x00) characters");
  const std::vector<core::ColumnDefinition> hostile = {{"a", "NUMBER); DROP TABLE t; --", std::nullopt, true, false}};
  auto bad_type = driver->create_table("app", "t", hostile);
  ASSERT_FALSE(bad_type);
  EXPECT_EQ(bad_type.error().message(),
            "Query failed: Column a has an unsupported data type: NUMBER); DROP TABLE t; --");
  // The marker again: it must be the next statement seen after the three refusals.
  ASSERT_TRUE(driver->test_connection());
  EXPECT_EQ(next_sql(peer), "SELECT 1 FROM DUAL");

  const std::vector<core::ColumnDefinition> columns = {{"id", "NUMBER(10)", std::nullopt, false, true},
                                                       {"Made", "DATE", std::string("SYSDATE; --"), true, false}};
  // Schema and table names are upper-cased here, column names keep their case, and the default
  // given for Made does not appear in the statement.
  ASSERT_TRUE(driver->create_table("app", "new_t", columns));
  EXPECT_EQ(next_sql(peer), "CREATE TABLE \"APP\".\"NEW_T\" (\"id\" NUMBER(10) PRIMARY KEY, \"Made\" DATE)");
  ASSERT_TRUE(driver->set_schema("hr"));
  EXPECT_EQ(next_sql(peer), "ALTER SESSION SET CURRENT_SCHEMA = \"hr\"");

  // The session drops with nothing pending: the edits had been committed.
  EXPECT_FALSE(driver->execute_with_max_rows("select dropped", 1));
  // The peer's own record of the close ties the failed call to the dropped session.
  peer.event("closed_by_peer");
}

}  // namespace
}  // namespace zevrindb::driver_oracle
