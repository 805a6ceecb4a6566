// The structure of one table: columns, indexes, constraints and foreign
// keys; thick reads here, the readings both modes share beside them.

#include "catalogue.hpp"
#include "thick_reads.hpp"
#include "zevrindb/core/sql_lex_white_space.hpp"
#include "zevrindb/core/unicode.hpp"
#include "zevrindb/driver_oracle/schema.hpp"
#include "zevrindb/driver_oracle/types.hpp"

namespace zevrindb::driver_oracle {

namespace catalogue {

std::vector<std::string> split_column_list(std::string_view joined) {
  std::vector<std::string> names;
  while (true) {
    const std::size_t comma = joined.find(',');
    names.emplace_back(core::trim_white_space(joined.substr(0, comma)));
    if (comma == std::string_view::npos) return names;
    joined.remove_prefix(comma + 1);
  }
}

core::ConstraintType constraint_type_of(std::string_view letter) {
  if (letter == "P") return core::ConstraintType::PrimaryKey;
  if (letter == "U") return core::ConstraintType::Unique;
  if (letter == "R") return core::ConstraintType::ForeignKey;
  return core::ConstraintType::Check;
}

}  // namespace catalogue

namespace schema {

namespace {

// The statement's binds: the upper-cased schema and table.
std::vector<std::string> names(std::string_view schema, std::string_view table) {
  return {core::unicode_upper(schema), core::unicode_upper(table)};
}

}  // namespace

core::DbResult<std::vector<core::Column>> get_columns(oci::Connection& conn, std::string_view schema,
                                                      std::string_view table) {
  return read_rows<core::Column>(conn, catalogue::kThickColumns, names(schema, table),
                                 [](oci::Rows& row) -> oci::ClientResult<core::Column> {
                                   core::Column column;
                                   auto name = required_text(row, 0);
                                   if (!name) return std::unexpected(name.error());
                                   auto type = required_text(row, 1);
                                   if (!type) return std::unexpected(type.error());
                                   auto nullable = required_text(row, 2);
                                   if (!nullable) return std::unexpected(nullable.error());
                                   column.name = std::move(*name);
                                   column.data_type = std::move(*type);
                                   column.nullable = *nullable == "Y";
                                   column.default_value = optional_text(row, 3);
                                   auto key = row.column_int64(4);
                                   column.is_primary_key = key && *key == 1;
                                   return column;
                                 });
}

core::DbResult<std::vector<core::Index>> get_indexes(oci::Connection& conn, std::string_view schema,
                                                     std::string_view table) {
  return read_rows<core::Index>(conn, catalogue::kIndexes, names(schema, table),
                                [](oci::Rows& row) -> oci::ClientResult<core::Index> {
                                  core::Index index;
                                  auto name = required_text(row, 0);
                                  if (!name) return std::unexpected(name.error());
                                  auto uniqueness = required_text(row, 1);
                                  if (!uniqueness) return std::unexpected(uniqueness.error());
                                  auto columns = required_text(row, 2);
                                  if (!columns) return std::unexpected(columns.error());
                                  index.name = std::move(*name);
                                  index.is_unique = *uniqueness == "UNIQUE";
                                  index.columns = catalogue::split_column_list(*columns);
                                  return index;
                                });
}

core::DbResult<std::vector<core::Constraint>> get_constraints(oci::Connection& conn, std::string_view schema,
                                                              std::string_view table) {
  return read_rows<core::Constraint>(conn, catalogue::kConstraints, names(schema, table),
                                     [](oci::Rows& row) -> oci::ClientResult<core::Constraint> {
                                       core::Constraint constraint;
                                       auto name = required_text(row, 0);
                                       if (!name) return std::unexpected(name.error());
                                       auto letter = required_text(row, 1);
                                       if (!letter) return std::unexpected(letter.error());
                                       auto columns = required_text(row, 2);
                                       if (!columns) return std::unexpected(columns.error());
                                       constraint.name = std::move(*name);
                                       constraint.constraint_type = catalogue::constraint_type_of(*letter);
                                       constraint.columns = catalogue::split_column_list(*columns);
                                       return constraint;
                                     });
}

core::DbResult<std::vector<core::ForeignKey>> get_foreign_keys(oci::Connection& conn, std::string_view schema,
                                                               std::string_view table) {
  return read_rows<core::ForeignKey>(
      conn, catalogue::kForeignKeys, names(schema, table), [](oci::Rows& row) -> oci::ClientResult<core::ForeignKey> {
        core::ForeignKey key;
        const std::optional<std::string> rule = optional_text(row, 5);
        std::string* fields[] = {&key.name, &key.column, &key.referenced_table, &key.referenced_column};
        for (std::uint32_t i = 0; i < 4; ++i) {
          auto text = required_text(row, i);
          if (!text) return std::unexpected(text.error());
          *fields[i] = std::move(*text);
        }
        key.referenced_schema = optional_text(row, 4);
        if (rule) key.on_delete = core::parse_referential_action(*rule);
        return key;
      });
}

ClassMap column_class_map_sync(oci::Connection& conn, std::string_view schema, std::string_view table,
                               std::span<const core::Filter> filters) {
  if (filters.empty()) return {};
  auto columns = get_columns(conn, schema, table);
  if (!columns) return {};
  return column_classes(*columns);
}

}  // namespace schema
}  // namespace zevrindb::driver_oracle
