#pragma once

#include <filesystem>
#include <memory>

#include "runtime.hpp"

namespace zevrindb::sdk {
class ZevrinDb;
}

namespace zevrindb_desktop {

// Unlocks the secrets file behind the owner prompt, then runs the one-time
// legacy-keychain migration. Called on the main thread after the window
// exists; the runtime keeps the main context iterating while it waits so the
// window shows and the prompt can be answered.
void run_startup_unlock_and_migration(DesktopRuntime& runtime, const std::shared_ptr<zevrindb::sdk::ZevrinDb>& engine,
                                      const std::filesystem::path& data_dir);

}  // namespace zevrindb_desktop
