#pragma once

// The storage back end of the ephemeral mode: documents in a map inside the
// process, lost at exit. Keys are opaque texts and `list` compares plain text
// prefixes ("ns" also lists "ns2/..."). No operation fails. One mutex guards
// the map and is held for one map operation at a time; `delete_prefix` is the
// interface's list-then-delete, so a key written meanwhile survives.

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "zevrindb/core/traits/storage.hpp"

namespace zevrindb::storage {

class InMemoryStorage final : public core::StorageBackend {
 public:
  // Empty. Its iteration order, and so the order of `list`, changes from one
  // instance to the next.
  InMemoryStorage();

  Result<std::optional<core::StorageBytes>> read(std::string key) override;
  Result<void> write(std::string key, core::StorageBytes data) override;
  Result<void> delete_(std::string key) override;
  Result<std::vector<std::string>> list(std::string prefix) override;

  std::string_view backend_name() const override { return "memory"; }
  std::string backend_location() const override { return "in-memory (not persisted)"; }

 private:
  struct SeededHash {
    std::uint64_t seed = 0;
    std::size_t operator()(const std::string& key) const noexcept;
  };

  mutable std::mutex mutex_;
  std::unordered_map<std::string, core::StorageBytes, SeededHash> documents_;
};

}  // namespace zevrindb::storage
