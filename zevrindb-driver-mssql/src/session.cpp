#include "zevrindb/driver_mssql/session.hpp"

#include "statement_errors.hpp"
#include "zevrindb/driver_mssql/driver.hpp"
#include "zevrindb/driver_mssql/statement.hpp"

namespace zevrindb::driver_mssql {

using core::DbResult;
using core::ZevrinDbError;

DbResult<core::ExecutionResult> MssqlSession::execute_with_max_rows(std::string_view sql,
                                                                    std::uint32_t max_rows) const {
  const std::lock_guard lock(mutex_);
  if (poisoned_.load()) return std::unexpected(ZevrinDbError::query(std::string(kAbandonedSession)));
  auto result = try_run_query_on_client(client_, sql, max_rows);
  if (result) return std::move(*result);
  // A wait given up at the call deadline leaves the answer half read: the
  // client refuses every later request.
  const tds::Error& error = result.error();
  if (is_dead(error) || (error.kind() == tds::ErrorKind::Io && error.io_kind() == tds::IoKind::TimedOut)) {
    poisoned_.store(true);
  }
  return std::unexpected(statement_error(result.error()));
}

void MssqlSession::mark_poisoned() const {
  poisoned_.store(true);
  interrupter_.interrupt();
}

DbResult<std::unique_ptr<core::DbSession>> MssqlDriver::open_session() const {
  auto client = pool_.manager().connect();
  if (!client) {
    if (pool_.uses_access_token() && client.error().is_login_refused()) {
      return std::unexpected(ZevrinDbError::connection(std::string(kAccessTokenRefused)));
    }
    return std::unexpected(ZevrinDbError::connection(client.error().text()));
  }
  return std::unique_ptr<core::DbSession>(std::make_unique<MssqlSession>(std::move(*client)));
}

}  // namespace zevrindb::driver_mssql
