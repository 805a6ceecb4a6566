// The data browser and row editing: pages, counts, filters by column class,
// sorting, inserts, updates and deletes by composite key, and creating
// tables. Values travel as parameters, so hostile text is stored and found as
// it is, with and without NO_BACKSLASH_ESCAPES.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "build.hpp"
#include "mysql_test_support.hpp"
#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/core/json/writer.hpp"

namespace zevrindb::driver_mysql {
namespace {

using core::CellValue;
using core::FilterOperator;
using core::json::JsonObject;
using core::json::JsonValue;

// Exercises the driver's row interface against a real server. Each test starts from a fresh
// fixture with one small table, filled over an administrator's connection. Calls under test go
// through a separate driver, and their effect is checked either in the page it returns or by
// asking the administrator's connection, so an error in writing cannot be hidden by a matching
// error in reading. Cells are turned into tagged text such as "int:2" before comparing, which
// keeps type and value in one string. Tests that disconnect first do so to prove that a refusal
// needs no server.
JsonValue parse(std::string_view text) { return core::json::parse(text).value(); }

// Builds the composite form of a key, column names paired with values. The edit calls refuse the
// single-value form, so the tests that edit rows build their keys here.
core::PrimaryKey key(std::vector<std::pair<std::string, CellValue>> pairs) {
  return core::PrimaryKey{std::move(pairs)};
}

// Flattens a page so that one comparison covers its rows, their order and their cell types. Text
// comes out bare while integers and JSON carry a prefix, so an integer 1 ("int:1") cannot pass for
// the text "1".
std::vector<std::vector<std::string>> page_cells(const core::QueryResult& page) {
  std::vector<std::vector<std::string>> out;
  for (const auto& row : page.rows) {
    std::vector<std::string> cells;
    for (const auto& cell : row) cells.push_back(testing::cell_text(cell));
    out.push_back(std::move(cells));
  }
  return out;
}

class MysqlRowsTest : public ::testing::Test {
 protected:
  // The rows are chosen to tell the filters apart: row 2 has a NULL note, and row 4 is NULL in
  // each nullable column but note. The bytes X'6162' read back as "ab". The table must exist
  // before the tests use the driver, which connects to this same database.
  void SetUp() override {
    db_.admin().exec(
        "CREATE TABLE items (id INT NOT NULL, tag VARCHAR(40) NOT NULL, qty INT, price DECIMAL(10,2), ok BOOLEAN,"
        " raw VARBINARY(8), note TEXT, doc JSON, PRIMARY KEY (id, tag));"
        "INSERT INTO items VALUES (1, 'a', 10, 1.50, 1, X'6162', 'first', '{\"k\": 1}'),"
        " (2, 'b', 20, 2.50, 0, X'00', NULL, NULL), (3, 'c', 30, 10.00, 1, NULL, 'third', NULL),"
        " (4, 'd', NULL, NULL, NULL, NULL, 'fourth', NULL)");
    driver_ = testing::connect(testing::server_info(db_.name()));
  }

  // Returns the first cell of each matching row. A failure becomes a single "error: ..." entry, so
  // a case that expects an error sits in the same table as the cases that expect rows.
  std::vector<std::string> ids(std::vector<core::Filter> filters, std::vector<core::SortColumn> sort = {}) {
    core::RowQueryOptions options;
    options.filters = std::move(filters);
    // Without ORDER BY the server promises no order, so a default sort by id keeps the expected
    // lists stable.
    options.sort = sort.empty() ? std::vector<core::SortColumn>{{"id", core::SortDirection::Asc}} : std::move(sort);
    auto page = driver_->get_rows(db_.name(), "items", options);
    if (!page) return {"error: " + page.error().message()};
    std::vector<std::string> out;
    for (const auto& row : page->rows) out.push_back(testing::cell_text(row.at(0)));
    return out;
  }

