// Values read from real columns become the cells the driver promises, through
// prepared statements and through the text protocol alike.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "connection.hpp"
#include "mysql_test_support.hpp"
#include "statement.hpp"
#include "zevrindb/driver_mysql/cluster_connect.hpp"

namespace zevrindb::driver_mysql {
namespace {

using testing::cell_text;

// Creates a one-row table with one column per case, reads that row back through the driver and
// over the text protocol of a raw connection, and holds both results to one list of expected type
// names and cell texts. The fixture builds the table from the list before each test, so a case's
// index is also its column number, and expect_cases depends on that. The last test leaves the
// table alone and reads long strings instead.
struct ValueCase {
  // Pasted unchanged into CREATE TABLE, so it must be a complete SQL column type.
  std::string column_type;
  // An SQL expression pasted into VALUES, so strings and dates carry their own quotes, and calls
  // such as CONCAT work too.
  std::string literal;
  std::string type_name;  // as results report it
  // Whole numbers, floats and JSON carry a prefix here, and a text cell carries none. That is how
  // the unsigned maximum, bare, differs from int:9223372036854775807, the largest value that still
  // fits a signed 64-bit cell.
  std::string cell;       // testing::cell_text of the cell
};

// A fraction takes three digits if they are enough, otherwise six: .123 stays .123 and one
// microsecond gives .000001. Binary columns show readable bytes as text but go to hex once a zero
// byte is inside, while VARCHAR keeps the zero byte, hence the explicit length 3. The zero dates
// need an SQL mode that accepts them.
const std::vector<ValueCase> kValueCases = {
    {"INT UNSIGNED", "4294967295", "INT UNSIGNED", "int:4294967295"},
    {"BIGINT UNSIGNED", "18446744073709551615", "BIGINT UNSIGNED", "18446744073709551615"},
    {"BIGINT UNSIGNED", "9223372036854775807", "BIGINT UNSIGNED", "int:9223372036854775807"},
    {"BIGINT", "-9223372036854775808", "BIGINT", "int:-9223372036854775808"},
    {"TINYINT(1)", "1", "BOOLEAN", "int:1"},
    {"TINYINT(1)", "-1", "BOOLEAN", "int:255"},
    {"TINYINT", "-7", "TINYINT", "int:-7"},
    {"YEAR", "2024", "YEAR", "int:2024"},
    {"FLOAT", "0.1", "FLOAT", "float:0.1"},
    {"DOUBLE", "0.1", "DOUBLE", "float:0.1"},
    {"DECIMAL(10,2)", "12.5", "DECIMAL", "12.50"},
    {"DATE", "'2024-05-06'", "DATE", "2024-05-06"},
    {"DATE", "'0000-00-00'", "DATE", "0000-00-00"},
    {"TIME", "'-838:59:59'", "TIME", "-838:59:59"},
    {"TIME", "'100:00:00'", "TIME", "100:00:00"},
    {"TIME", "'-01:00:00'", "TIME", "-1:00:00"},
    {"TIME(3)", "'10:20:30.5'", "TIME", "10:20:30.500"},
    {"TIME(6)", "'10:20:30.000001'", "TIME", "10:20:30.000001"},
    {"DATETIME(6)", "'2024-05-06 07:08:09.123456'", "DATETIME", "2024-05-06 07:08:09.123456"},
    {"DATETIME(6)", "'2024-05-06 07:08:09.123'", "DATETIME", "2024-05-06 07:08:09.123"},
    {"DATETIME(6)", "'2024-05-06 07:08:09.000001'", "DATETIME", "2024-05-06 07:08:09.000001"},
    {"DATETIME(6)", "'2024-05-06 07:08:09'", "DATETIME", "2024-05-06 07:08:09"},
    {"TIMESTAMP(6)", "'2024-05-06 07:08:09.123456'", "TIMESTAMP", "2024-05-06 07:08:09.123456"},
    {"DATETIME", "'2024-05-06 07:08:09'", "DATETIME", "2024-05-06 07:08:09"},
    {"DATETIME", "'0000-00-00 00:00:00'", "DATETIME", "0000-00-00 00:00:00"},
    {"TIMESTAMP", "'2024-05-06 07:08:09'", "TIMESTAMP", "2024-05-06 07:08:09"},
    {"BIT(1)", "b'1'", "BIT", "0x01"},
    {"VARBINARY(10)", "'abc'", "VARBINARY", "abc"},
    {"VARBINARY(10)", "X'610062'", "VARBINARY", "0x610062"},
    {"VARBINARY(10)", "X'FFFE'", "VARBINARY", "0xFFFE"},
    {"BLOB", "'hello'", "BLOB", "hello"},
    {"VARCHAR(10)", "CONCAT('a', CHAR(0), 'b')", "VARCHAR", std::string("a\0b", 3)},
    {"TEXT", "'h\xC3\xA9llo'", "TEXT", "h\xC3\xA9llo"},
    {"ENUM('x','y')", "'y'", "ENUM", "y"},
    {"JSON", "'{\"a\": [1, 2.50]}'", "JSON", "json:{\"a\":[1,2.50]}"},
    {"INT", "NULL", "INT", "NULL"},
};

class MysqlValuesTest : public ::testing::Test {
 protected:
  // Columns are named by index because types repeat in the list; the text starts "c0 INT UNSIGNED,
  // c1 BIGINT UNSIGNED".
  void SetUp() override {
    std::string columns;
    std::string values;
    for (std::size_t i = 0; i < kValueCases.size(); ++i) {
      columns += fmt::format("{}c{} {}", i ? ", " : "", i, kValueCases[i].column_type);
      values += fmt::format("{}{}", i ? ", " : "", kValueCases[i].literal);
    }
    db_.admin().exec(fmt::format("CREATE TABLE vals ({})", columns));
    db_.admin().exec(fmt::format("INSERT INTO vals VALUES ({})", values));
  }

