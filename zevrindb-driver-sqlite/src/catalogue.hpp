#pragma once

#include <expected>
#include <string_view>
#include <vector>

#include "connection.hpp"
#include "zevrindb/core/entities/schema.hpp"

namespace zevrindb::driver_sqlite {

// A table's columns from PRAGMA table_info, in column order: the declared
// type as written ("" without one), the default as text ("" without one).
// An unknown table has none.
std::expected<std::vector<core::Column>, SqlError> table_columns(SqliteConnection& conn, std::string_view table);

// A table's indexes from PRAGMA index_list, each with its columns from
// PRAGMA index_info in index order ("" for an expression); without
// `with_partial`, indexes with a WHERE clause are left out.
std::expected<std::vector<core::Index>, SqlError> table_indexes(SqliteConnection& conn, std::string_view table,
                                                                bool with_partial = true);

}  // namespace zevrindb::driver_sqlite
