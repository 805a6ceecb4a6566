#pragma once

// Rows written by COPY ... FROM STDIN in CSV form: the server's bulk path,
// tens of times faster than one INSERT per row. Every value goes as text and
// the server converts it by the column's type.

#include <optional>
#include <span>
#include <string_view>

#include "zevrindb/core/error.hpp"
#include "zevrindb/core/json/value.hpp"
#include "zevrindb/driver_postgres/connection.hpp"

namespace zevrindb::driver_postgres {

// Nothing (and nothing sent) when the rows do not share one column list in
// one order; the caller then inserts them one by one. Otherwise the COPY's
// outcome, its error being the server's (which names line, column and value).
std::optional<core::DbResult<void>> copy_rows(PgConnection& conn, std::string_view schema, std::string_view table,
                                              std::span<const core::json::JsonObject* const> rows);

}  // namespace zevrindb::driver_postgres
