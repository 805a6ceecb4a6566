/*
 * Locks the secrets vault, giving lock_vault the MCP steps to run before it closes. The steps
 * capture this, so the MasterKey must outlive the awaited call; a later unlock drops the
 * credentials kept here.
 */
#include "lib/engine_state.hpp"
#include "zevrindb/sdk/lock_on_drop.hpp"
#include "zevrindb/sdk/master_key.hpp"
#include "zevrindb/sdk/mcp_state.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk {

boost::asio::awaitable<void> MasterKey::lock() {
  LockCredentialSteps steps;
  steps.retain = [this] { return db_.mcp().mcp_retain_credentials_for_lock(); };
  steps.drop = [this] { db_.mcp().mcp_drop_kept_credentials(); };
  steps.mark_kept = [this] { s_.mcp_credentials_kept.exchange(true); };
  auto locking = lock_vault(s_.lockable_vault, std::move(steps));
  co_await std::move(locking);
}

}  // namespace zevrindb::sdk
