#pragma once

// Result rows of the tds client as the engine's cells and column records.

#include <cstddef>
#include <cstdint>
#include <span>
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

// Every cell of `row`, the same as mssql_value_to_cell gives.
core::Row mssql_row_to_cells(tds::Row& row);

// The same for the rows of one result set, with each column's conversion
// chosen once from its metadata rather than for every cell. As the stream's
// sink it makes a row's cells while the row is decoded, with no tds::Row
// between them.
class CellPlan final : public tds::ValueSink {
 public:
  enum class Route : std::uint8_t { Bool, Int32, Int64, Float64, Money, Decimal, DateTime, Bytes, Text, General };

  explicit CellPlan(const std::vector<tds::Column>& columns);
  core::Row cells(tds::Row& row);

  // The values given from now on are the cells of `cells`, which gets one
  // (null until given) for each column.
  void fill(core::Row& cells) {
    cells.resize(routes_.size());
    fill_span(cells.data(), cells.size());
  }
  std::size_t size() const noexcept { return routes_.size(); }

  void null() override;
  void put(bool value) override;
  void put(std::uint8_t value) override;
  void put(std::int16_t value) override;
  void put(std::int32_t value) override;
  void put(std::int64_t value) override;
  void put(float value) override;
  void put(double value) override;
  void put(const tds::Decimal& value) override;
  void put(const tds::Money& value) override;
  void put(const tds::Date& value) override;
  void put(const tds::Time& value) override;
  void put(const tds::DateTime& value) override;
  void put(const tds::DateTimeOffset& value) override;
  void put(const tds::Guid& value) override;
  void bytes(std::span<const std::uint8_t> value) override;
  void text(std::string_view value) override;

  // The date part of a date-time column's last text: neighbouring rows mostly
  // share their day, so its text is worked out once for them.
  struct DayText {
    std::int32_t days = 0;
    bool plain = false;  // `text` holds the day's YYYY-MM-DD
    char text[10] = {};
  };

 private:
  // The route of the column the next value belongs to; past the plan's
  // columns, the general reading.
  Route route() const noexcept { return column_ < routes_.size() ? routes_[column_] : Route::General; }
  void fill_span(core::CellValue* cells, std::size_t count) noexcept {
    cells_ = cells;
    count_ = count;
    column_ = 0;
  }
  void push(core::CellValue&& cell);
  // A value whose pair of column and type has no route of its own, read as
  // mssql_value_to_cell reads it.
  void general(tds::Value value);

  std::vector<Route> routes_;
  std::vector<DayText> days_;  // by column
  // Each cell is written in its place in the row's block.
  core::CellValue* cells_ = nullptr;
  std::size_t count_ = 0;
  std::size_t column_ = 0;
  tds::Row general_;  // the plan's columns, a value in a column only while it is read
};

// Result columns as the grid shows them: nullable, no default, no key.
std::vector<core::Column> mssql_result_columns(const std::vector<tds::Column>& columns);

// money and smallmoney without their trailing fraction zeros: 12.34, 5, -0.0001.
std::string money_text(const tds::Money& money);

}  // namespace zevrindb::driver_mssql
