/*
 * Keeps JSON values by token in a fixed set of shards, each with its own lock, so work on
 * different shards does not contend. An entry expires once it has been idle for its own TTL;
 * reading or replacing it restarts that period, while existence checks and counting leave it
 * alone. Expired entries are erased when a read, take or replace meets them, or in bulk by the
 * cleanup. No coroutine body here suspends while it holds a shard lock.
 */
#include "zevrindb/auth/store.hpp"

#include <functional>
#include <mutex>

namespace zevrindb::auth {

using core::SessionToken;
using core::json::JsonValue;

InMemorySessionStore::InMemorySessionStore(std::uint64_t default_ttl_secs, std::shared_ptr<const core::Clock> clock)
    : default_ttl_secs_(default_ttl_secs), clock_(std::move(clock)) {}

std::shared_ptr<InMemorySessionStore> InMemorySessionStore::with_default_ttl(std::uint64_t default_ttl_secs) {
  return std::make_shared<InMemorySessionStore>(default_ttl_secs, core::system_clock());
}

InMemorySessionStore::Shard& InMemorySessionStore::shard_for(const std::string& token) {
  return shards_[std::hash<std::string>{}(token) % kShards];
}

// Must pick the same shard as the overload above, or existence checks would miss stored entries.
const InMemorySessionStore::Shard& InMemorySessionStore::shard_for(const std::string& token) const {
  return shards_[std::hash<std::string>{}(token) % kShards];
}

// Compared in whole seconds: for a whole-second limit, age < limit exactly
// when the whole seconds of the age are below it, and no product can overflow
// (server mode uses limits of a century).
bool InMemorySessionStore::live(const StoredSession& entry, std::chrono::nanoseconds now) const noexcept {
  // An access time later than now counts as age zero; a negative age would become a huge number in
  // the unsigned cast below and expire the entry.
  const auto age = now > entry.last_access ? now - entry.last_access : std::chrono::nanoseconds{};
  // With a TTL of 60, an age of 59.9 s truncates to 59 and is live, while 60.0 s is expired. A TTL
  // of 0 is never live.
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(age).count()) < entry.ttl_secs;
}

void InMemorySessionStore::insert(std::string token, JsonValue value, std::uint64_t ttl_secs) {
  // The shard is chosen before the token is moved into the map.
  Shard& shard = shard_for(token);
  std::unique_lock lock(shard.mutex);
  // An existing entry under the same token is replaced whole, with its TTL and access time.
  shard.entries.insert_or_assign(std::move(token), StoredSession{std::move(value), clock_->elapsed(), ttl_secs});
}

core::SessionStore::Result<void> InMemorySessionStore::put(SessionToken token, JsonValue value) {
  insert(token.value(), std::move(value), default_ttl_secs_);
  co_return std::expected<void, core::ZevrinDbError>{};
}

core::SessionStore::Result<void> InMemorySessionStore::put_with_ttl(SessionToken token, JsonValue value,
                                                                    std::uint64_t ttl_secs) {
  insert(token.value(), std::move(value), ttl_secs);
  co_return std::expected<void, core::ZevrinDbError>{};
}

boost::asio::awaitable<std::optional<JsonValue>> InMemorySessionStore::get(SessionToken token) {
  Shard& shard = shard_for(token.value());
  // Exclusive even for a read, because the access time is updated and an expired entry erased.
  std::unique_lock lock(shard.mutex);
  const auto it = shard.entries.find(token.value());
  if (it == shard.entries.end()) co_return std::nullopt;
  const auto now = clock_->elapsed();
  if (!live(it->second, now)) {
    shard.entries.erase(it);
    co_return std::nullopt;
  }
  it->second.last_access = now;
  // Hands out a copy; the entry stays in the store.
  co_return it->second.value;
}

core::SessionStore::Result<void> InMemorySessionStore::remove(SessionToken token) {
  Shard& shard = shard_for(token.value());
  std::unique_lock lock(shard.mutex);
  // Erasing an absent token does nothing and still reports success.
  shard.entries.erase(token.value());
  co_return std::expected<void, core::ZevrinDbError>{};
}

boost::asio::awaitable<std::optional<JsonValue>> InMemorySessionStore::take(SessionToken token) {
  Shard& shard = shard_for(token.value());
  // Lookup and removal share one lock, so of two concurrent takes of a token only one gets the
  // value.
  std::unique_lock lock(shard.mutex);
  const auto it = shard.entries.find(token.value());
  if (it == shard.entries.end()) co_return std::nullopt;
  std::optional<JsonValue> value;
  // An expired entry leaves the result empty but is erased all the same.
  if (live(it->second, clock_->elapsed())) value = std::move(it->second.value);
  shard.entries.erase(it);
  co_return value;
}

core::SessionStore::Result<std::uint32_t> InMemorySessionStore::cleanup_expired() {
  std::uint32_t removed = 0;
  for (Shard& shard : shards_) {
    // Locks one shard at a time, so the others stay usable during a sweep.
    std::unique_lock lock(shard.mutex);
    const auto now = clock_->elapsed();
    removed += static_cast<std::uint32_t>(
        std::erase_if(shard.entries, [&](const auto& item) { return !live(item.second, now); }));
  }
  co_return removed;
}

boost::asio::awaitable<bool> InMemorySessionStore::contains(SessionToken token) {
  const Shard& shard = shard_for(token.value());
  // A shared lock is enough since nothing changes: an expired entry is reported as absent but left
  // in place.
  std::shared_lock lock(shard.mutex);
  const auto it = shard.entries.find(token.value());
  co_return it != shard.entries.end() && live(it->second, clock_->elapsed());
}

core::SessionStore::Result<void> InMemorySessionStore::replace_live(SessionToken token, JsonValue value) {
  Shard& shard = shard_for(token.value());
  std::unique_lock lock(shard.mutex);
  const auto it = shard.entries.find(token.value());
  // Never inserts, so an update that arrives after a removal cannot bring the session back.
  if (it == shard.entries.end()) co_return std::unexpected(core::errors::SessionNotFound{});
  const auto now = clock_->elapsed();
  if (!live(it->second, now)) {
    shard.entries.erase(it);
    co_return std::unexpected(core::errors::SessionNotFound{});
  }
  // The entry's earlier TTL is not kept: one stored with 30 s in a store whose default is 3600 s
  // now has 3600 s.
  it->second = StoredSession{std::move(value), now, default_ttl_secs_};
  co_return std::expected<void, core::ZevrinDbError>{};
}

// Scans every entry, shard by shard, so the sum is not a snapshot of one moment when other threads
// are writing.
std::size_t InMemorySessionStore::live_session_count() const {
  std::size_t count = 0;
  for (const Shard& shard : shards_) {
    std::shared_lock lock(shard.mutex);
    const auto now = clock_->elapsed();
    for (const auto& [token, entry] : shard.entries) count += live(entry, now) ? 1 : 0;
  }
  return count;
}

}  // namespace zevrindb::auth
