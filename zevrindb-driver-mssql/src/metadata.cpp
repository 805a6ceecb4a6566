#include "zevrindb/driver_mssql/driver.hpp"

namespace zevrindb::driver_mssql {

core::DatabaseMetadata MssqlDriver::database_metadata() const {
  using core::TypeCategory;
  core::DatabaseMetadata metadata;
  metadata.database_type = "mssql";
  metadata.type_definitions = {
      {"int", "Integer", TypeCategory::Numeric, false, false},
      {"bigint", "Big Integer", TypeCategory::Numeric, false, false},
      {"smallint", "Small Integer", TypeCategory::Numeric, false, false},
      {"tinyint", "Tiny Integer", TypeCategory::Numeric, false, false},
      {"decimal", "Decimal", TypeCategory::Numeric, false, true},
      {"numeric", "Numeric", TypeCategory::Numeric, false, true},
      {"float", "Float", TypeCategory::Numeric, false, false},
      {"real", "Real", TypeCategory::Numeric, false, false},
      {"money", "Money", TypeCategory::Numeric, false, false},
      {"smallmoney", "Small Money", TypeCategory::Numeric, false, false},
      {"varchar", "Varchar", TypeCategory::Text, true, false},
      {"nvarchar", "NVarchar", TypeCategory::Text, true, false},
      {"char", "Char", TypeCategory::Text, true, false},
      {"nchar", "NChar", TypeCategory::Text, true, false},
      {"text", "Text", TypeCategory::Text, false, false},
      {"ntext", "NText", TypeCategory::Text, false, false},
      {"bit", "Bit", TypeCategory::Boolean, false, false},
      {"datetime", "Datetime", TypeCategory::Datetime, false, false},
      {"datetime2", "Datetime2", TypeCategory::Datetime, false, false},
      {"date", "Date", TypeCategory::Datetime, false, false},
      {"time", "Time", TypeCategory::Datetime, false, false},
      {"datetimeoffset", "DatetimeOffset", TypeCategory::Datetime, false, false},
      {"smalldatetime", "Small Datetime", TypeCategory::Datetime, false, false},
      {"uniqueidentifier", "Unique Identifier", TypeCategory::Other, false, false},
      {"varbinary", "Varbinary", TypeCategory::Binary, true, false},
      {"binary", "Binary", TypeCategory::Binary, true, false},
      {"image", "Image", TypeCategory::Binary, false, false},
      {"xml", "XML", TypeCategory::Other, false, false},
  };
  metadata.operators = {"=",        "!=", "<",      ">",       "<=",          ">=",     "LIKE",
                        "NOT LIKE", "IN", "NOT IN", "IS NULL", "IS NOT NULL", "BETWEEN"};
  metadata.capabilities = {.supports_schemas = true,
                           .supports_database_switch = true,
                           .supports_create_table = true,
                           .supports_foreign_keys = true,
                           .has_separate_databases_and_schemas = true};
  return metadata;
}

}  // namespace zevrindb::driver_mssql
