#include "zevrindb/sdk/lock_on_drop.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk {

boost::asio::awaitable<void> ZevrinDb::lock() {
  LockCredentialSteps steps;
  steps.retain = [this] { return mcp_retain_credentials_for_lock(); };
  steps.drop = [this] { mcp_drop_kept_credentials(); };
  steps.mark_kept = [this] { mcp_credentials_kept_.exchange(true); };
  auto locking = lock_vault(lockable_vault_, std::move(steps));
  co_await std::move(locking);
}

}  // namespace zevrindb::sdk
