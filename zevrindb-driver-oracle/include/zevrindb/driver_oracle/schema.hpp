#pragma once

// Catalogue reads and the browser's and editor's statements of thick mode,
// run as the work of the driver's blocking bridge on the one client session.
// Catalogue names are upper-cased here and sent as binds.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevrindb/core/entities/query.hpp"
#include "zevrindb/core/entities/schema.hpp"
#include "zevrindb/core/traits/driver.hpp"
#include "zevrindb/core/error.hpp"
#include "zevrindb/driver_oracle/oci/client.hpp"
#include "zevrindb/driver_oracle/sql_text.hpp"

namespace zevrindb::driver_oracle::schema {

// A catalogue failure: Query with the client's text as it shows it, never
// sanitised and never a lost connection.
core::ZevrinDbError query_err(const oci::OracleError& error);

// Column 0 of the single row `sql` answers with `binds`; a missing row is an
// error, a NULL none.
oci::ClientResult<std::optional<std::string>> single_text(oci::Connection& conn, std::string_view sql,
                                                          const std::vector<std::string>& binds);

// The CREATE VIEW text of a view, none when it has no stored text or the read
// fails in any way.
std::optional<std::string> get_view_definition(oci::Connection& conn, std::string_view schema, std::string_view view);

// One unreadable row fails each of these whole.
core::DbResult<std::vector<std::string>> list_schemas(oci::Connection& conn);
core::DbResult<std::vector<core::Table>> list_tables(oci::Connection& conn, std::string_view schema);
core::DbResult<std::vector<core::Column>> get_columns(oci::Connection& conn, std::string_view schema,
                                                      std::string_view table);
core::DbResult<std::vector<core::Index>> get_indexes(oci::Connection& conn, std::string_view schema,
                                                     std::string_view table);
core::DbResult<std::vector<core::Constraint>> get_constraints(oci::Connection& conn, std::string_view schema,
                                                              std::string_view table);
core::DbResult<std::vector<core::ForeignKey>> get_foreign_keys(oci::Connection& conn, std::string_view schema,
                                                               std::string_view table);

// The class of each catalogue column of the table, read only when there are
// filters to write; a failed read gives an empty map.
ClassMap column_class_map_sync(oci::Connection& conn, std::string_view schema, std::string_view table,
                               std::span<const core::Filter> filters);

// The data browser's page and count, and the editor's statements. Their
// failures are the driver's query_err (a lost session is Connection).
core::DbResult<core::QueryResult> get_rows(oci::Connection& conn, std::string_view schema, std::string_view table,
                                           const core::RowQueryOptions& options);
core::DbResult<std::uint64_t> count_rows(oci::Connection& conn, std::string_view schema, std::string_view table,
                                         std::span<const core::Filter> filters);
// Runs an edit and commits it; `must_match` refuses a count of 0 (after the
// commit, which then holds nothing).
core::DbResult<void> run_edit(oci::Connection& conn, std::string_view sql, bool must_match);
// Runs a statement without a commit (DDL commits by itself; session settings need none).
core::DbResult<void> run_plain(oci::Connection& conn, std::string_view sql);

}  // namespace zevrindb::driver_oracle::schema
