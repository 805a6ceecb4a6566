/*
 * Describes MySQL to the rest of the program as fixed data: the column types on offer, the filter
 * operators and the supported features. It is built anew on each call and needs no connection.
 */
#include "zevrindb/driver_mysql/driver.hpp"

namespace zevrindb::driver_mysql {

core::DatabaseMetadata mysql_database_metadata() {
  using core::TypeCategory;
  core::DatabaseMetadata metadata;
  metadata.database_type = "mysql";
  // The entries are positional, so the order of the two flags matters. The first is set for
  // VARCHAR and CHAR, the second for DECIMAL alone.
  metadata.type_definitions = {
      {"INT", "Integer", TypeCategory::Numeric, false, false},
      {"BIGINT", "Big Integer", TypeCategory::Numeric, false, false},
      {"DECIMAL", "Decimal", TypeCategory::Numeric, false, true},
      {"FLOAT", "Float", TypeCategory::Numeric, false, false},
      {"DOUBLE", "Double", TypeCategory::Numeric, false, false},
      {"VARCHAR", "Varchar", TypeCategory::Text, true, false},
      {"TEXT", "Text", TypeCategory::Text, false, false},
      {"CHAR", "Char", TypeCategory::Text, true, false},
      {"BOOLEAN", "Boolean", TypeCategory::Boolean, false, false},
      {"DATETIME", "Datetime", TypeCategory::Datetime, false, false},
      {"TIMESTAMP", "Timestamp", TypeCategory::Datetime, false, false},
      {"DATE", "Date", TypeCategory::Datetime, false, false},
      {"JSON", "JSON", TypeCategory::Json, false, false},
      {"BLOB", "Blob", TypeCategory::Binary, false, false},
  };
  metadata.operators = {"=",        "!=", "<",      ">",       "<=",          ">=",      "LIKE",
                        "NOT LIKE", "IN", "NOT IN", "IS NULL", "IS NOT NULL", "BETWEEN", "REGEXP"};
  // Schemas are reported as unsupported and database switching as supported, because in MySQL a
  // schema is just another name for a database.
  metadata.capabilities = {.supports_schemas = false,
                           .supports_database_switch = true,
                           .supports_create_table = true,
                           .supports_foreign_keys = true,
                           .has_separate_databases_and_schemas = false};
  return metadata;
}

}  // namespace zevrindb::driver_mysql
