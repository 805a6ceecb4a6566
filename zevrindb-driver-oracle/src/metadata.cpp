// What the table designer and the filter bar offer for Oracle, in both modes.

#include "zevrindb/driver_oracle/types.hpp"

namespace zevrindb::driver_oracle {

core::DatabaseMetadata oracle_database_metadata() {
  using core::TypeCategory;
  using core::TypeDefinition;
  core::DatabaseMetadata metadata;
  metadata.database_type = "oracle";
  metadata.type_definitions = {
      TypeDefinition{"NUMBER", "Number", TypeCategory::Numeric, false, true},
      TypeDefinition{"BINARY_FLOAT", "Binary Float", TypeCategory::Numeric, false, false},
      TypeDefinition{"BINARY_DOUBLE", "Binary Double", TypeCategory::Numeric, false, false},
      TypeDefinition{"VARCHAR2", "Varchar2", TypeCategory::Text, true, false},
      TypeDefinition{"NVARCHAR2", "NVarchar2", TypeCategory::Text, true, false},
      TypeDefinition{"CHAR", "Char", TypeCategory::Text, true, false},
      TypeDefinition{"CLOB", "CLOB", TypeCategory::Text, false, false},
      TypeDefinition{"DATE", "Date", TypeCategory::Datetime, false, false},
      TypeDefinition{"TIMESTAMP", "Timestamp", TypeCategory::Datetime, false, false},
      TypeDefinition{"BLOB", "BLOB", TypeCategory::Binary, false, false},
      TypeDefinition{"RAW", "Raw", TypeCategory::Binary, true, false},
  };
  // Oracle accepts "<>" too; the filter bar offers one spelling.
  metadata.operators = {"=",        "!=", "<",      ">",       "<=",          ">=",     "LIKE",
                        "NOT LIKE", "IN", "NOT IN", "IS NULL", "IS NOT NULL", "BETWEEN"};
  metadata.capabilities = {.supports_schemas = true,
                           .supports_database_switch = false,
                           .supports_create_table = true,
                           .supports_foreign_keys = true,
                           .has_separate_databases_and_schemas = false};
  return metadata;
}

}  // namespace zevrindb::driver_oracle
