// What the table designer and the filter bar offer for PostgreSQL.

#include "zevrindb/driver_postgres/driver.hpp"

namespace zevrindb::driver_postgres {

// The texts are SQL operators as PostgreSQL spells them, ILIKE being its own case-insensitive
// LIKE. database_metadata hands out this same list.
std::vector<std::string> pg_filter_operators() {
  return {"=",     "!=",       "<",  ">",      "<=",      ">=",          "LIKE",
          "ILIKE", "NOT LIKE", "IN", "NOT IN", "IS NULL", "IS NOT NULL", "BETWEEN"};
}

core::DatabaseMetadata PostgresDriver::database_metadata() const {
  using core::TypeCategory;
  core::DatabaseMetadata metadata;
  metadata.database_type = "postgres";
  // The first flag is set only for varchar and char, which take a length in PostgreSQL, and the
  // second only for numeric, which takes a precision and scale. serial is no real type: in a
  // column definition PostgreSQL turns it into an integer column with a sequence as its default.
  metadata.type_definitions = {
      {"integer", "Integer", TypeCategory::Numeric, false, false},
      {"bigint", "Big Integer", TypeCategory::Numeric, false, false},
      {"serial", "Serial", TypeCategory::Numeric, false, false},
      {"numeric", "Numeric", TypeCategory::Numeric, false, true},
      {"real", "Real", TypeCategory::Numeric, false, false},
      {"double precision", "Double", TypeCategory::Numeric, false, false},
      {"text", "Text", TypeCategory::Text, false, false},
      {"varchar", "Varchar", TypeCategory::Text, true, false},
      {"char", "Char", TypeCategory::Text, true, false},
      {"boolean", "Boolean", TypeCategory::Boolean, false, false},
      {"timestamp", "Timestamp", TypeCategory::Datetime, false, false},
      {"timestamptz", "Timestamp TZ", TypeCategory::Datetime, false, false},
      {"date", "Date", TypeCategory::Datetime, false, false},
      {"time", "Time", TypeCategory::Datetime, false, false},
      {"json", "JSON", TypeCategory::Json, false, false},
      {"jsonb", "JSONB", TypeCategory::Json, false, false},
      {"uuid", "UUID", TypeCategory::Other, false, false},
      {"bytea", "Bytea", TypeCategory::Binary, false, false},
  };
  metadata.operators = pg_filter_operators();
  // Designated initialisers must follow the declaration order of the fields. Database switching is
  // off because a PostgreSQL connection belongs to one database for its whole life, while schemas
  // live inside that database.
  metadata.capabilities = {.supports_schemas = true,
                           .supports_database_switch = false,
                           .supports_create_table = true,
                           .supports_foreign_keys = true,
                           .has_separate_databases_and_schemas = true};
  return metadata;
}

}  // namespace zevrindb::driver_postgres