  testing::TestDatabase db_;
  // Declared after the database, so it is destroyed before it: the driver is gone by the time the
  // database object cleans up.
  std::unique_ptr<core::DatabaseDriver> driver_;
};

TEST_F(MysqlRowsTest, FiltersBindValuesByColumnClass) {
  struct Case {
    std::string column;
    FilterOperator op;
    std::string value;  // JSON
    std::vector<std::string> ids;
  };
  // The value is converted to suit the column. For qty, " 20 " loses its outer spaces and finds
  // row 2, while "2 0" is no number and finds nothing, without an error. For price, "1e1" means 10
  // and finds 10.00. IS NULL and IS NOT NULL ignore the value they are given. Comparing with null
  // by = is never true in SQL, so that case finds no rows, and NOT LIKE "_" finds none because the
  // four tags are one character long.
  const std::vector<Case> cases = {
      {"qty", FilterOperator::Eq, R"(" 20 ")", {"int:2"}},
      {"qty", FilterOperator::Gt, "15", {"int:2", "int:3"}},
      {"qty", FilterOperator::Eq, R"("2 0")", {}},
      {"price", FilterOperator::Eq, R"(" 1.5 ")", {"int:1"}},
      {"price", FilterOperator::GtEq, R"("1e1")", {"int:3"}},
      // BOOLEAN is tinyint(1) in the catalogue: an Integer column.
      {"ok", FilterOperator::Eq, R"(" 1 ")", {"int:1", "int:3"}},
      {"ok", FilterOperator::Eq, "false", {"int:2"}},
      {"raw", FilterOperator::Eq, R"("0x6162")", {"int:1"}},
      {"raw", FilterOperator::Eq, R"("0x00")", {"int:2"}},
      {"tag", FilterOperator::Like, R"("%c%")", {"int:3"}},
      {"tag", FilterOperator::NotLike, R"("_")", {}},
      {"note", FilterOperator::IsNull, "123", {"int:2"}},
      {"note", FilterOperator::IsNotNull, "null", {"int:1", "int:3", "int:4"}},
      {"id", FilterOperator::In, R"([3, "1"])", {"int:1", "int:3"}},
      {"id", FilterOperator::NotIn, R"([1, 2])", {"int:3", "int:4"}},
      {"qty", FilterOperator::Between, R"(["15", 30])", {"int:2", "int:3"}},
      {"tag", FilterOperator::NotEq, R"("a")", {"int:2", "int:3", "int:4"}},
      {"tag", FilterOperator::Eq, "null", {}},
      {"no_such_column",
       FilterOperator::Eq,
       "1",
       {"error: Query failed: 1054 (42S22): Unknown column "
        "'no_such_column' in 'WHERE'"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ids({{c.column, c.op, parse(c.value)}}), c.ids) << c.column << " " << spelling(c.op) << " " << c.value;
  }
  // Two filters are both applied.
  EXPECT_EQ(ids({{"qty", FilterOperator::Gt, parse("5")}, {"ok", FilterOperator::Eq, parse("1")}}),
            (std::vector<std::string>{"int:1", "int:3"}));
}

TEST_F(MysqlRowsTest, WrongFilterShapesAreRefusedBeforeAnythingIsSent) {
  // With the link closed, a call that reached for the server would report a connection problem.
  // Getting the exact filter message instead shows that the shape is checked first.
  ASSERT_TRUE(driver_->disconnect());
  struct Case {
    FilterOperator op;
    std::string value;
    std::string message;
  };
  // One case for each way to be wrong: no array at all, an empty array, which would give the
  // invalid SQL "NOT IN ()", and three bounds where BETWEEN takes two.
  for (const Case& c :
       {Case{FilterOperator::In, "1", "Query failed: IN filter on column qty needs a non-empty JSON array of values"},
        Case{FilterOperator::NotIn, "[]",
             "Query failed: NOT IN filter on column qty needs a non-empty JSON array of values"},
        Case{FilterOperator::Between, "[1, 2, 3]",
             "Query failed: BETWEEN filter on column qty needs a JSON array of exactly two values"}}) {
    const std::vector<core::Filter> filters{{"qty", c.op, parse(c.value)}};
    core::RowQueryOptions options;
    options.filters = filters;
    auto page = driver_->get_rows(db_.name(), "items", options);
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().message(), c.message);
    // Counting takes the same filters as paging and must refuse them in the same words, so the two
    // calls cannot disagree about what is valid.
    auto count = driver_->count_rows(db_.name(), "items", filters);
    ASSERT_FALSE(count);
    EXPECT_EQ(count.error().message(), c.message);
  }
}

TEST_F(MysqlRowsTest, PagesSortsAndCounts) {
  core::RowQueryOptions options;
  // Pages are numbered from one: page 2 with three rows a page skips 3 rows, and of the four rows
  // one is left.
  options.page = 2;
  options.page_size = 3;
  // Rows 1 and 3 tie on ok, so the second sort column decides which of them falls on page 2. MySQL
  // puts NULL first in ascending order.
  options.sort = {{"ok", core::SortDirection::Asc}, {"id", core::SortDirection::Desc}};
  auto page = driver_->get_rows(db_.name(), "items", options);
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(page->columns.size(), 8u);
  // A page does not carry the full row count; that is what count_rows is for. Nor does it count as
  // truncated merely because other pages exist.
  EXPECT_FALSE(page->total_rows.has_value());
  EXPECT_FALSE(page->truncated);
  // Sorted: ok NULL (4), 0 (2), 1 (3, 1) -> the second page of three holds 1.
  EXPECT_EQ(page_cells(*page), (std::vector<std::vector<std::string>>{
                                   {"int:1", "a", "int:10", "1.50", "int:1", "ab", "first", "json:{\"k\":1}"}}));

  // Far past the end: no rows, and the table's own column descriptions.
  options.page = 100000;
  // The rows to skip come to 99,999 * 100,000 = 9,999,900,000, more than 32 bits can hold. An
  // offset that wrapped round could land on real rows.
  options.page_size = 100000;
  auto past = driver_->get_rows(db_.name(), "items", options);
  ASSERT_TRUE(past) << past.error().message();
  EXPECT_TRUE(past->rows.empty());
  ASSERT_EQ(past->columns.size(), 8u);
  EXPECT_TRUE(past->columns[0].is_primary_key);
  EXPECT_EQ(past->columns[0].data_type, "int(11)");
  EXPECT_FALSE(past->columns[0].nullable);

  EXPECT_EQ(driver_->count_rows(db_.name(), "items", {}).value(), 4u);
  // Three of the four rows have a qty. The filter's value is JSON null, which IS NOT NULL does not
  // look at.
  const std::vector<core::Filter> filters{{"qty", FilterOperator::IsNotNull, JsonValue()}};
  EXPECT_EQ(driver_->count_rows(db_.name(), "items", filters).value(), 3u);

  // ILIKE is not MySQL syntax. Unlike a wrong filter shape, it is refused by the server itself,
  // with 1064, its code for a syntax error.
  const std::vector<core::Filter> ilike{{"tag", FilterOperator::ILike, parse(R"("A")")}};
  auto refused = driver_->count_rows(db_.name(), "items", ilike);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("1064"), std::string::npos) << refused.error().message();
}

TEST_F(MysqlRowsTest, EditsByCompositeKey) {
  // The members are not in table order, so values must be matched to columns by name. The nested
  // object is stored as JSON text, and true becomes 1.
  ASSERT_TRUE(driver_->insert_row(
      db_.name(), "items",
      parse(R"({"tag": "e", "id": 5, "ok": true, "qty": 7, "price": 3.25, "doc": {"x": [1, "two"]}})").as_object()));
  // The administrator's connection returns plain text, so numbers here have no "int:" prefix.
  EXPECT_EQ(db_.admin().rows("SELECT ok, qty, price, doc FROM items WHERE id = 5"),
            (std::vector<std::vector<std::string>>{{"1", "7", "3.25", R"({"x":[1,"two"]})"}}));

  // A JSON null in the changes writes SQL NULL; it does not mean "leave this column alone".
  auto update =
      driver_->update_row(db_.name(), "items", key({{"id", CellValue::integer(5)}, {"tag", CellValue::text("e")}}),
                          parse(R"({"doc": {"y": true}, "ok": false, "note": null})").as_object());
  ASSERT_TRUE(update) << update.error().message();
  EXPECT_EQ(db_.admin().rows("SELECT doc, ok, note FROM items WHERE id = 5"),
            (std::vector<std::vector<std::string>>{{R"({"y":true})", "0", "NULL"}}));

  // Setting the values a row already holds still finds the row.
  auto unchanged =
      driver_->update_row(db_.name(), "items", key({{"id", CellValue::integer(5)}, {"tag", CellValue::text("e")}}),
                          parse(R"({"ok": false})").as_object());
  // The update before this one already set ok to false. MySQL by default reports only the rows it
  // really changed, which would be 0 here and look like a missing row, so the result has to rest
  // on rows matched.
  EXPECT_TRUE(unchanged) << unchanged.error().message();

  // A null key value is compared with IS NULL (and matches nothing in a key column).
  const std::string not_found =
      "Query failed: No row matched the given primary key; it may have been changed or deleted.";
  auto vanished = driver_->update_row(db_.name(), "items", key({{"id", CellValue::integer(99)}, {"tag", CellValue()}}),
                                      parse(R"({"qty": 1})").as_object());
  // An edit that matches no row is an error and not a silent success, so the user learns that the
  // row shown is out of date.
  ASSERT_FALSE(vanished);
  EXPECT_EQ(vanished.error().message(), not_found);

  ASSERT_TRUE(
      driver_->delete_row(db_.name(), "items", key({{"id", CellValue::integer(5)}, {"tag", CellValue::text("e")}})));
  // The same key a second time: the row went with the first delete, so this one reports it
  // missing.
  auto again =
      driver_->delete_row(db_.name(), "items", key({{"id", CellValue::integer(5)}, {"tag", CellValue::text("e")}}));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), not_found);

  const core::PrimaryKey single{CellValue::integer(1)};
  // A key without columns would leave the statement with no condition, and an update or delete
  // would then reach the whole table.
  const core::PrimaryKey empty{core::PrimaryKey::Composite{}};
  // As with the filter shapes, closing the link first proves that both kinds of key are refused
  // without a server.
  ASSERT_TRUE(driver_->disconnect());
  EXPECT_EQ(driver_->delete_row(db_.name(), "items", single).error().message(),
            "Query failed: Single-value primary key not supported. Use Composite format.");
  EXPECT_EQ(driver_->update_row(db_.name(), "items", empty, JsonObject{{"qty", 1}}).error().message(),
            "Query failed: Primary key must have at least one column.");
}

