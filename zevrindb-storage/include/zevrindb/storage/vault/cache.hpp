#pragma once

// A vault's saved connections as last fetched, reused for 60 seconds. The
// lock is never held while fetching: callers that miss together each fetch
// and the last one stored wins. A failed fetch leaves the entry alone.

#include <chrono>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/core/entities/storage_models/saved_connection.hpp"
#include "zevrindb/storage/vault/error.hpp"

namespace zevrindb::storage::vault {

class Cache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Connections = std::vector<core::SavedConnection>;
  using Fetch = std::function<boost::asio::awaitable<std::expected<Connections, VaultError>>()>;

  static constexpr std::chrono::seconds kFreshFor{60};

  // `clock` none: the steady clock.
  explicit Cache(Clock clock = {});

  boost::asio::awaitable<std::expected<Connections, VaultError>> get_or_refresh(Fetch fetch);
  void invalidate();

 private:
  struct Entry {
    Connections connections;
    std::chrono::steady_clock::time_point fetched_at;
  };

  std::chrono::steady_clock::time_point now() const;

  Clock clock_;
  mutable std::shared_mutex mutex_;
  std::optional<Entry> entry_;
};

}  // namespace zevrindb::storage::vault