  // The ASSERT macros return from the function they stand in, so this helper must return void.
  // Both sizes are checked before any indexing, and path tells in a failure which protocol gave
  // the result.
  void expect_cases(const core::QueryResult& result, std::string_view path) {
    ASSERT_EQ(result.rows.size(), 1u) << path;
    ASSERT_EQ(result.columns.size(), kValueCases.size()) << path;
    for (std::size_t i = 0; i < kValueCases.size(); ++i) {
      const auto& expected = kValueCases[i];
      EXPECT_EQ(result.columns[i].data_type, expected.type_name) << path << ": " << expected.column_type;
      EXPECT_EQ(cell_text(result.rows[0][i]), expected.cell)
          << path << ": " << expected.column_type << " " << expected.literal;
    }
  }

  testing::TestDatabase db_;
};

TEST_F(MysqlValuesTest, EveryColumnKindGivesItsCellThroughTheDriver) {
  auto driver = testing::connect(testing::server_info(db_.name()));
  auto result = driver->execute("SELECT * FROM vals");
  // The error is checked first, and std::get then throws if the statement gave something other
  // than rows.
  ASSERT_TRUE(result) << result.error().message();
  expect_cases(std::get<core::QueryResult>(result->value), "prepared");
}

TEST_F(MysqlValuesTest, TheTextProtocolGivesTheSameCells) {
  auto options = cluster_connect::build_single_host_options(testing::server_info(db_.name()), "127.0.0.1",
                                                            *testing::server_info().port, false);
  auto conn = MysqlConnection::open(options, std::chrono::seconds(10), std::nullopt);
  ASSERT_TRUE(conn) << conn.error().display();
  RowsCollector rows(100);
  // The collector is captured by reference, so it must outlive this call; its answer for each row
  // is passed back to run_text.
  auto ran = (*conn)->run_text("SELECT * FROM vals", [&rows](const RowView& row) { return rows.add(row); });
  ASSERT_TRUE(ran) << ran.error().error.display();
  expect_cases(std::move(rows).finish(0), "text");
  // The connection is still in step after the text path.
  auto again = (*conn)->execute("DO 1");
  EXPECT_TRUE(again) << again.error().error.display();
}

TEST_F(MysqlValuesTest, LargeValuesArriveWhole) {
  auto driver = testing::connect(testing::server_info(db_.name()));
  // The short value comes last so that anything left over from the 200000 bytes before it would
  // show in the comparison with "d".
  auto result = driver->execute(
      "SELECT REPEAT('ab', 50000) AS v, 1 AS n UNION ALL SELECT REPEAT('c', 200000), 2 UNION ALL SELECT 'd', 3");
  ASSERT_TRUE(result) << result.error().message();
  const auto cells = testing::cells_as_text(*result);
  ASSERT_EQ(cells.size(), 3u);
  std::string ab;
  for (int i = 0; i < 50000; ++i) ab += "ab";
  EXPECT_EQ(cells[0][0], ab);
  EXPECT_EQ(cells[1][0], std::string(200000, 'c'));
  EXPECT_EQ(cells[2], (std::vector<std::string>{"d", "int:3"}));
}

}  // namespace
}  // namespace zevrindb::driver_mysql
