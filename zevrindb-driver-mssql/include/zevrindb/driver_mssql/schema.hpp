#pragma once

// Catalogue reads of the SQL Server driver.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevrindb/core/entities/schema.hpp"
#include "zevrindb/core/error.hpp"
#include "zevrindb/driver_mssql/driver.hpp"

namespace zevrindb::driver_mssql::schema {

// The INFORMATION_SCHEMA statement get_columns sends, with @P1 the schema and @P2 the table.
extern const std::string_view kColumnsStatement;

// Columns of a table or view in ordinal order; an unknown table gives none.
core::DbResult<std::vector<core::Column>> get_columns(const MssqlPool& pool, std::string_view schema,
                                                      std::string_view table);

// Schemas the user owns: no system schema, no db_ role schema, sorted by name.
core::DbResult<std::vector<std::string>> list_schemas(const MssqlPool& pool);
// Tables and views of a schema by name, with row and size estimates (0 for a view).
core::DbResult<std::vector<core::Table>> list_tables(const MssqlPool& pool, std::string_view schema);

core::DbResult<std::vector<core::Index>> get_indexes(const MssqlPool& pool, std::string_view schema,
                                                     std::string_view table);
// Primary, unique and foreign keys; checks have no key columns and are not listed.
core::DbResult<std::vector<core::Constraint>> get_constraints(const MssqlPool& pool, std::string_view schema,
                                                              std::string_view table);
// One record per column pair, in key-name then pair order.
core::DbResult<std::vector<core::ForeignKey>> get_foreign_keys(const MssqlPool& pool, std::string_view schema,
                                                               std::string_view table);

// The stored text of a view (or any module of that name); none when the server
// keeps it hidden or there is no such module.
core::DbResult<std::optional<std::string>> get_view_definition(const MssqlPool& pool, std::string_view schema,
                                                               std::string_view view);
// CREATE TABLE rebuilt from the sys views, or a view's stored text.
core::DbResult<std::string> get_table_ddl(const MssqlPool& pool, std::string_view schema, std::string_view table);

// A type with the length, precision or scale a declaration needs: nvarchar(50), decimal(10,2), varchar(MAX).
std::string mssql_format_type(std::string_view type_name, std::optional<std::int32_t> max_length,
                              std::optional<std::int32_t> precision, std::optional<std::int32_t> scale);

// A column type create_table may write as given: identifier words (bracketed
// or dotted names allowed) separated by single blanks, then optionally (n),
// (n,m) or (max); nothing that could end the type and start other SQL.
bool is_valid_column_type(std::string_view type);

// The first line of SELECT @@version in short form: "SQL Server 2019 (15.0.4322.2)",
// "SQL Server (12.0.2000.8)" without a year, the whole line without " - ".
std::string short_server_version(std::string_view version_text);

}  // namespace zevrindb::driver_mssql::schema
