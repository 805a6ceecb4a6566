#include <fmt/format.h>

#include "zevrindb/driver_mongodb/driver.hpp"

namespace zevrindb::driver_mongodb {

using core::DbResult;
using core::ZevrinDbError;

namespace {

template <typename T>
DbResult<T> not_yet(std::string_view operation) {
  return std::unexpected(ZevrinDbError::not_supported(fmt::format("{} on MongoDb", operation)));
}

}  // namespace

DbResult<std::vector<std::string>> MongoDbDriver::list_schemas() const {
  return not_yet<std::vector<std::string>>("list_schemas");
}

DbResult<std::vector<core::Table>> MongoDbDriver::list_tables(std::string_view) const {
  return not_yet<std::vector<core::Table>>("list_tables");
}

DbResult<std::vector<core::Column>> MongoDbDriver::get_columns(std::string_view, std::string_view) const {
  return not_yet<std::vector<core::Column>>("get_columns");
}

DbResult<std::vector<core::Constraint>> MongoDbDriver::get_constraints(std::string_view, std::string_view) const {
  return std::vector<core::Constraint>{};
}

DbResult<std::vector<core::ForeignKey>> MongoDbDriver::get_foreign_keys(std::string_view, std::string_view) const {
  return std::vector<core::ForeignKey>{};
}

DbResult<std::vector<core::Index>> MongoDbDriver::get_indexes(std::string_view, std::string_view) const {
  return not_yet<std::vector<core::Index>>("get_indexes");
}

DbResult<core::QueryResult> MongoDbDriver::get_rows(std::string_view, std::string_view,
                                                    const core::RowQueryOptions&) const {
  return not_yet<core::QueryResult>("get_rows");
}

DbResult<std::uint64_t> MongoDbDriver::count_rows(std::string_view, std::string_view,
                                                  std::span<const core::Filter>) const {
  return not_yet<std::uint64_t>("count_rows");
}

DbResult<void> MongoDbDriver::insert_row(std::string_view, std::string_view, const core::json::JsonObject&) const {
  return not_yet<void>("insert_row");
}

DbResult<void> MongoDbDriver::update_row(std::string_view, std::string_view, const core::PrimaryKey&,
                                         const core::json::JsonObject&) const {
  return not_yet<void>("update_row");
}

DbResult<void> MongoDbDriver::delete_row(std::string_view, std::string_view, const core::PrimaryKey&) const {
  return not_yet<void>("delete_row");
}

DbResult<void> MongoDbDriver::create_table(std::string_view, std::string_view,
                                           std::span<const core::ColumnDefinition>) const {
  return not_yet<void>("create_table");
}

DbResult<void> MongoDbDriver::set_schema(std::string_view) const { return not_yet<void>("set_schema"); }

}  // namespace zevrindb::driver_mongodb
