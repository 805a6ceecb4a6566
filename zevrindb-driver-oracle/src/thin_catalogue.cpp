// Thin catalogue: rows that lack a required text are skipped, never
// reported; names are upper-cased and sent as binds.

#include <algorithm>
#include <unordered_set>

#include "catalogue.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/core/unicode.hpp"
#include "zevrindb/driver_oracle/thin.hpp"
#include "zevrindb/driver_oracle/types.hpp"

namespace zevrindb::driver_oracle {

namespace {

namespace logging = core::logging;
using core::DbResult;

constexpr std::string_view kCatalogueLogTarget = "zevrindb_driver_oracle::thin";
constexpr auto kCacheLifetime = std::chrono::seconds(300);

// Null when the row is too short or the value is not held as a string, so callers need one test
// for both. The pointer leads into the row and is valid only as long as the row is.
const std::string* text_at(const tidewire::Row& row, std::size_t index) {
  return index < row.values.size() ? row.values[index].get_if<std::string>() : nullptr;
}

// Copies the text, so unlike the pointer from text_at the result may outlive the row.
std::optional<std::string> optional_text_at(const tidewire::Row& row, std::size_t index) {
  const std::string* text = text_at(row, index);
  return text != nullptr ? std::optional<std::string>(*text) : std::nullopt;
}

// The order is schema, then table, and the queries that use these binds depend on it. The DDL
// query of this driver binds the name first and cannot use this helper.
std::vector<tidewire::Value> name_binds(std::string_view schema, std::string_view table) {
  return {tidewire::Value::string(core::unicode_upper(schema)), tidewire::Value::string(core::unicode_upper(table))};
}

// Reads by position: name, kind, row estimate, size in bytes. The last two may be absent from the
// row, and the fields then keep their initial state.
std::vector<core::Table> parse_table_rows(const std::vector<tidewire::Row>& rows) {
  std::vector<core::Table> tables;
  for (const tidewire::Row& row : rows) {
    const std::string* name = text_at(row, 0);
    if (name == nullptr) continue;
    core::Table table;
    table.name = *name;
    const std::string* kind = text_at(row, 1);
    // Only the exact text "VIEW" makes a view; a missing or different kind counts as a table.
    table.table_type = kind != nullptr && *kind == "VIEW" ? core::TableType::View : core::TableType::Table;
    if (row.values.size() > 2) table.row_count_estimate = num_at_cell(row.values[2]);
    if (row.values.size() > 3) table.size_bytes = num_at_cell(row.values[3]);
    tables.push_back(std::move(table));
  }
  return tables;
}

}  // namespace

DbResult<std::vector<std::string>> OracleThinDriver::list_schemas() const {
  auto result = run_query(catalogue::kSchemas);
  if (!result) return std::unexpected(std::move(result.error()));
  std::vector<std::string> names;
  for (const tidewire::Row& row : result->rows) {
    if (const std::string* name = text_at(row, 0)) names.push_back(*name);
  }
  return names;
}

// The two paths differ in how they fail: for the session's own schema a failed query is returned
// as an error, for another schema it is logged and gives an empty list.
DbResult<std::vector<core::Table>> OracleThinDriver::list_tables(std::string_view schema) const {
  const std::string owner = core::unicode_upper(schema);
  // Both sides are upper-cased, so "hr" and "HR" name the same schema. The upper-cased form is
  // also the cache key, which keeps one entry for both spellings.
  const bool own = owner == core::unicode_upper(current_schema_);
  logging::debug(kCatalogueLogTarget,
                 own ? "oracle list_tables: own-schema path" : "oracle list_tables: cross-schema path",
                 {logging::field("schema", owner), logging::field("default", current_schema_)});
  if (!own) return list_tables_cross_schema(owner);
  auto result = run_query(catalogue::kThinTables, {tidewire::Value::string(owner), tidewire::Value::string(owner)});
  if (!result) return std::unexpected(std::move(result.error()));
  return parse_table_rows(result->rows);
}

// Answers from table_cache_ while the entry is fresh, otherwise asks the server and stores the
// answer.
std::vector<core::Table> OracleThinDriver::list_tables_cross_schema(const std::string& schema) const {
  {
    // The block ends this lock before the query runs, so a slow server does not keep other callers
    // from the cache. Two callers that miss together both run the query, and the later one
    // overwrites the entry.
    std::lock_guard lock(table_cache_mutex_);
    if (auto found = table_cache_.find(schema); found != table_cache_.end()) {
      // Age is cut to whole seconds: 299.9 becomes 299 and is a hit, while 300 is a miss. clock_
      // must be the same clock that stamped the entry.
      const auto age = std::chrono::duration_cast<std::chrono::seconds>(clock_() - found->second.second);
      if (age < kCacheLifetime) {
        logging::debug(kCatalogueLogTarget, "oracle list_tables: cross-schema cache hit",
                       {logging::field("schema", schema), logging::field("count", found->second.first.size())});
        return found->second.first;
      }
    }
  }
  logging::debug(kCatalogueLogTarget, "oracle list_tables: cross-schema cache miss",
                 {logging::field("schema", schema)});
  auto result = run_query(catalogue::kGrantedObjects, {tidewire::Value::string(schema)});
  // A failure is not cached, so the next call asks again. A successful answer without rows is
  // cached like any other and stays empty until it expires.
  if (!result) {
    logging::warn(kCatalogueLogTarget, "oracle list_tables: cross-schema privilege check failed",
                  {logging::field("schema", schema), logging::field("error", result.error().message())});
    return {};
  }
  std::vector<core::Table> tables;
  for (const tidewire::Row& row : result->rows) {
    // Only the name is read on this path, so each object is listed as a table, without row
    // estimate or size.
    if (const std::string* name = text_at(row, 0)) tables.push_back(core::Table{*name, core::TableType::Table, {}, {}});
  }
  std::lock_guard lock(table_cache_mutex_);
  // Replaces an expired entry or adds a new one. The time is taken after the query, so the
  // lifetime starts when the answer is there.
  table_cache_[schema] = {tables, clock_()};
  return tables;
}

// An absent view and a view whose text is not held as a string both give none; only a failed query
// is an error.
DbResult<std::optional<std::string>> OracleThinDriver::get_view_definition(std::string_view schema,
                                                                           std::string_view view) const {
  const std::string owner = core::unicode_upper(schema);
  const std::string name = core::unicode_upper(view);
  auto result = run_query(kViewTextQuery, {tidewire::Value::string(owner), tidewire::Value::string(name)});
  if (!result) return std::unexpected(std::move(result.error()));
  if (result->rows.empty()) return std::nullopt;
  const std::string* text = text_at(result->rows.front(), 0);
  if (text == nullptr) return std::nullopt;
  return create_view_text(owner, name, *text);
}

// Joins two queries, one for the columns and one for the primary key's column names. If either
// fails the whole call fails, so columns never come back with key flags that were not looked up.
DbResult<std::vector<core::Column>> OracleThinDriver::get_columns(std::string_view schema,
                                                                  std::string_view table) const {
  auto columns = run_query(catalogue::kThinColumns, name_binds(schema, table));
  if (!columns) return std::unexpected(std::move(columns.error()));
  auto keys = run_query(catalogue::kThinKeyColumns, name_binds(schema, table));
  if (!keys) return std::unexpected(std::move(keys.error()));
  // A set, so that each column finds its key flag by one lookup however many columns the key has.
  std::unordered_set<std::string> key_names;
  for (const tidewire::Row& row : keys->rows) {
    if (const std::string* name = text_at(row, 0)) key_names.insert(*name);
  }
  std::vector<core::Column> out;
  for (const tidewire::Row& row : columns->rows) {
    const std::string* name = text_at(row, 0);
    if (name == nullptr) continue;
    core::Column column;
    column.name = *name;
    // A column without a readable type is kept under this placeholder; only a missing name drops
    // the row.
    column.data_type = optional_text_at(row, 1).value_or("UNKNOWN");
    const std::string* nullable = text_at(row, 2);
    // Anything but "Y", a missing value included, counts as not nullable.
    column.nullable = nullable != nullptr && *nullable == "Y";
    column.default_value = optional_text_at(row, 3);
    column.is_primary_key = key_names.contains(*name);
    out.push_back(std::move(column));
  }
  return out;
}

DbResult<std::vector<core::Index>> OracleThinDriver::get_indexes(std::string_view schema,
                                                                 std::string_view table) const {
  auto result = run_query(catalogue::kIndexes, name_binds(schema, table));
  if (!result) return std::unexpected(std::move(result.error()));
  std::vector<core::Index> out;
  for (const tidewire::Row& row : result->rows) {
    const std::string* name = text_at(row, 0);
    if (name == nullptr) continue;
    const std::string* uniqueness = text_at(row, 1);
    // A missing column list is split as an empty text, so the index is still reported. Without the
    // text "UNIQUE" it counts as not unique.
    out.push_back(core::Index{*name, catalogue::split_column_list(optional_text_at(row, 2).value_or("")),
                              uniqueness != nullptr && *uniqueness == "UNIQUE"});
  }
  return out;
}

DbResult<std::vector<core::Constraint>> OracleThinDriver::get_constraints(std::string_view schema,
                                                                          std::string_view table) const {
  auto result = run_query(catalogue::kConstraints, name_binds(schema, table));
  if (!result) return std::unexpected(std::move(result.error()));
  std::vector<core::Constraint> out;
  for (const tidewire::Row& row : result->rows) {
    const std::string* name = text_at(row, 0);
    if (name == nullptr) continue;
    // As with indexes, only the name is required: a missing type or column list is passed on as an
    // empty text.
    out.push_back(core::Constraint{*name, catalogue::constraint_type_of(optional_text_at(row, 1).value_or("")),
                                   catalogue::split_column_list(optional_text_at(row, 2).value_or(""))});
  }
  return out;
}

DbResult<std::vector<core::ForeignKey>> OracleThinDriver::get_foreign_keys(std::string_view schema,
                                                                           std::string_view table) const {
  auto result = run_query(catalogue::kForeignKeys, name_binds(schema, table));
  if (!result) return std::unexpected(std::move(result.error()));
  std::vector<core::ForeignKey> out;
  for (const tidewire::Row& row : result->rows) {
    const std::string* texts[] = {text_at(row, 0), text_at(row, 1), text_at(row, 2), text_at(row, 3)};
    // The first four texts are copied without a further check just below, so a row that lacks one
    // must be left out here. The fifth is optional.
    if (std::ranges::any_of(texts, [](const std::string* t) { return t == nullptr; })) continue;
    core::ForeignKey key{*texts[0],    *texts[1],   *texts[2], *texts[3], optional_text_at(row, 4),
                         std::nullopt, std::nullopt};
    // Without text in this column on_delete is not assigned, and the key is reported all the same.
    if (const std::string* rule = text_at(row, 5)) key.on_delete = core::parse_referential_action(*rule);
    out.push_back(std::move(key));
  }
  return out;
}

}  // namespace zevrindb::driver_oracle