// The browser shows fractional seconds as stored, so a key taken from a shown
// row finds that row again.
TEST_F(MysqlRowsTest, EditsByTheShownFractionalSecondKey) {
  // Both key columns hold six fractional digits. The first row uses all of them, and the second
  // has three in one column and none in the other, to cover the shortened forms.
  db_.admin().exec(
      "CREATE TABLE stamps (at DATETIME(6) NOT NULL, ts TIMESTAMP(6) NOT NULL, n INT, PRIMARY KEY (at, ts));"
      "INSERT INTO stamps VALUES ('2024-05-06 07:08:09.123456', '2024-05-06 07:08:09.000001', 1),"
      " ('2024-05-06 07:08:09.123', '2024-05-06 07:08:09', 2)");
  core::RowQueryOptions options;
  options.sort = {{"n", core::SortDirection::Asc}};
  auto page = driver_->get_rows(db_.name(), "stamps", options);
  ASSERT_TRUE(page) << page.error().message();
  // Trailing zeros are dropped and leading ones kept: .000001 stays whole, .123000 is shown as
  // .123, and a zero fraction is not shown at all.
  EXPECT_EQ(page_cells(*page), (std::vector<std::vector<std::string>>{
                                   {"2024-05-06 07:08:09.123456", "2024-05-06 07:08:09.000001", "int:1"},
                                   {"2024-05-06 07:08:09.123", "2024-05-06 07:08:09", "int:2"}}));

  // The cells go back as key values just as they were read, which is what the browser does when a
  // user edits a row.
  for (const auto& row : page->rows) {
    auto updated = driver_->update_row(db_.name(), "stamps", key({{"at", row.at(0)}, {"ts", row.at(1)}}),
                                       parse(R"({"n": 10})").as_object());
    EXPECT_TRUE(updated) << updated.error().message();
  }
  EXPECT_EQ(db_.admin().rows("SELECT n FROM stamps ORDER BY at"),
            (std::vector<std::vector<std::string>>{{"10"}, {"10"}}));
  // The updates changed only n, so the key cells of the page read earlier still match.
  auto deleted = driver_->delete_row(db_.name(), "stamps", key({{"at", page->rows[0][0]}, {"ts", page->rows[0][1]}}));
  EXPECT_TRUE(deleted) << deleted.error().message();
  EXPECT_EQ(db_.admin().rows("SELECT count(*) FROM stamps"), (std::vector<std::vector<std::string>>{{"1"}}));
}

