#include "lib/teardown/settle.hpp"

#include <utility>

#include "lib/engine_common.hpp"
#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/sdk/teardown.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk::teardown {

namespace logging = core::logging;

void close_driver_in_background(std::shared_ptr<const core::DatabaseDriver> driver, bool log_failure) {
  if (!driver) return;
  core::BlockingPool::shared().submit([driver = std::move(driver), log_failure]() mutable {
    const auto closed = driver->disconnect();
    if (!closed && log_failure) {
      logging::warn(detail::kSdkTarget, "background driver disconnect failed",
                    {logging::field("error", closed.error().message())});
    }
    driver.reset();
  });
}

namespace {

boost::asio::awaitable<void> persist_slot(ZevrinDb& engine, WorkspaceSlot slot, std::string_view failure_message) {
  const std::shared_ptr<StorageRepository> repo = engine.storage_repo();
  if (!repo) co_return;
  const bool shared = engine.teardown().workspace_slot_still_live(slot.storage_namespace, slot.workspace_key);
  // Another live session keeps the cache entry in use: write it, keep it.
  std::expected<void, core::ZevrinDbError> written;
  if (shared) {
    written = co_await repo->flush_workspace(std::move(slot.storage_namespace), std::move(slot.workspace_key));
  } else {
    written = co_await repo->evict(std::move(slot.storage_namespace), std::move(slot.workspace_key));
  }
  if (!written) {
    logging::warn(detail::kSdkTarget, failure_message, {logging::field("error", written.error().message())});
  }
}

}  // namespace

boost::asio::awaitable<void> settle_storage(ZevrinDb& engine, StorageAction action, std::string_view failure_message) {
  if (auto* wipe = std::get_if<WipeNamespace>(&action)) {
    co_await engine.teardown().wipe_incognito_namespace(std::move(wipe->storage_namespace));
  } else if (auto* workspace = std::get_if<WipeWorkspace>(&action)) {
    co_await engine.teardown().wipe_inst_workspace(std::move(workspace->slot.storage_namespace),
                                                   std::move(workspace->slot.workspace_key));
  } else if (auto* persist = std::get_if<PersistSlot>(&action)) {
    co_await persist_slot(engine, std::move(persist->slot), failure_message);
  }
}

}  // namespace zevrindb::sdk::teardown
