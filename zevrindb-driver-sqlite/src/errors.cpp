#include "errors.hpp"

#include "zevrindb/error_sanitize/sql_sanitize.hpp"

namespace zevrindb::driver_sqlite {

core::ZevrinDbError query_error(const error_sanitize::SqlError& error) {
  return core::ZevrinDbError::query(
      error_sanitize::sanitize_sql_error(error, error_sanitize::SanitizeMode::from_env()));
}

core::ZevrinDbError connection_error(const error_sanitize::SqlError& error) {
  return core::ZevrinDbError::connection(
      error_sanitize::sanitize_sql_error(error, error_sanitize::SanitizeMode::from_env()));
}

core::ZevrinDbError open_error(const error_sanitize::SqlError& error) {
  return core::ZevrinDbError::connection(
      "SQLite connection failed: " +
      error_sanitize::sanitize_sql_error(error, error_sanitize::SanitizeMode::Sanitized));
}

}  // namespace zevrindb::driver_sqlite
