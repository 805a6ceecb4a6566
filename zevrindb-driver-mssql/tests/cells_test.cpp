// Rows turned into cells by hand-built pairs of column and value, including
// pairs the decoder does not make from well-formed answers (a value whose
// width differs from its column's), which must read as the general path reads them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "zevrindb/driver_mssql/types.hpp"

namespace {

using tds::TypeId;
using zevrindb::core::CellValue;

// Sets the fields these tests vary, type and declared length. The name is the same throughout, as
// cells are matched by position.
tds::Column column(TypeId type, std::uint32_t length) {
  tds::Column c;
  // GCC 12 at -O2 takes std::string's copy of a short text for an overlapping one (a false positive).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
  c.name = "c";
#pragma GCC diagnostic pop
  c.type = type;
  c.declared_length = length;
  return c;
}

TEST(MssqlCells, EachPairReadsAsTheGeneralReadingAndTextIsMovedOut) {
  struct Case {
    const char* what;
    tds::Column column;
    tds::Value value;
    CellValue cell;
  };
  // Forty characters are more than common std::string implementations hold inline, so this text
  // lives on the heap and moving it really empties its source.
  const std::string long_text(40, 'n');
  // Width mismatches follow the value, not the column: 9 in eight bytes fits a four-byte column
  // and is kept, while 2^40 does not and becomes null instead of being cut. Money counts
  // ten-thousandths, so -1234000 reads -123.4 with its trailing zeros dropped, but money in a
  // decimal column keeps all four digits, as in 1.5000. A decimal of 1250 with scale 2 and the
  // negative flag reads -12.50.
  const Case cases[] = {
      {"int", column(TypeId::Int4, 4), std::int32_t{-7}, CellValue::integer(-7)},
      {"intn 8", column(TypeId::IntN, 8), std::int64_t{1} << 40, CellValue::integer(std::int64_t{1} << 40)},
      {"intn 4 holding 8 bytes that fit", column(TypeId::IntN, 4), std::int64_t{9}, CellValue::integer(9)},
      {"intn 4 holding 8 bytes that do not fit", column(TypeId::IntN, 4), std::int64_t{1} << 40, CellValue::null()},
      {"intn 8 holding 4 bytes", column(TypeId::IntN, 8), std::int32_t{3}, CellValue::integer(3)},
      {"tinyint", column(TypeId::IntN, 1), std::uint8_t{255}, CellValue::integer(255)},
      {"float", column(TypeId::FltN, 8), -2.25, CellValue::floating(-2.25)},
      {"fltn 8 holding 4 bytes", column(TypeId::FltN, 8), 0.5f, CellValue::floating(0.5)},
      {"real", column(TypeId::Flt4, 4), 0.1f, CellValue::floating(static_cast<double>(0.1f))},
      {"bit", column(TypeId::BitN, 1), true, CellValue::boolean(true)},
      {"money", column(TypeId::MoneyN, 8), tds::Money{-1234000}, CellValue::text("-123.4")},
      {"money without fraction", column(TypeId::Money, 8), tds::Money{50000}, CellValue::text("5")},
      {"smallmoney", column(TypeId::Money4, 4), tds::Money{-1}, CellValue::text("-0.0001")},
      {"decimal", column(TypeId::DecimalN, 9), tds::Decimal{1250, true, 10, 2}, CellValue::text("-12.50")},
      {"decimal column holding money", column(TypeId::DecimalN, 9), tds::Money{15000}, CellValue::text("1.5000")},
      {"datetime2", column(TypeId::DateTime2N, 8),
       tds::DateTime{tds::Date::from_civil({2024, 1, 1}), {5'000'000'100ULL}},
       CellValue::text("2024-01-01 00:00:05.000000100")},
      {"nvarchar", column(TypeId::NVarChar, 400), long_text, CellValue::text(long_text)},
      {"varchar", column(TypeId::BigVarChar, 20), std::string("C0001"), CellValue::text("C0001")},
      {"text column holding bytes", column(TypeId::NVarChar, 400), tds::Bytes{1, 2}, CellValue::null()},
      {"varbinary", column(TypeId::BigVarBinary, 8), tds::Bytes{0, 255}, CellValue::bytes({0, 255})},
      {"null", column(TypeId::NVarChar, 400), std::monostate{}, CellValue::null()},
  };
  auto columns = std::make_shared<std::vector<tds::Column>>();
  std::vector<tds::Value> values;
  std::vector<CellValue> expected;
  for (const Case& c : cases) {
    columns->push_back(c.column);
    values.push_back(c.value);
    expected.push_back(c.cell);
  }
  // Reading a whole row moves its text out, so a second row with the same values is kept aside for
  // the general reading below; the first could no longer supply its strings.
  const tds::Row untouched(columns, values);
  tds::Row row(columns, values);
  const zevrindb::core::Row cells = zevrindb::driver_mssql::mssql_row_to_cells(row);
  // Must hold before the loop, which uses one index for the cells, the expectations and the cases.
  ASSERT_EQ(cells.size(), expected.size());
  for (std::size_t i = 0; i < cells.size(); ++i) {
    EXPECT_EQ(cells[i], expected[i]) << cases[i].what;
    // Both ways of reading must agree on each pair, besides giving the expected cell.
    EXPECT_EQ(cells[i], zevrindb::driver_mssql::mssql_value_to_cell(untouched, i)) << cases[i].what;
  }
}

TEST(MssqlCells, MoneyDropsOnlyItsTrailingFractionZeros) {
  struct Case {
    std::int64_t scaled;
    const char* text;
  };
  // The value is divided by 10,000 and loses zeros from the end of the fraction alone: 100000
  // becomes 10 and keeps its zero, and 1000001 becomes 100.0001 with its inner zeros. The smallest
  // 64-bit number is written as a subtraction because its positive counterpart does not fit the
  // type; the same limit means that money_text cannot simply negate it.
  const Case cases[] = {
      {10500, "1.05"},       {15000, "1.5"}, {10, "0.001"},     {12345, "1.2345"},
      {100000, "10"},        {0, "0"},       {-1050, "-0.105"}, {-9223372036854775807LL - 1, "-922337203685477.5808"},
      {1000001, "100.0001"},
  };
  for (const Case& c : cases) EXPECT_EQ(zevrindb::driver_mssql::money_text(tds::Money{c.scaled}), c.text) << c.scaled;
}

// Rows of one result set read in turn through one plan: a date-time's text
// must stay its own while neighbouring rows share, change and return to a day,
// and for the values without a plain spelling.
TEST(MssqlCells, DateTimesReadInTurnKeepTheirOwnText) {
  const tds::Date day = tds::Date::from_civil({2024, 2, 29});
  const tds::Date next = tds::Date::from_civil({2024, 3, 1});
  // The order is the test: one day twice, a null, the next day, the first day again, a far-off day
  // twice, then a time one nanosecond past the end of a day. Each step could make text kept from
  // an earlier row show up in a later one.
  const tds::Value values[] = {
      tds::DateTime{day, {0}},
      tds::DateTime{day, {86'399'999'999'900ULL}},
      std::monostate{},
      tds::DateTime{next, {1'500'000'000ULL}},
      tds::DateTime{day, {12'000'000ULL}},
      tds::DateTime{tds::Date{-400'000}, {0}},
      tds::DateTime{tds::Date{-400'000}, {7'000'000'000ULL}},
      tds::DateTime{day, {86'400'000'000'000ULL + 1}},
      tds::DateTime{day, {59'000'000'000ULL}},
      tds::DateTime{tds::Date::from_civil({9999, 12, 31}), {0}},
  };
  auto columns = std::make_shared<std::vector<tds::Column>>(std::vector<tds::Column>{column(TypeId::DateTime2N, 8)});
  // One plan serves all the values, because state carried from row to row is what is under test; a
  // new plan for each value would hide it.
  zevrindb::driver_mssql::CellPlan plan(*columns);
  for (const tds::Value& value : values) {
    const tds::Row untouched(columns, {value});
    tds::Row row(columns, {value});
    const zevrindb::core::Row cells = plan.cells(row);
    ASSERT_EQ(cells.size(), 1u);
    const auto* datetime = std::get_if<tds::DateTime>(&value);
    // The expected text is the client's own spelling, so odd dates and times need no literal here.
    // A null value has no date-time and must give a null cell.
    const CellValue expected = datetime ? CellValue::text(datetime->to_string()) : CellValue::null();
    EXPECT_EQ(cells[0], expected) << (datetime ? datetime->to_string() : "null");
    EXPECT_EQ(cells[0], zevrindb::driver_mssql::mssql_value_to_cell(untouched, 0));
  }
}

}  // namespace
