#include "startup/engine_ops.hpp"

#include "zevrindb/sdk/master_key.hpp"
#include "zevrindb/sdk/mcp_state.hpp"
#include "zevrindb/sdk/storage_repo.hpp"
#include "zevrindb/sdk/teardown.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::server {

namespace asio = boost::asio;

namespace {

// Free coroutines over owned arguments: the tasks that await them may
// outlive whatever built them.
asio::awaitable<std::uint64_t> sweep_engine(std::shared_ptr<sdk::ZevrinDb> engine) {
  auto sweeping = engine->teardown().cleanup_expired_drivers();
  co_return co_await std::move(sweeping);
}

asio::awaitable<void> lock_engine(std::shared_ptr<sdk::ZevrinDb> engine) {
  auto locking = engine->master_key().lock();
  co_await std::move(locking);
}

asio::awaitable<void> prune_engine_activity(std::shared_ptr<sdk::ZevrinDb> engine) {
  auto pruning = engine->mcp().mcp_prune_activity();
  co_await std::move(pruning);
}

asio::awaitable<std::expected<void, core::ZevrinDbError>> flush_repository(
    std::shared_ptr<sdk::StorageRepository> repository) {
  // The background cycle ends first, so the last flush is the last write.
  auto stopping = repository->stop_flush_task();
  co_await std::move(stopping);
  auto flushing = repository->flush_now();
  co_return co_await std::move(flushing);
}

}  // namespace

SweepOperation expired_driver_sweep(std::shared_ptr<sdk::ZevrinDb> engine) {
  return [engine = std::move(engine)] { return sweep_engine(engine); };
}

TaskOperation vault_lock(std::shared_ptr<sdk::ZevrinDb> engine) {
  return [engine = std::move(engine)] { return lock_engine(engine); };
}

TaskOperation mcp_activity_prune(std::shared_ptr<sdk::ZevrinDb> engine) {
  return [engine = std::move(engine)] { return prune_engine_activity(engine); };
}

FlushOperation storage_flush(std::shared_ptr<sdk::ZevrinDb> engine) {
  auto repository = engine->storage_repo();
  if (!repository) return {};
  return [repository = std::move(repository)] { return flush_repository(repository); };
}

}  // namespace zevrindb::server
