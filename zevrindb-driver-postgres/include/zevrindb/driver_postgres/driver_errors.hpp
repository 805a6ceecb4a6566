#pragma once

// Client errors as the driver reports them: the sanitised text (or the full
// text when ZEVRINDB_RAW_ERRORS asks for it), as Connection for a failed
// acquire and as Query for a failed statement.

#include "zevrindb/core/error.hpp"
#include "zevrindb/error_sanitize/sql_sanitize.hpp"

namespace zevrindb::driver_postgres {

inline core::ZevrinDbError connection_error(const error_sanitize::SqlError& error) {
  return core::ZevrinDbError::connection(
      error_sanitize::sanitize_sql_error(error, error_sanitize::SanitizeMode::from_env()));
}

inline core::ZevrinDbError query_error(const error_sanitize::SqlError& error) {
  return core::ZevrinDbError::query(
      error_sanitize::sanitize_sql_error(error, error_sanitize::SanitizeMode::from_env()));
}

}  // namespace zevrindb::driver_postgres
