#pragma once

// A handle on one session's driver for the schema sidebar, table details and
// the editor's autocomplete. Each catalogue call runs on the blocking pool
// and gives the driver's answer unchanged.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/core/entities/schema.hpp"
#include "zevrindb/core/json/fwd.hpp"
#include "zevrindb/core/traits/driver.hpp"
#include "zevrindb/ops/schema/catalogue_cache.hpp"

namespace zevrindb::ops::schema {

template <typename T>
using Async = boost::asio::awaitable<core::DbResult<T>>;

// Table names, then "table.column" entries, both in the driver's order and spelling.
struct AutocompleteSuggestions {
  std::vector<std::string> tables;
  std::vector<std::string> columns;
};

void write_json(core::json::Writer& w, const AutocompleteSuggestions& suggestions);

class SchemaExplorer {
 public:
  // With a cache, autocomplete reads each schema's names once and matches
  // them in memory until the cache is cleared, and listing a schema's tables
  // (the schema tree's refresh) forgets that schema.
  explicit SchemaExplorer(std::shared_ptr<const core::DatabaseDriver> driver,
                          std::shared_ptr<CatalogueCache> catalogue = nullptr);

  // Each catalogue call answers the query time-out error once `timeout` has
  // passed, and the driver gives up its waits on the server a grace later.
  SchemaExplorer with_timeout(std::chrono::nanoseconds timeout) &&;

  Async<std::vector<std::string>> list_schemas() const;
  Async<std::vector<core::Table>> list_tables(std::string schema) const;
  Async<std::vector<core::Column>> get_columns(std::string schema, std::string table) const;
  Async<std::vector<core::Index>> get_indexes(std::string schema, std::string table) const;
  Async<std::vector<core::Constraint>> get_constraints(std::string schema, std::string table) const;
  Async<std::vector<core::ForeignKey>> get_foreign_keys(std::string schema, std::string table) const;
  Async<std::optional<std::string>> get_view_definition(std::string schema, std::string view) const;
  Async<std::string> get_table_ddl(std::string schema, std::string table) const;
  std::string default_schema() const;

  // Tables of the schema (none given: the default one) and columns of every
  // one of its tables whose lower-cased names start with the lower-cased
  // prefix. Columns are read in one batch (table by table when the batch
  // fails); a table whose columns cannot be read adds none. Only a failing
  // table listing fails.
  Async<AutocompleteSuggestions> autocomplete(std::optional<std::string> schema, std::string prefix) const;

  const std::shared_ptr<const core::DatabaseDriver>& driver() const noexcept { return driver_; }

 private:
  Async<std::shared_ptr<const SchemaNames>> schema_names(std::string schema) const;

  std::shared_ptr<const core::DatabaseDriver> driver_;
  std::shared_ptr<CatalogueCache> catalogue_;
  std::optional<std::chrono::nanoseconds> timeout_;
};

}  // namespace zevrindb::ops::schema
