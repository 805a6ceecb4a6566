#include "zevrindb/ops/schema/catalogue_cache.hpp"

#include <utility>

namespace zevrindb::ops::schema {

CatalogueCache::Load::~Load() {
  if (cache_ == nullptr) return;
  std::lock_guard lock(cache_->mutex_);
  --cache_->loads_;
}

void CatalogueCache::Load::keep(const std::string& schema, std::shared_ptr<const SchemaNames> names) {
  std::lock_guard lock(cache_->mutex_);
  if (generation_ == cache_->generation_) cache_->schemas_[schema] = std::move(names);
}

std::shared_ptr<const SchemaNames> CatalogueCache::find(const std::string& schema) const {
  std::lock_guard lock(mutex_);
  const auto found = schemas_.find(schema);
  return found == schemas_.end() ? nullptr : found->second;
}

CatalogueCache::Load CatalogueCache::begin_load() {
  std::lock_guard lock(mutex_);
  ++loads_;
  return Load(*this, generation_);
}

// Forgetting one schema also voids every load in flight: one of them may
// have read what the caller wants read again.
void CatalogueCache::forget(const std::string& schema) {
  std::lock_guard lock(mutex_);
  ++generation_;
  schemas_.erase(schema);
}

void CatalogueCache::clear() {
  std::lock_guard lock(mutex_);
  ++generation_;
  schemas_.clear();
}

bool CatalogueCache::idle() const {
  std::lock_guard lock(mutex_);
  return schemas_.empty() && loads_ == 0;
}

}  // namespace zevrindb::ops::schema
