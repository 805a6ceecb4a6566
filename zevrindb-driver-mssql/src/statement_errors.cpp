#include "statement_errors.hpp"

#include <fmt/format.h>

#include "zevrindb/error_sanitize/sanitize_mode.hpp"
#include "zevrindb/error_sanitize/tds_sanitize.hpp"
#include "zevrindb/driver_mssql/from_tds.hpp"

namespace zevrindb::driver_mssql {

std::string sanitized_text(const tds::Error& error) {
  return error_sanitize::sanitize_tds_error(from_tds(error), error_sanitize::SanitizeMode::from_env());
}

core::ZevrinDbError statement_error(const tds::Error& error) {
  return core::ZevrinDbError::query(sanitized_text(error));
}

bool is_dead(const tds::Error& error) { return error_sanitize::is_dead_tds_connection(from_tds(error)); }

core::ZevrinDbError lost_after_sending(const tds::Error& error) {
  return core::ZevrinDbError::query(
      fmt::format("the connection to the server was lost while the statement ran; it may have been applied: {}",
                  sanitized_text(error)));
}

}  // namespace zevrindb::driver_mssql
