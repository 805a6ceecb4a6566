#pragma once

// Locking the local secrets vault, on a wake from sleep and from the lock
// route. Before the vault locks, the MCP side may keep the saved-connection
// passwords it needs to serve while locked. It reads them through the vault,
// so that step runs first, bounded in time, and the vault ends locked on every
// path out of the operation, also when the operation is abandoned half-way.

#include <chrono>
#include <functional>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/core/secrets_vault/lockable_vault.hpp"

namespace zevrindb::sdk {

// Locks the vault when released. Locking twice changes nothing.
class LockOnDrop {
 public:
  explicit LockOnDrop(core::LockableVault vault) : vault_(std::move(vault)) {}
  ~LockOnDrop();
  LockOnDrop(const LockOnDrop&) = delete;
  LockOnDrop& operator=(const LockOnDrop&) = delete;

 private:
  core::LockableVault vault_;
};

// The credential step of a lock. An empty step does nothing; without `retain`
// nothing is kept.
struct LockCredentialSteps {
  // Keeps the passwords MCP serves while locked; true when it kept them.
  std::function<boost::asio::awaitable<bool>()> retain;
  // Forgets whatever is kept.
  std::function<void()> drop;
  // Records that credentials are kept.
  std::function<void()> mark_kept;
};

inline constexpr std::chrono::seconds kLockCredentialLimit{2};

// Locks `vault` (nothing without one). An already locked vault stays as it is
// and the kept credentials are not touched. Otherwise `retain` runs for at
// most `limit`: cut off or failed, it logs a warning and drops; false drops;
// true marks the credentials kept. Then the vault locks. Never fails.
boost::asio::awaitable<void> lock_vault(std::optional<core::LockableVault> vault, LockCredentialSteps steps,
                                        std::chrono::nanoseconds limit = kLockCredentialLimit);

}  // namespace zevrindb::sdk
