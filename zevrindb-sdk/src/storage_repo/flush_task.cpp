#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "storage_repo/documents.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/sdk/storage_repo.hpp"

namespace zevrindb::sdk {

namespace asio = boost::asio;
namespace logging = core::logging;

namespace {

asio::awaitable<void> flush_loop(std::shared_ptr<StorageRepository> repository, std::shared_ptr<core::Clock> clock) {
  // Fixed rate: a cycle that overran is followed at once by the ticks it missed.
  auto next_tick = clock->now();
  for (;;) {
    auto slept = clock->sleep_until(next_tick);
    co_await std::move(slept);
    try {
      co_await repository->run_flush_cycle();
    } catch (const std::exception& error) {
      logging::warn(detail::kRepoTarget, "Background flush failed: Internal error",
                    {logging::field("error", error.what())});
    }
    next_tick += std::chrono::seconds(repository->flush_interval_secs());
  }
}

}  // namespace

void StorageRepository::start_flush_task(std::shared_ptr<StorageRepository> repository,
                                         asio::any_io_executor executor) {
  std::shared_ptr<core::Clock> clock = repository->state_->clock;
  asio::co_spawn(executor, flush_loop(std::move(repository), std::move(clock)), asio::detached);
}

asio::awaitable<void> StorageRepository::run_flush_cycle() {
  auto flushed = co_await flush_now();
  {
    std::lock_guard lock(state_->failure_mutex);
    state_->flush_failure = flushed ? std::nullopt : std::optional<core::ZevrinDbError>(flushed.error());
  }
  if (!flushed) {
    const std::string text = flushed.error().message();
    logging::warn(detail::kRepoTarget, "Background flush failed: " + text, {logging::field("error", text)});
  }
  sweep_expired_tombstones();
}

}  // namespace zevrindb::sdk
