// What the table designer and the filter bar offer for Redshift.

#include "zevrindb/driver_postgres/driver.hpp"
#include "zevrindb/driver_redshift/driver.hpp"

namespace zevrindb::driver_redshift {

// Builds the description afresh on each call from constants, without using the pool or the current
// schema.
core::DatabaseMetadata RedshiftDriver::database_metadata() const {
  using core::TypeCategory;
  core::DatabaseMetadata metadata;
  metadata.database_type = "redshift";
  // Entries are positional. The first flag is set only for varchar and char, the second only for
  // numeric; swapping them would still compile.
  metadata.type_definitions = {
      {"integer", "Integer", TypeCategory::Numeric, false, false},
      {"bigint", "Big Integer", TypeCategory::Numeric, false, false},
      {"numeric", "Numeric", TypeCategory::Numeric, false, true},
      {"real", "Real", TypeCategory::Numeric, false, false},
      {"double precision", "Double", TypeCategory::Numeric, false, false},
      {"boolean", "Boolean", TypeCategory::Boolean, false, false},
      {"varchar", "Varchar", TypeCategory::Text, true, false},
      {"char", "Char", TypeCategory::Text, true, false},
      {"text", "Text", TypeCategory::Text, false, false},
      {"date", "Date", TypeCategory::Datetime, false, false},
      {"timestamp", "Timestamp", TypeCategory::Datetime, false, false},
      {"timestamptz", "Timestamp TZ", TypeCategory::Datetime, false, false},
      {"super", "SUPER", TypeCategory::Json, false, false},
  };
  // Shared with the PostgreSQL driver, so a change to that list also changes what Redshift offers.
  metadata.operators = driver_postgres::pg_filter_operators();
  // Designated initializers must follow the order in which the fields are declared. The foreign
  // key flag is independent of get_foreign_keys, which still reads existing keys from the
  // catalogue.
  metadata.capabilities = {.supports_schemas = true,
                           .supports_database_switch = false,
                           .supports_create_table = true,
                           .supports_foreign_keys = false,
                           .has_separate_databases_and_schemas = true};
  return metadata;
}

}  // namespace zevrindb::driver_redshift