TEST_F(MysqlRowsTest, HostileTextRoundTripsInEverySqlMode) {
  // These texts would break careless quoting in different ways: a bare quote, a final backslash
  // that could swallow the closing quote, text that tries to end the statement, and bytes beyond
  // ASCII. The last one is built with its length of 8 because a plain C string would stop at the
  // zero byte.
  const std::vector<std::string> texts = {"O'Brien",
                                          "back\\slash\\",
                                          "\\' OR 1=1 --",
                                          "'; DROP TABLE items; --",
                                          "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE4\xB8\x96\xE7\x95\x8C",
                                          std::string("nul\0byte", 8)};
  for (bool no_backslash_escapes : {false, true}) {
    BuildSeams seams;
    if (no_backslash_escapes) {
      // Appending to the current mode keeps the server's other settings. It is a session setting,
      // so the administrator's connection is not affected.
      seams.extra_init_commands.push_back("SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES')");
    }
    auto driver = build(testing::server_info(db_.name()), false, seams);
    ASSERT_TRUE(driver) << driver.error().message();
    auto mode = (*driver)->execute("SELECT @@SESSION.sql_mode LIKE '%NO_BACKSLASH_ESCAPES%'");
    // Makes sure the setting took hold; otherwise both rounds would run in the same mode and prove
    // nothing about the other.
    ASSERT_EQ(testing::cells_as_text(*mode).at(0).at(0), no_backslash_escapes ? "int:1" : "int:0");
    // The id is raised before use, so the rounds use 201 to 206 and 101 to 106.
    int id = no_backslash_escapes ? 100 : 200;
    for (const std::string& text : texts) {
      const std::string label = fmt::format("{} (NO_BACKSLASH_ESCAPES {})", text, no_backslash_escapes);
      JsonObject row{{"id", ++id}, {"tag", text}, {"note", text}};
      ASSERT_TRUE((*driver)->insert_row(db_.name(), "items", row)) << label;
      // Asked over the other connection, so the driver's own decoding plays no part in the answer.
      EXPECT_EQ(db_.admin().scalar(fmt::format("SELECT note = tag FROM items WHERE id = {}", id)), "1") << label;

      core::RowQueryOptions options;
      options.filters = {{"tag", FilterOperator::Eq, text}};
      auto found = (*driver)->get_rows(db_.name(), "items", options);
      ASSERT_TRUE(found) << label << ": " << found.error().message();
      // Exactly one row: if the text had changed the condition, as "OR 1=1" tries to, the four
      // original rows would come back as well.
      ASSERT_EQ(found->rows.size(), 1u) << label;
      // Cell 6 is note. Comparing it with the C++ string checks the whole way there and back,
      // including the zero byte.
      EXPECT_EQ(testing::cell_text(found->rows[0][6]), text) << label;

      auto updated = (*driver)->update_row(db_.name(), "items",
                                           key({{"id", CellValue::integer(id)}, {"tag", CellValue::text(text)}}),
                                           JsonObject{{"note", text + text}});
      ASSERT_TRUE(updated) << label << ": " << updated.error().message();
      EXPECT_EQ(db_.admin().scalar(fmt::format("SELECT note = CONCAT(tag, tag) FROM items WHERE id = {}", id)), "1")
          << label;
      auto deleted = (*driver)->delete_row(db_.name(), "items",
                                           key({{"id", CellValue::integer(id)}, {"tag", CellValue::text(text)}}));
      EXPECT_TRUE(deleted) << label;
    }
  }
  // The original four rows are left: the table was not dropped, the added rows are gone, and no
  // delete reached further than its key.
  EXPECT_EQ(db_.admin().scalar("SELECT COUNT(*) FROM items"), "4");
}

