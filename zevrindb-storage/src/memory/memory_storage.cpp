#include "zevrindb/storage/memory_storage.hpp"

#include <functional>
#include <random>
#include <string_view>

namespace zevrindb::storage {

using core::StorageBytes;

namespace {

std::uint64_t random_seed() {
  std::random_device source;
  return (static_cast<std::uint64_t>(source()) << 32) ^ source();
}

}  // namespace

std::size_t InMemoryStorage::SeededHash::operator()(const std::string& key) const noexcept {
  // The seed must reach every bit, or the buckets (and so the order) would
  // not change between instances.
  std::uint64_t h = std::hash<std::string_view>{}(key) ^ seed;
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return static_cast<std::size_t>(h);
}

InMemoryStorage::InMemoryStorage() : documents_(0, SeededHash{random_seed()}) {}

InMemoryStorage::Result<std::optional<StorageBytes>> InMemoryStorage::read(std::string key) {
  std::optional<StorageBytes> found;
  {
    std::lock_guard lock(mutex_);
    if (auto it = documents_.find(key); it != documents_.end()) found = it->second;
  }
  co_return found;
}

InMemoryStorage::Result<void> InMemoryStorage::write(std::string key, StorageBytes data) {
  StorageBytes replaced;  // freed after the lock is released
  {
    std::lock_guard lock(mutex_);
    StorageBytes& slot = documents_[std::move(key)];
    replaced = std::exchange(slot, std::move(data));
  }
  co_return std::expected<void, core::ZevrinDbError>{};
}

InMemoryStorage::Result<void> InMemoryStorage::delete_(std::string key) {
  {
    std::lock_guard lock(mutex_);
    documents_.erase(key);
  }
  co_return std::expected<void, core::ZevrinDbError>{};
}

InMemoryStorage::Result<std::vector<std::string>> InMemoryStorage::list(std::string prefix) {
  std::vector<std::string> keys;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [key, value] : documents_) {
      if (key.starts_with(prefix)) keys.push_back(key);
    }
  }
  co_return keys;
}

}  // namespace zevrindb::storage
