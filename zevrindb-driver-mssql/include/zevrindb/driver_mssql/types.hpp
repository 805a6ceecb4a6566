#pragma once

// Result rows of the tds client as the engine's cells and column records.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "tds/value.hpp"
#include "zevrindb/core/entities/query.hpp"
#include "zevrindb/core/entities/schema.hpp"

namespace zevrindb::driver_mssql {

// The upper-case type name a result column reports ("INT", "NVARCHAR"; nchar is "CHAR").
std::string_view mssql_type_name(const tds::Column& column);

// One cell; a value that cannot be read is null and never fails the row.
core::CellValue mssql_value_to_cell(const tds::Row& row, std::size_t index);

// Every cell of `row`, the same as mssql_value_to_cell gives; text and bytes
// are moved out of the row.
core::Row mssql_row_to_cells(tds::Row& row);

// The same for the rows of one result set, with each column's conversion
// chosen once from its metadata rather than for every cell.
class CellPlan {
 public:
  enum class Route : std::uint8_t { Bool, Int32, Int64, Float64, Money, Decimal, DateTime, Bytes, Text, General };

  explicit CellPlan(const std::vector<tds::Column>& columns);
  core::Row cells(tds::Row& row);

  // The date part of a date-time column's last text: neighbouring rows mostly
  // share their day, so its text is worked out once for them.
  struct DayText {
    std::int32_t days = 0;
    bool plain = false;  // `text` holds the day's YYYY-MM-DD
    char text[10] = {};
  };

 private:
  std::vector<Route> routes_;
  std::vector<DayText> days_;  // by column
};

// Result columns as the grid shows them: nullable, no default, no key.
std::vector<core::Column> mssql_result_columns(const std::vector<tds::Column>& columns);

// money and smallmoney without their trailing fraction zeros: 12.34, 5, -0.0001.
std::string money_text(const tds::Money& money);

}  // namespace zevrindb::driver_mssql
