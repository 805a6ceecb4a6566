#pragma once

// How SQLite failures reach the user.

#include <expected>
#include <utility>

#include "zevrindb/core/error.hpp"
#include "zevrindb/error_sanitize/sql_error.hpp"

namespace zevrindb::driver_sqlite {

// Query with the text sanitised in the process-wide mode (ZEVRINDB_RAW_ERRORS).
core::ZevrinDbError query_error(const error_sanitize::SqlError& error);
// Connection with the text sanitised in the process-wide mode.
core::ZevrinDbError connection_error(const error_sanitize::SqlError& error);
// "SQLite connection failed: " and the reason, sanitised whatever the mode.
core::ZevrinDbError open_error(const error_sanitize::SqlError& error);

// A library result as a driver result, failures as query_error.
template <typename T>
std::expected<T, core::ZevrinDbError> as_query_result(std::expected<T, error_sanitize::SqlError>&& result) {
  if (!result) return std::unexpected(query_error(result.error()));
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*result);
}

}  // namespace zevrindb::driver_sqlite
