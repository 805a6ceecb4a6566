/*
 * Keeps finished schema contexts in memory so that a repeated request for the same scope and
 * tables can skip the catalogue reads. A key lowers, sorts and deduplicates its table names, so
 * their order and letter case do not matter. Each cache method holds the one mutex while it
 * touches the entries.
 */
#include "zevrindb/ops/ai/schema_context.hpp"

#include <algorithm>

#include "zevrindb/core/unicode.hpp"

namespace zevrindb::ops::ai {

SchemaCacheKey::SchemaCacheKey(std::string scope, const std::optional<std::vector<std::string>>& focus)
    : scope_(std::move(scope)) {
  // An absent focus and an empty one both leave tables_ empty.
  if (!focus) return;
  tables_.reserve(focus->size());
  for (const std::string& table : *focus) tables_.push_back(core::unicode_lower(table));
  std::sort(tables_.begin(), tables_.end());
  tables_.erase(std::unique(tables_.begin(), tables_.end()), tables_.end());
}

std::shared_ptr<const SchemaContext> SchemaContextCache::get(const SchemaCacheKey& key) const {
  std::lock_guard lock(mutex_);
  for (const auto& [held, context] : entries_) {
    if (held == key) return context;
  }
  return nullptr;
}

void SchemaContextCache::insert(SchemaCacheKey key, std::shared_ptr<const SchemaContext> context) {
  std::lock_guard lock(mutex_);
  // A full cache is emptied whole before the search, even when the key is already held.
  if (entries_.size() >= kMaxEntries) entries_.clear();
  for (auto& [held, existing] : entries_) {
    if (held == key) {
      existing = std::move(context);
      return;
    }
  }
  entries_.emplace_back(std::move(key), std::move(context));
}

void SchemaContextCache::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

std::size_t SchemaContextCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace zevrindb::ops::ai
