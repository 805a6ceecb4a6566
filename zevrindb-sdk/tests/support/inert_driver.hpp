#pragma once

// A driver with nothing behind it: it connects and closes, its catalogue is
// empty, a page of rows has none, and row and table writes succeed without
// changing anything. Test drivers derive from it and script only what their
// cases look at: the kind, the statements and the default schema.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevrindb/core/traits/driver.hpp"

namespace zevrindb::sdk::testing {

class InertDriver : public core::DatabaseDriver {
 public:
  core::DbResult<void> test_connection() const override { return {}; }
  core::DbResult<void> disconnect() const override { return {}; }
  core::DbResult<std::vector<std::string>> list_schemas() const override { return std::vector<std::string>{}; }
  core::DbResult<std::vector<core::Table>> list_tables(std::string_view) const override {
    return std::vector<core::Table>{};
  }
  core::DbResult<std::vector<core::Column>> get_columns(std::string_view, std::string_view) const override {
    return std::vector<core::Column>{};
  }
  core::DbResult<std::vector<core::Constraint>> get_constraints(std::string_view, std::string_view) const override {
    return std::vector<core::Constraint>{};
  }
  core::DbResult<std::vector<core::ForeignKey>> get_foreign_keys(std::string_view, std::string_view) const override {
    return std::vector<core::ForeignKey>{};
  }
  core::DbResult<std::vector<core::Index>> get_indexes(std::string_view, std::string_view) const override {
    return std::vector<core::Index>{};
  }
  core::DbResult<core::QueryResult> get_rows(std::string_view, std::string_view,
                                             const core::RowQueryOptions&) const override {
    return core::QueryResult{};
  }
  core::DbResult<std::uint64_t> count_rows(std::string_view, std::string_view,
                                           std::span<const core::Filter>) const override {
    return 0;
  }
  core::DbResult<void> insert_row(std::string_view, std::string_view, const core::json::JsonObject&) const override {
    return {};
  }
  core::DbResult<void> update_row(std::string_view, std::string_view, const core::PrimaryKey&,
                                  const core::json::JsonObject&) const override {
    return {};
  }
  core::DbResult<void> delete_row(std::string_view, std::string_view, const core::PrimaryKey&) const override {
    return {};
  }
  core::DbResult<void> create_table(std::string_view, std::string_view,
                                    std::span<const core::ColumnDefinition>) const override {
    return {};
  }
  core::DatabaseMetadata database_metadata() const override { return {}; }
  std::string quote_identifier(std::string_view identifier) const override { return std::string(identifier); }
};

}  // namespace zevrindb::sdk::testing
