#include "startup_unlock.hpp"

#include "build_info.hpp"
#include "zevrindb/core/logging.hpp"

namespace zevrindb_desktop {

namespace logging = zevrindb::core::logging;

void run_startup_unlock_and_migration(DesktopRuntime&, const std::shared_ptr<zevrindb::sdk::ZevrinDb>& engine,
                                      const std::filesystem::path& data_dir) {
  // The engine's unlock and the keychain migration land here; until then the vault stays locked.
  logging::debug(kLogTarget, "start-up unlock and migration not run",
                 {logging::field("engine", engine != nullptr), logging::field("data_dir", data_dir.string())});
}

}  // namespace zevrindb_desktop
