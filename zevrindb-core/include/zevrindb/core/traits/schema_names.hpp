#pragma once

// A driver that reads the names autocomplete matches against in one
// catalogue call, where list_tables and a column batch would read sizes,
// types and keys nobody asked for.

#include <string>
#include <string_view>

#include "zevrindb/core/error.hpp"
#include "zevrindb/core/traits/driver.hpp"

namespace zevrindb::core {

class SchemaNameSource {
 public:
  virtual ~SchemaNameSource() = default;
  // Every table list_tables answers for the schema, in its order, each with
  // its column names in get_columns order; a failure gives no names at all.
  virtual DbResult<TableBatch<std::string>> get_column_names(std::string_view schema) const = 0;
};

}  // namespace zevrindb::core
