/*
 * Runs the periodic background flush as a spawned coroutine and lets it be started, replaced and
 * stopped. The loop sleeps until the next tick, borrows the repository for one cycle and ends once
 * the repository is gone. Each cycle flushes the cache, records the outcome for later saves and
 * sweeps expired tombstones.
 */
#include <exception>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "storage_repo/documents.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/sdk/storage_repo.hpp"

namespace zevrindb::sdk {

namespace asio = boost::asio;
namespace logging = core::logging;

namespace {

asio::awaitable<void> flush_cycle(std::shared_ptr<StorageRepository> repository) {
  try {
    co_await repository->run_flush_cycle();
  } catch (const std::exception& error) {
    logging::warn(detail::kRepoTarget, "Background flush failed: Internal error",
                  {logging::field("error", error.what())});
  }
}

// Holds the repository only during a cycle, so the loop never keeps it alive.
asio::awaitable<void> flush_loop(std::weak_ptr<StorageRepository> weak, std::shared_ptr<core::Clock> clock) {
  // Fixed rate: a cycle that overran is followed at once by the ticks it missed.
  auto next_tick = clock->now();
  for (;;) {
    auto slept = clock->sleep_until(next_tick);
    co_await std::move(slept);
    auto repository = weak.lock();
    if (!repository) co_return;
    // Read before the repository is moved into the cycle, and anew each time, so a changed
    // interval applies from the next tick set.
    const auto interval = std::chrono::seconds(repository->flush_interval_secs());
    // Spawned apart from the task's cancellation: a stop waits for the cycle
    // instead of cutting a write off.
    auto executor = co_await asio::this_coro::executor;
    co_await asio::co_spawn(executor, flush_cycle(std::move(repository)),
                            asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
    next_tick += interval;
  }
}

}  // namespace

void StorageRepository::start_flush_task(std::shared_ptr<StorageRepository> repository,
                                         asio::any_io_executor executor) {
  std::shared_ptr<core::Clock> clock = repository->state_->clock;
  auto task = core::SpawnedTask<>::spawn(std::move(executor), flush_loop(repository, std::move(clock)));
  std::lock_guard lock(repository->flush_task_mutex_);
  // The old task is aborted but not waited for; a cycle it still has running is kept apart from
  // the new one by the flush lock.
  if (repository->flush_task_) repository->flush_task_->abort();
  repository->flush_task_ = std::move(task);
}

asio::awaitable<void> StorageRepository::stop_flush_task() {
  std::optional<core::SpawnedTask<>> task;
  {
    std::lock_guard lock(flush_task_mutex_);
    // Taken out under the mutex, so of two concurrent stops only one gets the task and the other
    // returns at once. The mutex is released before the wait, as it must not be held across a
    // suspension.
    task = std::exchange(flush_task_, std::nullopt);
  }
  if (!task) co_return;
  task->abort();
  co_await task->wait_until(std::nullopt);
}

asio::awaitable<void> StorageRepository::run_flush_cycle() {
  auto flushed = co_await flush_now();
  {
    std::lock_guard lock(state_->failure_mutex);
    // A success clears the recorded error, a failure replaces it with the latest.
    state_->flush_failure = flushed ? std::nullopt : std::optional<core::ZevrinDbError>(flushed.error());
  }
  if (!flushed) {
    const std::string text = flushed.error().message();
    logging::warn(detail::kRepoTarget, "Background flush failed: " + text, {logging::field("error", text)});
  }
  sweep_expired_tombstones();
}

}  // namespace zevrindb::sdk
