#pragma once

// The engine operations the background tasks and shutdown call, each holding
// its own share of the engine.

#include <memory>

#include "startup/background_tasks.hpp"

namespace zevrindb::sdk {
class ZevrinDb;
}

namespace zevrindb::server {

SweepOperation expired_driver_sweep(std::shared_ptr<sdk::ZevrinDb> engine);
TaskOperation vault_lock(std::shared_ptr<sdk::ZevrinDb> engine);
TaskOperation mcp_activity_prune(std::shared_ptr<sdk::ZevrinDb> engine);
// Empty when the engine has no settings repository.
FlushOperation storage_flush(std::shared_ptr<sdk::ZevrinDb> engine);

}  // namespace zevrindb::server
