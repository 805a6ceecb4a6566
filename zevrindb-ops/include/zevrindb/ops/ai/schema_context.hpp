#pragma once

// The prompt-ready description of a schema and the per-session cache that
// lets repeated AI questions reuse it. The cache is shared by the session's
// query engines (which clear it after writes) and its AI engines.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zevrindb::ops::ai {

// Immutable once built.
struct SchemaContext {
  std::string text;
  std::string summary;
  std::optional<std::string> warning;  // only when truncated
  bool truncated = false;
};

class SchemaCacheKey {
 public:
  // The focus names lower-cased, sorted by bytes and without duplicates; no
  // focus and an empty focus give the same key.
  SchemaCacheKey(std::string scope, const std::optional<std::vector<std::string>>& focus);

  const std::string& scope() const noexcept { return scope_; }
  const std::vector<std::string>& tables() const noexcept { return tables_; }

  friend bool operator==(const SchemaCacheKey&, const SchemaCacheKey&) = default;

 private:
  std::string scope_;
  std::vector<std::string> tables_;
};

// No expiry by time; an insert that finds kMaxEntries entries empties the
// cache first.
class SchemaContextCache {
 public:
  static constexpr std::size_t kMaxEntries = 32;

  std::shared_ptr<const SchemaContext> get(const SchemaCacheKey& key) const;
  void insert(SchemaCacheKey key, std::shared_ptr<const SchemaContext> context);
  void clear();
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<SchemaCacheKey, std::shared_ptr<const SchemaContext>>> entries_;
};

}  // namespace zevrindb::ops::ai
