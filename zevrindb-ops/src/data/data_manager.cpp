#include "zevrindb/ops/data/data_manager.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>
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

constexpr std::string_view kNoRowMatched = "No row matched the given primary key; it may have been changed or deleted.";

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

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::ranges::sort(names);
  return names;
}

// How far the database itself vouches for a key: a whole primary or unique
// key names at most one row; all the columns of a table without one may
// name several equal rows.
enum class KeyReach : std::uint8_t { AtMostOneRow, EqualRows };

struct TableKeys {
  std::vector<std::string> columns;
  std::vector<std::string> primary_key;
  std::vector<std::vector<std::string>> unique_keys;
};

TableKeys keys_of(const core::RowIdentity& identity) {
  TableKeys keys;
  for (const core::Column& column : identity.columns) {
    keys.columns.push_back(column.name);
    if (column.is_primary_key) keys.primary_key.push_back(column.name);
  }
  keys.unique_keys = identity.unique_keys;
  return keys;
}

// What a key of the table must name, for the refusal.
std::string key_needed(const TableKeys& keys) {
  std::string needed;
  if (!keys.primary_key.empty()) needed = fmt::format("its primary key ({})", joined(keys.primary_key));
  for (const auto& unique : keys.unique_keys) {
    needed += fmt::format("{}a unique key ({})", needed.empty() ? "" : " or ", joined(unique));
  }
  if (keys.primary_key.empty()) {
    needed += fmt::format("{}all its columns ({})", needed.empty() ? "" : " or ", joined(keys.columns));
  }
  return needed;
}

// The key must be a whole key of the table, or, without a primary key, every
// column (the data browser's form for such tables): anything else could
// reach rows the user did not aim at.
core::DbResult<KeyReach> check_key(std::string_view schema, std::string_view table, const TableKeys& keys,
                                   const core::PrimaryKey& key) {
  std::vector<std::string> named;
  if (const auto* pairs = std::get_if<core::PrimaryKey::Composite>(&key.value)) {
    for (const auto& pair : *pairs) named.push_back(pair.first);
  }
  std::vector<std::string> unknown;
  for (const std::string& name : named) {
    if (std::ranges::find(keys.columns, name) == keys.columns.end()) unknown.push_back(name);
  }
  if (!unknown.empty()) {
    return std::unexpected(ZevrinDbError::bad_request(
        fmt::format("The key names {} that {}.{} does not have; to name one row, give {}.",
                    unknown.size() == 1 ? "a column" : "columns", schema, table, key_needed(keys)) +
        fmt::format(" Unknown: {}.", joined(unknown))));
  }
  const std::vector<std::string> given = sorted(named);
  const auto is = [&](const std::vector<std::string>& whole) { return !whole.empty() && sorted(whole) == given; };
  const auto covers = [&](const std::vector<std::string>& whole) {
    return !whole.empty() &&
           std::ranges::all_of(whole, [&](const std::string& c) { return std::ranges::find(given, c) != given.end(); });
  };
  if (is(keys.primary_key) || std::ranges::any_of(keys.unique_keys, is)) return KeyReach::AtMostOneRow;
  if (keys.primary_key.empty() && is(keys.columns)) {
    return std::ranges::any_of(keys.unique_keys, covers) ? KeyReach::AtMostOneRow : KeyReach::EqualRows;
  }
  return std::unexpected(ZevrinDbError::bad_request(fmt::format("The key ({}) does not name one row of {}.{}: give {}.",
                                                                joined(named), schema, table, key_needed(keys))));
}

// The row edit itself: the update when `changes` is given, else the delete.
struct RowEdit {
  std::string schema;
  std::string table;
  core::PrimaryKey key;
  std::optional<core::json::JsonObject> changes;
};

ZevrinDbError not_one_row(const RowEdit& edit, std::uint64_t touched) {
  if (touched == 0) return ZevrinDbError::query(std::string(kNoRowMatched));
  return ZevrinDbError::query(
      fmt::format("The key matches {} rows of {}.{}, not one: the {} would have {} {} rows, so "
                  "it was rolled back and nothing changed.",
                  touched, edit.schema, edit.table, edit.changes ? "update" : "delete",
                  edit.changes ? "changed" : "deleted", touched));
}

// Checks the key against the table's own keys, then runs the edit where the
// rows it touches are counted and kept only when they are one. A driver or
// table that cannot count and give back is left the edits whose key the
// database vouches for.
core::DbResult<void> edit_one_row(const core::DatabaseDriver& driver, const RowEdit& edit) {
  // Documents and items keep the driver's own key (an _id, a partition key).
  if (driver.db_paradigm() != core::DbParadigm::Relational) {
    return edit.changes ? driver.update_row(edit.schema, edit.table, edit.key, *edit.changes)
                        : driver.delete_row(edit.schema, edit.table, edit.key);
  }
  auto identity = driver.row_identity(edit.schema, edit.table);
  if (!identity) return std::unexpected(std::move(identity.error()));
  if (identity->columns.empty()) return std::unexpected(core::table_not_found(edit.schema, edit.table));
  auto reach = check_key(edit.schema, edit.table, keys_of(*identity), edit.key);
  if (!reach) return std::unexpected(std::move(reach.error()));

  auto touched = edit.changes ? driver.update_one_row(edit.schema, edit.table, edit.key, *edit.changes)
                              : driver.delete_one_row(edit.schema, edit.table, edit.key);
  if (touched) {
    if (*touched == 1) return {};
    return std::unexpected(not_one_row(edit, *touched));
  }
  const auto* unsupported = touched.error().get_if<core::errors::NotSupported>();
  if (unsupported == nullptr) return std::unexpected(std::move(touched.error()));
  if (*reach == KeyReach::EqualRows) {
    return std::unexpected(ZevrinDbError::not_supported(
        fmt::format("editing a row of {}.{} by all its columns, as the table has no primary or unique key: equal rows "
                    "would all change, and here the rows an edit touches cannot be counted and rolled back ({})",
                    edit.schema, edit.table, unsupported->feature)));
  }
  return edit.changes ? driver.update_row(edit.schema, edit.table, edit.key, *edit.changes)
                      : driver.delete_row(edit.schema, edit.table, edit.key);
}

}  // namespace

