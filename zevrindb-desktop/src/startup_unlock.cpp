#include "startup_unlock.hpp"

#include "zevrindb/desktop/startup_unlock.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb_desktop {

void run_startup_unlock_and_migration(DesktopRuntime& runtime, const std::shared_ptr<zevrindb::sdk::ZevrinDb>& engine,
                                      const std::filesystem::path& data_dir) {
  if (!engine) return;
  // The owner prompt can stay open for a minute: wait with the main context
  // iterating so the window shows and the prompt can be answered.
  runtime.run(zevrindb::desktop::run_startup_unlock_and_migration(engine, data_dir, engine->legacy_secret_store()),
              DesktopRuntime::Wait::IteratingMainContext);
}

}  // namespace zevrindb_desktop
