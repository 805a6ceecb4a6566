/*
 * Lists a session's databases on the blocking pool; the hold stays in the coroutine frame until
 * the listing ends, so a database switch or disconnect waits for it.
 */
#include "lib/session_tools/session_hold.hpp"
#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/sdk/query_execution.hpp"

namespace zevrindb::sdk {

QueryExecution::Result<std::vector<std::string>> QueryExecution::list_databases(std::string token) {
  auto hold = co_await session_tools::hold_for_reading(db_, token);
  if (!hold) co_return std::unexpected(std::move(hold.error()));
  auto listing = [driver = hold->handles.driver] { return driver->list_databases(); };
  co_return co_await core::run_blocking(std::move(listing));
}

}  // namespace zevrindb::sdk