DataManager::DataManager(std::shared_ptr<const core::DatabaseDriver> driver, bool read_only,
                         std::shared_ptr<schema::CatalogueCache> catalogue)
    : driver_(std::move(driver)), read_only_(read_only), catalogue_(std::move(catalogue)) {}

namespace {

using Facts = std::shared_ptr<const core::TableFacts>;

// The table's facts read now and kept unless the cache was emptied meanwhile;
// none where the driver plans each page itself. A table the database lacks
// is never kept: it may be made next.
core::DbResult<Facts> read_facts(const core::DatabaseDriver& driver, schema::CatalogueCache& catalogue,
                                 const std::string& schema, const std::string& table) {
  schema::CatalogueCache::Load load = catalogue.begin_load();
  auto read = driver.table_facts(schema, table);
  if (!read) {
    if (read.error().is<core::errors::NotSupported>()) return Facts();
    return std::unexpected(std::move(read.error()));
  }
  auto facts = std::make_shared<const core::TableFacts>(std::move(*read));
  if (!facts->columns.empty()) load.keep(schema, table, facts);
  return facts;
}

// The page and, unless skipped, its count, from the kept facts where there
// are any. A page from kept facts that fails is planned once more from facts
// read again, when those differ.
core::DbResult<core::QueryResult> page_with_facts(const core::DatabaseDriver& driver,
                                                  const std::shared_ptr<schema::CatalogueCache>& catalogue,
                                                  const std::string& schema, const std::string& table,
                                                  const core::RowQueryOptions& options) {
  if (!catalogue) return driver.get_rows(schema, table, options);
  Facts facts = catalogue->find(schema, table);
  const bool kept = facts != nullptr;
  if (!kept) {
    auto read = read_facts(driver, *catalogue, schema, table);
    if (!read) return std::unexpected(std::move(read.error()));
    if (!*read) return driver.get_rows(schema, table, options);
    facts = std::move(*read);
  }
  auto page = driver.get_rows_with(schema, table, options, *facts);
  if (page || !kept) return page;
  catalogue->forget(schema, table);
  auto fresh = read_facts(driver, *catalogue, schema, table);
  if (!fresh || !*fresh || **fresh == *facts) return page;
  return driver.get_rows_with(schema, table, options, **fresh);
}

core::DbResult<std::uint64_t> count_with_facts(const core::DatabaseDriver& driver,
                                               const std::shared_ptr<schema::CatalogueCache>& catalogue,
                                               const std::string& schema, const std::string& table,
                                               std::span<const core::Filter> filters) {
  const Facts facts = catalogue ? catalogue->find(schema, table) : nullptr;
  if (!facts) return driver.count_rows(schema, table, filters);
  return driver.count_rows_with(schema, table, filters, *facts);
}

}  // namespace

DataManager::Result<core::QueryResult> DataManager::get_rows(std::string schema, std::string table,
                                                             core::RowQueryOptions options) const {
  if (options.page_size > kMaxPageSize) options.page_size = kMaxPageSize;
  if (options.page == 0) options.page = 1;

  auto page_call = [driver = driver_, catalogue = catalogue_, schema, table, options] {
    return page_with_facts(*driver, catalogue, schema, table, options);
  };
  core::DbResult<core::QueryResult> page = co_await core::run_blocking(std::move(page_call));
  if (!page) co_return page;
  if (page->total_rows || options.skip_count) co_return page;

  // Not in one transaction with the page: the count may differ from it when
  // the table changes in between.
  auto count_call = [driver = driver_, catalogue = catalogue_, schema = std::move(schema), table = std::move(table),
                     filters = std::move(options.filters)] {
    return count_with_facts(*driver, catalogue, schema, table, filters);
  };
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
  auto call = [driver = driver_, edit = RowEdit{std::move(schema), std::move(table), std::move(key),
                                                std::move(changes)}] { return edit_one_row(*driver, edit); };
  co_return co_await core::run_blocking(std::move(call));
}

DataManager::Result<void> DataManager::delete_row(std::string schema, std::string table, core::PrimaryKey key) const {
  if (read_only_) co_return std::unexpected(core::errors::ReadOnlyMode{"DELETE"});
  if (has_no_column(key)) co_return std::unexpected(empty_key_refusal());
  auto call = [driver = driver_, edit = RowEdit{std::move(schema), std::move(table), std::move(key), std::nullopt}] {
    return edit_one_row(*driver, edit);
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
