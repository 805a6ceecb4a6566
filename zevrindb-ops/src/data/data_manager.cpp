#include "zevrindb/ops/data/data_manager.hpp"

#include <cstdlib>
#include <string_view>
#include <utility>
#include <variant>

#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/core/json/writer.hpp"

namespace zevrindb::ops::data {
namespace {

using core::CellValue;
using core::ZevrinDbError;
using core::json::JsonValue;

bool has_no_column(const core::PrimaryKey& key) {
  const auto* pairs = std::get_if<core::PrimaryKey::Composite>(&key.value);
  return pairs != nullptr && pairs->empty();
}

ZevrinDbError empty_key_refusal() { return ZevrinDbError::bad_request("Primary key must have at least one column."); }

CellValue cell_of(const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::Null:
      return CellValue::null();
    case JsonValue::Kind::Bool:
      return CellValue::boolean(value.as_bool());
    case JsonValue::Kind::Number: {
      if (const auto whole = value.to_int64()) return CellValue::integer(*whole);
      if (const auto real = value.to_double()) return CellValue::floating(*real);
      // Beyond the range of a double ("1e400"): the nearest value, an infinity.
      const std::string text(value.number_text());
      return CellValue::floating(std::strtod(text.c_str(), nullptr));
    }
    case JsonValue::Kind::String:
      return CellValue::text(value.as_string());
    case JsonValue::Kind::Array:
    case JsonValue::Kind::Object:
      return CellValue::text(core::json::to_compact(value));
  }
  return CellValue::null();
}

}  // namespace

DataManager::DataManager(std::shared_ptr<const core::DatabaseDriver> driver, bool read_only)
    : driver_(std::move(driver)), read_only_(read_only) {}

DataManager::Result<core::QueryResult> DataManager::get_rows(std::string schema, std::string table,
                                                             core::RowQueryOptions options) const {
  if (options.page_size > kMaxPageSize) options.page_size = kMaxPageSize;
  if (options.page == 0) options.page = 1;

  auto page_call = [driver = driver_, schema, table, options] { return driver->get_rows(schema, table, options); };
  core::DbResult<core::QueryResult> page = co_await core::run_blocking(std::move(page_call));
  if (!page) co_return page;
  if (page->total_rows || options.skip_count) co_return page;

  // Not in one transaction with the page: the count may differ from it when
  // the table changes in between.
  auto count_call = [driver = driver_, schema = std::move(schema), table = std::move(table),
                     filters = std::move(options.filters)] { return driver->count_rows(schema, table, filters); };
  core::DbResult<std::uint64_t> counted = co_await core::run_blocking(std::move(count_call));
  if (counted) page->total_rows = *counted;
  co_return page;
}

DataManager::Result<void> DataManager::insert_row(std::string schema, std::string table,
                                                  core::json::JsonObject row) const {
  if (read_only_) co_return std::unexpected(core::errors::ReadOnlyMode{"INSERT"});
  auto call = [driver = driver_, schema = std::move(schema), table = std::move(table), row = std::move(row)] {
    return driver->insert_row(schema, table, row);
  };
  co_return co_await core::run_blocking(std::move(call));
}

DataManager::Result<void> DataManager::update_row(std::string schema, std::string table, core::PrimaryKey key,
                                                  core::json::JsonObject changes) const {
  if (read_only_) co_return std::unexpected(core::errors::ReadOnlyMode{"UPDATE"});
  if (has_no_column(key)) co_return std::unexpected(empty_key_refusal());
  auto call = [driver = driver_, schema = std::move(schema), table = std::move(table), key = std::move(key),
               changes = std::move(changes)] { return driver->update_row(schema, table, key, changes); };
  co_return co_await core::run_blocking(std::move(call));
}

DataManager::Result<void> DataManager::delete_row(std::string schema, std::string table, core::PrimaryKey key) const {
  if (read_only_) co_return std::unexpected(core::errors::ReadOnlyMode{"DELETE"});
  if (has_no_column(key)) co_return std::unexpected(empty_key_refusal());
  auto call = [driver = driver_, schema = std::move(schema), table = std::move(table), key = std::move(key)] {
    return driver->delete_row(schema, table, key);
  };
  co_return co_await core::run_blocking(std::move(call));
}

core::PrimaryKey json_to_primary_key(const core::json::JsonObject& key) {
  core::PrimaryKey::Composite pairs;
  pairs.reserve(key.size());
  for (const auto& [column, value] : key) pairs.emplace_back(column, cell_of(value));
  return core::PrimaryKey{std::move(pairs)};
}

}  // namespace zevrindb::ops::data
