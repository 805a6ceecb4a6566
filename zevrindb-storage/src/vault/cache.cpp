/*
 * Keeps the last fetched connection list and serves it while it is fresh. Readers share the lock;
 * storing and invalidating take it alone.
 */
#include "zevrindb/storage/vault/cache.hpp"

#include <utility>

namespace zevrindb::storage::vault {

Cache::Cache(Clock clock) : clock_(std::move(clock)) {}

std::chrono::steady_clock::time_point Cache::now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

boost::asio::awaitable<std::expected<Cache::Connections, VaultError>> Cache::get_or_refresh(Fetch fetch) {
  {
    std::shared_lock lock(mutex_);
    if (entry_ && std::chrono::duration_cast<std::chrono::seconds>(now() - entry_->fetched_at) < kFreshFor) {
      co_return entry_->connections;
    }
  }
  // The lock is released before awaiting, since the coroutine may resume on another thread. A
  // failed fetch leaves the entry as it was.
  auto task = fetch();
  auto fetched = co_await std::move(task);
  if (!fetched) co_return fetched;
  std::unique_lock lock(mutex_);
  entry_ = Entry{*fetched, now()};
  co_return fetched;
}

void Cache::invalidate() {
  std::unique_lock lock(mutex_);
  entry_.reset();
}

}  // namespace zevrindb::storage::vault
