#pragma once

// A map from text keys to values, split into shards that each have their own
// reader-writer lock, so that tasks touching different keys rarely wait for
// each other. Callers pass a function that runs under the shard's lock; it
// must not suspend or call back into the map. Walks hold one shard at a time,
// so they see no single moment of the whole map.
//
// Values taken out of the map (`insert` replacing one, `take`) are handed
// back to the caller and released after the shard lock, so a value whose
// destructor blocks (a driver closing its pool) never stalls a shard.

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zevrindb::sdk {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

template <typename V>
class ShardedMap {
 public:
  using Map = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

  // f(const V* or nullptr) under the shard's shared lock.
  template <typename F>
  decltype(auto) shared(std::string_view key, F&& f) const {
    const Shard& shard = shard_of(key);
    std::shared_lock lock(shard.mutex);
    const auto found = shard.map.find(key);
    return f(found == shard.map.end() ? nullptr : &found->second);
  }

  // f(Map&) under the exclusive lock of the key's shard; f touches only `key`.
  template <typename F>
  decltype(auto) exclusive(std::string_view key, F&& f) {
    Shard& shard = shard_of(key);
    std::unique_lock lock(shard.mutex);
    return f(shard.map);
  }

  // A copy of the value, or none.
  std::optional<V> get(std::string_view key) const {
    return shared(key, [](const V* value) { return value ? std::optional<V>(*value) : std::nullopt; });
  }

  bool contains(std::string_view key) const {
    return shared(key, [](const V* value) { return value != nullptr; });
  }

  // Inserts or replaces; the replaced value comes back.
  std::optional<V> insert(std::string key, V value) {
    return exclusive(key, [&](Map& map) -> std::optional<V> {
      auto [slot, inserted] = map.try_emplace(std::move(key), std::move(value));
      if (inserted) return std::nullopt;
      std::optional<V> old(std::move(slot->second));
      slot->second = std::move(value);
      return old;
    });
  }

  // Removes the key's value and hands it back.
  std::optional<V> take(std::string_view key) {
    return exclusive(key, [&](Map& map) -> std::optional<V> {
      const auto found = map.find(key);
      if (found == map.end()) return std::nullopt;
      std::optional<V> value(std::move(found->second));
      map.erase(found);
      return value;
    });
  }

  // Whether `test(key, value)` holds for some entry; stops at the first.
  template <typename Test>
  bool any(Test&& test) const {
    for (const Shard& shard : shards_) {
      std::shared_lock lock(shard.mutex);
      for (const auto& [key, value] : shard.map) {
        if (test(key, value)) return true;
      }
    }
    return false;
  }

  // f(key, value) for every entry, one shard after another.
  template <typename F>
  void for_each(F&& f) const {
    for (const Shard& shard : shards_) {
      std::shared_lock lock(shard.mutex);
      for (const auto& [key, value] : shard.map) f(key, value);
    }
  }

  // Copies of the keys whose value passes `test`, one shard after another.
  template <typename Test>
  std::vector<std::string> keys_where(Test&& test) const {
    std::vector<std::string> keys;
    for (const Shard& shard : shards_) {
      std::shared_lock lock(shard.mutex);
      for (const auto& [key, value] : shard.map) {
        if (test(key, value)) keys.push_back(key);
      }
    }
    return keys;
  }

  template <typename Test>
  void erase_where(Test&& test) {
    for (Shard& shard : shards_) {
      std::unique_lock lock(shard.mutex);
      std::erase_if(shard.map, [&](const auto& item) { return test(item.first, item.second); });
    }
  }

  std::size_t size() const {
    std::size_t total = 0;
    for (const Shard& shard : shards_) {
      std::shared_lock lock(shard.mutex);
      total += shard.map.size();
    }
    return total;
  }

 private:
  static constexpr std::size_t kShards = 16;

  struct Shard {
    mutable std::shared_mutex mutex;
    Map map;
  };

  Shard& shard_of(std::string_view key) { return shards_[TextHash{}(key) % kShards]; }
  const Shard& shard_of(std::string_view key) const { return shards_[TextHash{}(key) % kShards]; }

  std::array<Shard, kShards> shards_;
};

}  // namespace zevrindb::sdk