TEST_F(MysqlRowsTest, OddNamesAreQuoted) {
  // Inside backticks a doubled backtick stands for one, so the table is really called we`ird. The
  // driver is given that plain name below and must do the doubling itself, in table names,
  // filters, sorts, changes and keys.
  db_.admin().exec("CREATE TABLE `we``ird` (`c``ol` INT PRIMARY KEY, `sp ace` VARCHAR(5))");
  ASSERT_TRUE(driver_->insert_row(db_.name(), "we`ird", JsonObject{{"c`ol", 1}, {"sp ace", "x"}}));
  core::RowQueryOptions options;
  options.filters = {{"c`ol", FilterOperator::Eq, 1}};
  options.sort = {{"sp ace", core::SortDirection::Desc}};
  auto page = driver_->get_rows(db_.name(), "we`ird", options);
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(page_cells(*page), (std::vector<std::vector<std::string>>{{"int:1", "x"}}));
  EXPECT_TRUE(
      driver_->update_row(db_.name(), "we`ird", key({{"c`ol", CellValue::integer(1)}}), JsonObject{{"sp ace", "y"}}));
  EXPECT_TRUE(driver_->delete_row(db_.name(), "we`ird", key({{"c`ol", CellValue::integer(1)}})));
}

TEST_F(MysqlRowsTest, CreateTableChecksEveryTypeBeforeSending) {
  // CREATE TABLE cannot take parameters, so types and defaults become part of the SQL text. The
  // default "it's" checks that the quote inside it is escaped.
  std::vector<core::ColumnDefinition> columns = {
      {"id", "INT UNSIGNED", std::nullopt, false, true},
      {"name", "VARCHAR(30) CHARACTER SET utf8mb4", std::string("it's"), false, false},
      {"amount", "DECIMAL(10, 2)", std::string("0"), true, false},
      {"flag", "BOOLEAN", std::nullopt, true, false},
  };
  ASSERT_TRUE(driver_->create_table(db_.name(), "made", columns));
  // Only id is given, so the rest of the row shows the defaults: "0" in a DECIMAL(10, 2) reads
  // back as 0.00, and flag, which has none, is NULL.
  ASSERT_TRUE(driver_->insert_row(db_.name(), "made", JsonObject{{"id", 1}}));
  EXPECT_EQ(db_.admin().rows("SELECT id, name, amount, flag FROM made"),
            (std::vector<std::vector<std::string>>{{"1", "it's", "0.00", "NULL"}}));

  // The bad type comes after four good ones, so a check that stopped early would miss it.
  columns.push_back({"evil", "int); DROP TABLE items; --", std::nullopt, true, false});
  auto refused = driver_->create_table(db_.name(), "made_too", columns);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "Query failed: Column evil has an unsupported data type: int); DROP TABLE items; --");
  // The two tables are items and made: the refused call created nothing, and items was not
  // dropped.
  EXPECT_EQ(db_.admin().scalar("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE()"), "2");
}

}  // namespace
}  // namespace zevrindb::driver_mysql
