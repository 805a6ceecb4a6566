#pragma once

// Result rows of the tds client as the engine's cells and column records.

#include <cstddef>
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

// Result columns as the grid shows them: nullable, no default, no key.
std::vector<core::Column> mssql_result_columns(const std::vector<tds::Column>& columns);

// money and smallmoney without their trailing fraction zeros: 12.34, 5, -0.0001.
std::string money_text(const tds::Money& money);

}  // namespace zevrindb::driver_mssql
