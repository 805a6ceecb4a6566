#pragma once

// Catalogue reads of the SQL Server driver.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevrindb/core/entities/schema.hpp"
#include "zevrindb/core/error.hpp"
#include "zevrindb/driver_mssql/driver.hpp"

namespace zevrindb::driver_mssql::schema {

// The INFORMATION_SCHEMA statement get_columns sends, with @P1 the schema and @P2 the table.
extern const std::string_view kColumnsStatement;

// Columns of a table or view in ordinal order; an unknown table gives none.
core::DbResult<std::vector<core::Column>> get_columns(const MssqlPool& pool, std::string_view schema,
                                                      std::string_view table);

// A type with the length, precision or scale a declaration needs: nvarchar(50), decimal(10,2), varchar(MAX).
std::string mssql_format_type(std::string_view type_name, std::optional<std::int32_t> max_length,
                              std::optional<std::int32_t> precision, std::optional<std::int32_t> scale);

}  // namespace zevrindb::driver_mssql::schema
