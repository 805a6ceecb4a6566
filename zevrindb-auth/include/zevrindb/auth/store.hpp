#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "zevrindb/core/clock.hpp"
#include "zevrindb/core/traits/session_store.hpp"

namespace zevrindb::auth {

// One entry: there is no creation time and no absolute expiry, only an idle
// limit counted from the last access.
struct StoredSession {
  core::json::JsonValue value;
  std::chrono::nanoseconds last_access{};
  std::uint64_t ttl_secs = 0;
};

// The in-memory session store: token to JSON value, each entry with its own
// sliding idle limit. An entry is live while its age (clock now minus last
// access, zero if negative) is below its limit; a limit of 0 is never live.
// The map is split into shards, each behind a reader-writer lock, so lookups
// of different sessions rarely meet; no operation holds two shard locks.
class InMemorySessionStore final : public core::SessionStore {
 public:
  InMemorySessionStore(std::uint64_t default_ttl_secs, std::shared_ptr<const core::Clock> clock);
  // With the system idle clock.
  static std::shared_ptr<InMemorySessionStore> with_default_ttl(std::uint64_t default_ttl_secs);

  Result<void> put(core::SessionToken token, core::json::JsonValue value) override;
  Result<void> put_with_ttl(core::SessionToken token, core::json::JsonValue value, std::uint64_t ttl_secs) override;
  boost::asio::awaitable<std::optional<core::json::JsonValue>> get(core::SessionToken token) override;
  Result<void> remove(core::SessionToken token) override;
  boost::asio::awaitable<std::optional<core::json::JsonValue>> take(core::SessionToken token) override;
  Result<std::uint32_t> cleanup_expired() override;
  boost::asio::awaitable<bool> contains(core::SessionToken token) override;

  // Rewrites a live entry under the default limit with a fresh last access,
  // checking and writing under one lock. Without a live entry it stores
  // nothing and fails with SessionNotFound, so a session that ended is never
  // brought back by a late write.
  Result<void> replace_live(core::SessionToken token, core::json::JsonValue value);

  // Counts live entries without removing or renewing any (a full walk).
  std::size_t live_session_count() const;
  std::uint64_t default_ttl_secs() const noexcept { return default_ttl_secs_; }

 private:
  struct alignas(64) Shard {
    mutable std::shared_mutex mutex;
    std::unordered_map<std::string, StoredSession> entries;
  };
  static constexpr std::size_t kShards = 32;

  Shard& shard_for(const std::string& token);
  const Shard& shard_for(const std::string& token) const;
  bool live(const StoredSession& entry, std::chrono::nanoseconds now) const noexcept;
  void insert(std::string token, core::json::JsonValue value, std::uint64_t ttl_secs);

  std::uint64_t default_ttl_secs_;
  std::shared_ptr<const core::Clock> clock_;
  std::array<Shard, kShards> shards_;
};

}  // namespace zevrindb::auth
