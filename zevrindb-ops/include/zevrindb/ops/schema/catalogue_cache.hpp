#pragma once

// The names autocomplete matches against, kept per schema for one session so
// that typing does not read the catalogue again, and the facts the data
// browser plans a table's pages from, kept per table so that a page costs
// only its own statement. The session owns it; a schema refresh (for that
// schema), a database switch and statements that may change the catalogue
// empty it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "zevrindb/core/traits/driver.hpp"

namespace zevrindb::ops::schema {

// One schema's tables in the driver's order, each with its column names in
// the driver's order; a table whose columns could not be read has none.
struct SchemaNames {
  struct Table {
    std::string name;
    std::vector<std::string> columns;
  };
  std::vector<Table> tables;
};

class CatalogueCache {
 public:
  // A read of one schema's names, from `begin_load` until it is destroyed.
  // Its answer is kept only when nothing cleared the cache meanwhile, so a
  // catalogue read before a DDL statement never outlives it.
  class Load {
   public:
    ~Load();
    Load(Load&& other) noexcept : cache_(std::exchange(other.cache_, nullptr)), generation_(other.generation_) {}
    Load& operator=(Load&&) = delete;
    void keep(const std::string& schema, std::shared_ptr<const SchemaNames> names);
    void keep(const std::string& schema, const std::string& table, std::shared_ptr<const core::TableFacts> facts);

   private:
    friend class CatalogueCache;
    Load(CatalogueCache& cache, std::uint64_t generation) : cache_(&cache), generation_(generation) {}
    CatalogueCache* cache_;
    std::uint64_t generation_;
  };

  std::shared_ptr<const SchemaNames> find(const std::string& schema) const;
  std::shared_ptr<const core::TableFacts> find(const std::string& schema, const std::string& table) const;
  Load begin_load();
  // The schema's names and the facts of each of its tables.
  void forget(const std::string& schema);
  // One table's facts, found stale.
  void forget(const std::string& schema, const std::string& table);
  void clear();
  // Nothing held and nothing being read: a statement cannot make it stale.
  bool idle() const;

 private:
  mutable std::mutex mutex_;
  std::uint64_t generation_ = 0;
  std::size_t loads_ = 0;
  std::map<std::string, std::shared_ptr<const SchemaNames>, std::less<>> schemas_;
  std::map<std::pair<std::string, std::string>, std::shared_ptr<const core::TableFacts>, std::less<>> tables_;
};

}  // namespace zevrindb::ops::schema
