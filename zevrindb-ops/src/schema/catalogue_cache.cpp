/*
 * Keeps schema names and table facts from earlier reads, and decides whether a finished read may
 * still be stored. A reader calls begin_load before it asks the database and keep once it has the
 * answer; a forget or clear in between raises the generation, and keep then stores nothing. One
 * mutex guards the maps, the generation and the count of open loads. Answers are shared pointers,
 * so a reader can go on using one after its entry is erased.
 */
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
  // A load begun at generation 4 and followed by one forget finds 5 here and drops its answer, so
  // a slow read cannot put back what was forgotten.
  if (generation_ == cache_->generation_) cache_->schemas_[schema] = std::move(names);
}

void CatalogueCache::Load::keep(const std::string& schema, const std::string& table,
                                std::shared_ptr<const core::TableFacts> facts) {
  std::lock_guard lock(cache_->mutex_);
  if (generation_ == cache_->generation_) cache_->tables_[{schema, table}] = std::move(facts);
}

std::shared_ptr<const SchemaNames> CatalogueCache::find(const std::string& schema) const {
  std::lock_guard lock(mutex_);
  const auto found = schemas_.find(schema);
  return found == schemas_.end() ? nullptr : found->second;
}

std::shared_ptr<const core::TableFacts> CatalogueCache::find(const std::string& schema,
                                                             const std::string& table) const {
  std::lock_guard lock(mutex_);
  const auto found = tables_.find(std::pair{schema, table});
  return found == tables_.end() ? nullptr : found->second;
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
  std::erase_if(tables_, [&](const auto& held) { return held.first.first == schema; });
}

void CatalogueCache::forget(const std::string& schema, const std::string& table) {
  std::lock_guard lock(mutex_);
  ++generation_;
  tables_.erase(std::pair{schema, table});
}

void CatalogueCache::clear() {
  std::lock_guard lock(mutex_);
  ++generation_;
  schemas_.clear();
  tables_.clear();
}

bool CatalogueCache::idle() const {
  std::lock_guard lock(mutex_);
  // An open load counts as use, even while both maps are still empty.
  return schemas_.empty() && tables_.empty() && loads_ == 0;
}

}  // namespace zevrindb::ops::schema
