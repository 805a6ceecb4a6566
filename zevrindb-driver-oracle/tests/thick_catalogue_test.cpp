// Thick catalogue, browsing and editing over the stand-in client library:
// the statements and binds it receives, typed rows it answers, and the
// failures that end a whole call.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dictionary_texts.hpp"
#include "thick_fake_support.hpp"
#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/driver_oracle/driver.hpp"

namespace zevrindb::driver_oracle {
namespace {

using core::CellValue;
using ::testing::ElementsAre;
using ::testing::IsSupersetOf;
using namespace testing::texts;

// The scenario lines of the dictionary answers for one table.
constexpr const char* kDictionary =
    "query SELECT username result users\n"
    "column users USERNAME varchar2 128 0 0 0 0\n"
    "row users APP\nrow users HR\n"
    "query SELECT t.table_name result tables\n"
    "column tables TABLE_NAME varchar2 128 0 0 0 0\ncolumn tables TABLE_TYPE varchar2 5 0 0 0 0\n"
    "column tables NUM_ROWS number 22 0 -127 0 0\ncolumn tables SIZE_BYTES number 22 0 -127 0 0\n"
    "row tables EMP|TABLE|14|65536\nrow tables EMP_V|VIEW|\\N|\\N\n"
    "query SELECT c.column_name result cols\n"
    "column cols COLUMN_NAME varchar2 128 0 0 0 0\ncolumn cols DATA_TYPE varchar2 128 0 0 0 0\n"
    "column cols NULLABLE varchar2 1 0 0 0 0\ncolumn cols DATA_DEFAULT varchar2 4000 0 0 0 0\n"
    "column cols IS_PK number 22 0 -127 0 0\n"
    "row cols ID|NUMBER|N|\\N|1\nrow cols LINE|NUMBER|N|\\N|1\nrow cols MADE|DATE|Y|SYSDATE \\n|0\n"
    "row cols SAL|NUMBER|Y|\\N|0\n"
    "query SELECT i.index_name result idx\n"
    "column idx INDEX_NAME varchar2 128 0 0 0 0\ncolumn idx UNIQUENESS varchar2 9 0 0 0 0\n"
    "column idx COLS varchar2 4000 0 0 0 0\n"
    "row idx PK_T|UNIQUE|ID,LINE\nrow idx IX_T|NONUNIQUE|A, B\nrow idx IX_GAP|NONUNIQUE|A,,B\n"
    "query SELECT c.constraint_name, c.constraint_type result cons\n"
    "column cons NAME varchar2 128 0 0 0 0\ncolumn cons KIND varchar2 1 0 0 0 0\n"
    "column cons COLS varchar2 4000 0 0 0 0\n"
    "row cons PK_T|P|ID,LINE\nrow cons UQ_T|U|MADE\nrow cons FK_T|R|ID,LINE\nrow cons CK_T|C|SAL\n"
    "row cons ODD|Z|SAL\n"
    "query SELECT c.constraint_name, cc.column_name result fks\n"
    "column fks C varchar2 128 0 0 0 0\ncolumn fks COL varchar2 128 0 0 0 0\ncolumn fks RT varchar2 128 0 0 0 0\n"
    "column fks RC varchar2 128 0 0 0 0\ncolumn fks RS varchar2 128 0 0 0 0\ncolumn fks RULE varchar2 9 0 0 0 0\n"
    "row fks FK_T|ID|PARENT|PID|APP|CASCADE\nrow fks FK_T|LINE|PARENT|PLINE|APP|CASCADE\n"
    "row fks FK_P|MADE|DAYS|DAY|\\N|NO ACTION\n";

// Tests hand connect() a scenario and then compare what the driver returned with what the library
// recorded. In a scenario, "query" gives the opening words of a statement and its answer, "column"
// lines describe a named result, and "row" lines hold fields split by "|", where \N is NULL and \n
// is a line break inside a value.
class ThickCatalogueTest : public testing::ThickFakeTest {
 protected:
  // The record lines from the first "execute" of `sql` on: the statement
  // and the binds that followed it.
  static std::vector<std::string> sent(const std::string& sql) {
    // The search and the walk below share this one snapshot, so the iterators stay valid together.
    const std::vector<std::string> all = calls();
    std::vector<std::string> out;
    // The whole line must match, and the first match wins: if a statement is sent twice, the binds
    // of the second are not looked at.
    auto at = std::ranges::find(all, "execute " + sql);
    // A marker line instead of an empty list makes a failed matcher print which statement was
    // missing.
    if (at == all.end()) return {"never sent: " + sql};
    out.push_back(*at);
    // The walk ends at the first line that is not a bind, so a statement without binds gives a
    // list of one line.
    for (++at; at != all.end() && at->starts_with("bind "); ++at) out.push_back(*at);
    return out;
  }
};

// The extra scenario line answers the view query with one row given in place, without a named
// result.
TEST_F(ThickCatalogueTest, SchemasTablesAndViewTexts) {
  auto driver = connect(std::string(kDictionary) + "query SELECT TEXT row select a from t\n");
  ASSERT_TRUE(driver);
  EXPECT_EQ(driver->list_schemas(), (std::vector<std::string>{"APP", "HR"}));

  // Upper-casing has to work on the text as a whole: "straße" has six letters and its upper-case
  // form STRASSE has seven, so mapping letter by letter would send a wrong bind.
  auto tables = driver->list_tables("straße");
  ASSERT_TRUE(tables) << tables.error().message();
  // One bind serves both placeholders.
  EXPECT_THAT(sent(kAnyTables), ElementsAre(std::string("execute ") + kAnyTables, "bind 1 STRASSE"));
  ASSERT_EQ(tables->size(), 2U);
  EXPECT_EQ((*tables)[0].name, "EMP");
  EXPECT_EQ((*tables)[0].row_count_estimate, 14);
  EXPECT_EQ((*tables)[0].size_bytes, 65536);
  EXPECT_EQ((*tables)[1].table_type, core::TableType::View);
  // The view's row holds \N for the row count, which must come back as unset and not as 0.
  EXPECT_EQ((*tables)[1].row_count_estimate, std::nullopt);

  // The dictionary holds only the query text, so the driver puts the CREATE VIEW header in front.
  // The names in that header are folded to upper case just like the two binds.
  auto view = driver->get_view_definition("app", "totals");
  ASSERT_TRUE(view) << view.error().message();
  EXPECT_EQ(*view, std::optional<std::string>("CREATE VIEW \"APP\".\"TOTALS\" AS\nselect a from t"));
  EXPECT_THAT(sent("SELECT TEXT FROM ALL_VIEWS WHERE OWNER = :1 AND VIEW_NAME = :2"),
              ElementsAre("execute SELECT TEXT FROM ALL_VIEWS WHERE OWNER = :1 AND VIEW_NAME = :2", "bind 1 APP",
                          "bind 2 TOTALS"));
}

TEST_F(ThickCatalogueTest, OneBadRowFailsTheCallAndViewFailuresGiveNone) {
  // The broken table row and the failing fetch each stand behind a good row (EMP and APP), so a
  // driver that returned the rows read so far would be noticed.
  auto driver = connect(
      "query SELECT t.table_name result tables\n"
      "column tables TABLE_NAME varchar2 128 0 0 0 0\ncolumn tables TABLE_TYPE varchar2 5 0 0 0 0\n"
      "column tables NUM_ROWS number 22 0 -127 0 0\ncolumn tables SIZE_BYTES number 22 0 -127 0 0\n"
      "row tables EMP|TABLE|1|1\nrow tables \\N|TABLE|1|1\n"
      "query SELECT c.column_name result cols\n"
      "column cols COLUMN_NAME varchar2 128 0 0 0 0\ncolumn cols DATA_TYPE varchar2 128 0 0 0 0\n"
      "column cols NULLABLE varchar2 1 0 0 0 0\ncolumn cols DATA_DEFAULT varchar2 4000 0 0 0 0\n"
      "column cols IS_PK number 22 0 -127 0 0\nrow cols ODD|\\N|Y|\\N|0\n"
      "query SELECT username result users\ncolumn users USERNAME varchar2 128 0 0 0 0\n"
      "row users APP\nfail users 2 3113 end-of-file on communication channel\n"
      "query SELECT TEXT ora 942 table or view does not exist\n");
  ASSERT_TRUE(driver);
  // Columns are counted from 0 in these messages: the second row has \N in TABLE_NAME, the first
  // column. The good EMP row is given up with it.
  auto tables = driver->list_tables("app");
  ASSERT_FALSE(tables);
  EXPECT_TRUE(tables.error().is<core::errors::Query>());
  EXPECT_EQ(tables.error().message(), "Query failed: column 0 is NULL where a text is required");
  // Row ODD is NULL in both DATA_TYPE and DATA_DEFAULT, but only the first is an error, because a
  // column may have no default.
  auto columns = driver->get_columns("app", "t");
  ASSERT_FALSE(columns);
  EXPECT_EQ(columns.error().message(), "Query failed: column 1 is NULL where a text is required");
  // ORA-00942 on the view text counts as "no definition": the call succeeds and holds an empty
  // optional, so callers must test both layers.
  auto view = driver->get_view_definition("app", "gone");
  ASSERT_TRUE(view) << view.error().message();
  EXPECT_EQ(*view, std::nullopt);
  // A lost-session code in the catalogue is still a query error.
  auto schemas = driver->list_schemas();
  ASSERT_FALSE(schemas);
  EXPECT_TRUE(schemas.error().is<core::errors::Query>()) << schemas.error().message();
  EXPECT_THAT(schemas.error().message(), ::testing::HasSubstr("ORA-03113"));
}

TEST_F(ThickCatalogueTest, TableStructure) {
  auto driver = connect(kDictionary);
  ASSERT_TRUE(driver);
  auto columns = driver->get_columns("app", "t");
  ASSERT_TRUE(columns) << columns.error().message();
  // Owner and table have a bind each here, both folded to upper case.
  EXPECT_THAT(sent(kMarkedColumns), ElementsAre(std::string("execute ") + kMarkedColumns, "bind 1 APP", "bind 2 T"));
  ASSERT_EQ(columns->size(), 4U);
  // Every column of a composite key carries the mark: ID and LINE have IS_PK 1, MADE has 0.
  EXPECT_TRUE((*columns)[0].is_primary_key);
  EXPECT_TRUE((*columns)[1].is_primary_key);
  EXPECT_FALSE((*columns)[2].is_primary_key);
  EXPECT_FALSE((*columns)[0].nullable);
  EXPECT_TRUE((*columns)[2].nullable);
  // The default text is kept exactly as stored, with its trailing space and line break; trimming
  // it would fail here.
  EXPECT_EQ((*columns)[2].default_value, std::optional<std::string>("SYSDATE \n"));
  EXPECT_EQ((*columns)[0].default_value, std::nullopt);

  auto indexes = driver->get_indexes("app", "t");
  ASSERT_TRUE(indexes) << indexes.error().message();
  ASSERT_EQ(indexes->size(), 3U);
  EXPECT_TRUE((*indexes)[0].is_unique);
  // Index columns arrive as one comma-joined text. "A, B" loses the space after the comma, while
  // "A,,B" keeps an empty name in the middle, so the later columns hold their positions.
  EXPECT_THAT((*indexes)[1].columns, ElementsAre("A", "B"));
  EXPECT_THAT((*indexes)[2].columns, ElementsAre("A", "", "B"));

  auto constraints = driver->get_constraints("app", "t");
  ASSERT_TRUE(constraints) << constraints.error().message();
  std::vector<core::ConstraintType> kinds;
  for (const auto& c : *constraints) kinds.push_back(c.constraint_type);
  using CT = core::ConstraintType;
  // P, U, R and C map to their own kinds, and the unknown letter Z of row ODD falls back to Check
  // instead of failing the call.
  EXPECT_THAT(kinds, ElementsAre(CT::PrimaryKey, CT::Unique, CT::ForeignKey, CT::Check, CT::Check));

  auto keys = driver->get_foreign_keys("app", "t");
  ASSERT_TRUE(keys) << keys.error().message();
  // There is one entry for each column pair, not for each constraint: FK_T spans two columns and
  // FK_P one, which makes three.
  ASSERT_EQ(keys->size(), 3U);
  EXPECT_EQ((*keys)[0].column, "ID");
  EXPECT_EQ((*keys)[1].column, "LINE");
  EXPECT_EQ((*keys)[1].referenced_column, "PLINE");
  EXPECT_EQ((*keys)[0].on_delete, core::ReferentialAction::Cascade);
  EXPECT_EQ((*keys)[2].on_delete, core::ReferentialAction::NoAction);
  EXPECT_EQ((*keys)[2].referenced_schema, std::nullopt);
  // The query answers a single rule column, and that fills on_delete; on_update stays unset for
  // every key.
  for (const auto& key : *keys) EXPECT_EQ(key.on_update, std::nullopt);

  // An empty table list is a valid request and gives an empty result, not an error.
  auto none = driver->get_indexes_batch("app", {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(ThickCatalogueTest, BrowsingPagesAndCounts) {
  // The page answer is the same two rows whatever the offset, so paging is checked through the
  // statement text and not through the rows.
  auto driver = connect(std::string(kDictionary) +
                        "query SELECT * FROM result page\ncolumn page SAL number 22 10 2 0 0\n"
                        "row page 1500\nrow page 900.5\n"
                        "query SELECT COUNT(*) row 42\n");
  ASSERT_TRUE(driver);
  core::RowQueryOptions options;
  options.page = 0;
  options.page_size = 10;
  auto page = driver->get_rows("app", "Orders", options);
  ASSERT_TRUE(page) << page.error().message();
  // The key (ID, LINE), in its index's order, orders every page.
  EXPECT_EQ(count("execute SELECT * FROM \"app\".\"Orders\"  ORDER BY \"ID\" ASC, \"LINE\" ASC OFFSET 0 ROWS "
                  "FETCH NEXT 10 ROWS ONLY"),
            1U);
  // The key for the ordering and the column types for the filters both come from this query, so a
  // second read would be a wasted round trip.
  EXPECT_EQ(count(std::string("execute ") + kMarkedColumns), 1U) << "one read of the columns serves the page";
  ASSERT_EQ(page->columns.size(), 1U);
  // The type text is rebuilt from the described precision 10 and scale 2.
  EXPECT_EQ(page->columns[0].data_type, "NUMBER(10,2)");
  // The cell kind is chosen value by value, not by column: 1500 has no fraction and becomes an
  // integer, 900.5 becomes a float.
  EXPECT_THAT(page->rows, ElementsAre(core::Row{CellValue::integer(1500)}, core::Row{CellValue::floating(900.5)}));
  EXPECT_EQ(page->total_rows, std::nullopt);
  // Page 0 is treated as page 1. With 10 rows a page, both give offset 0 and thus the same
  // statement, which raises its count to 2; page 2 below gives (2 - 1) * 10 = 10.
  options.page = 1;
  ASSERT_TRUE(driver->get_rows("app", "Orders", options));
  EXPECT_EQ(count("execute SELECT * FROM \"app\".\"Orders\"  ORDER BY \"ID\" ASC, \"LINE\" ASC OFFSET 0 ROWS "
                  "FETCH NEXT 10 ROWS ONLY"),
            2U);

  options.page = 2;
  // Column names are matched with their case. SAL is a NUMBER in the dictionary, so the text
  // "1000" is written as a bare number; "sal" matches no column there, so its value stays a quoted
  // text.
  options.filters = {{"SAL", core::FilterOperator::Gt, core::json::JsonValue("1000")},
                     {"sal", core::FilterOperator::Eq, core::json::JsonValue("5")}};
  options.sort = {{"SAL", core::SortDirection::Desc}};
  ASSERT_TRUE(driver->get_rows("app", "t", options));
  // The key breaks ties of the user's sort.
  EXPECT_EQ(count("execute SELECT * FROM \"app\".\"t\" WHERE \"SAL\" > 1000 AND \"sal\" = '5' ORDER BY \"SAL\" DESC, "
                  "\"ID\" ASC, \"LINE\" ASC OFFSET 10 ROWS FETCH NEXT 10 ROWS ONLY"),
            1U);

  auto counted = driver->count_rows("app", "t", options.filters);
  ASSERT_TRUE(counted) << counted.error().message();
  EXPECT_EQ(*counted, 42U);
  // Counting builds the same WHERE text as browsing, but here the owner and table names are folded
  // to upper case.
  EXPECT_EQ(count("execute SELECT COUNT(*) FROM \"APP\".\"T\" WHERE \"SAL\" > 1000 AND \"sal\" = '5'"), 1U);
  ASSERT_TRUE(driver->count_rows("app", "t", {}));
  // With no filters the space before the absent WHERE stays at the end of the statement, and the
  // comparison includes it.
  EXPECT_EQ(count("execute SELECT COUNT(*) FROM \"APP\".\"T\" "), 1U);
}

TEST_F(ThickCatalogueTest, EditsAreCommittedAndMustMatchARow) {
  // Each count is the number of rows the statement reports as changed. DELETE reports 0, which
  // leads to the "No row matched" error below.
  auto driver = connect("query UPDATE count 1\nquery DELETE count 0\nquery INSERT count 1\nquery CREATE count 0\n");
  ASSERT_TRUE(driver);
  const core::PrimaryKey key{core::PrimaryKey::Composite{{"Id", CellValue::integer(7)}}};
  // The values cover the two conversions that need care: the quote in "it's" is doubled, and the
  // array is stored as its JSON text.
  const auto values = core::json::parse(R"({"Note":"it's","Tags":["a"]})")->as_object();

  ASSERT_TRUE(driver->insert_row("app", "Orders", values));
  ASSERT_TRUE(driver->update_row("app", "Orders", key, values));
  auto vanished = driver->delete_row("app", "Orders", key);
  ASSERT_FALSE(vanished);
  EXPECT_EQ(vanished.error().message(),
            "Query failed: No row matched the given primary key; it may have been changed or deleted.");
  // The table name is folded to upper case while column names keep their case inside quotes. The
  // matcher ignores order and extra lines, so the calls made while connecting do not disturb it.
  EXPECT_THAT(calls(), IsSupersetOf({"execute INSERT INTO \"APP\".\"ORDERS\" (\"Note\", \"Tags\") VALUES ('it''s', "
                                     "'[\"a\"]')",
                                     "execute UPDATE \"APP\".\"ORDERS\" SET \"Note\" = 'it''s', \"Tags\" = '[\"a\"]' "
                                     "WHERE \"Id\" = 7",
                                     "execute DELETE FROM \"APP\".\"ORDERS\" WHERE \"Id\" = 7"}));
  // One commit for each edit, including the delete that changed no row.
  EXPECT_EQ(count("commit"), 3U);

  const std::size_t before = calls().size();
  // A bare value names no column, so no WHERE clause can be built from it, and the call must fail
  // before anything is sent.
  auto single = driver->update_row("app", "Orders", core::PrimaryKey{CellValue::integer(7)}, values);
  ASSERT_FALSE(single);
  EXPECT_EQ(single.error().message(),
            "Query failed: Single-value PK not supported. Use Composite format with column names.");
  // This type text would close the column list and start another statement. It has to be refused
  // before the library is called, which the unchanged record size shows.
  const std::vector<core::ColumnDefinition> hostile = {{"a", "NUMBER); DROP TABLE t; --", std::nullopt, true, false}};
  EXPECT_FALSE(driver->create_table("app", "t", hostile));
  EXPECT_EQ(calls().size(), before) << "something was sent";

  // The default of "line" does not appear in the statement expected below, yet the table is still
  // created. Two key columns give one PRIMARY KEY clause at the end, and column names keep their
  // case while the table name is folded.
  const std::vector<core::ColumnDefinition> columns = {{"id", "NUMBER(10)", std::nullopt, false, true},
                                                       {"line", "NUMBER", std::string("1; --"), false, true}};
  ASSERT_TRUE(driver->create_table("app", "new_t", columns));
  EXPECT_EQ(count("execute CREATE TABLE \"APP\".\"NEW_T\" (\"id\" NUMBER(10) NOT NULL, \"line\" NUMBER NOT NULL, "
                  "PRIMARY KEY (\"id\", \"line\"))"),
            1U);
  ASSERT_TRUE(driver->set_schema("hr"));
  EXPECT_EQ(count("execute ALTER SESSION SET CURRENT_SCHEMA = \"HR\""), 1U);
  EXPECT_EQ(count("commit"), 3U) << "table creation and the schema switch commit nothing";
}

}  // namespace
}  // namespace zevrindb::driver_oracle
