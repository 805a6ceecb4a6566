#include "zevrindb/sdk/lock_on_drop.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk {

boost::asio::awaitable<void> ZevrinDb::lock() {
  // MCP's keeping of credentials at lock joins these steps with the MCP
  // engine; until then nothing is kept, so nothing needs dropping.
  auto locking = lock_vault(lockable_vault_, LockCredentialSteps{});
  co_await std::move(locking);
}

}  // namespace zevrindb::sdk
