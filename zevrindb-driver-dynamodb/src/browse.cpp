/*
 * Implements the driver's browsing side: table lists, keys, indexes, counts and pages of rows.
 * Structure comes from the table description, fetched anew by each call and picked apart by small
 * readers that treat absent or mistyped members as empty. Rows come from a PartiQL SELECT read
 * from the beginning; the wanted page is cut out, its attribute names become the columns, and each
 * attribute is converted to a cell. Schema arguments are ignored, as there is a single fixed
 * schema. Row writes and table creation are refused with a message.
 */
#include <algorithm>
#include <chrono>
#include <set>

#include <fmt/format.h>

#include "execute.hpp"
#include "filters.hpp"
#include "listing.hpp"
#include "zevrindb/driver_dynamodb/convert.hpp"
#include "zevrindb/driver_dynamodb/driver.hpp"
#include "zevrindb/driver_dynamodb/paging.hpp"

namespace zevrindb::driver_dynamodb {

namespace json = core::json;
using core::DbResult;
using core::ZevrinDbError;

namespace {

// The most items one grid page reads, the pages before it included.
constexpr std::uint64_t kMaxBrowsedItems = 10'000;

// `definitions_by_name` maps attribute names to type codes, as get_columns builds it. A key with
// no definition is shown as String, while a definition with an unfamiliar code is shown as
// Unknown.
std::string key_type_name(const json::JsonObject& definitions_by_name, const std::string& attribute) {
  const json::JsonValue* type = definitions_by_name.find(attribute);
  if (type == nullptr || !type->is_string()) return "String";
  const std::string& code = type->as_string();
  if (code == "S") return "String";
  if (code == "N") return "Number";
  if (code == "B") return "Binary";
  return "Unknown";
}

// Null covers both an absent member and one of another type. The pointer goes into `object`, which
// must stay alive while the array is read.
const json::JsonArray* array_member(const json::JsonObject& object, std::string_view key) {
  const json::JsonValue* value = object.find(key);
  return value != nullptr && value->is_array() ? &value->as_array() : nullptr;
}

// An empty string stands for an absent member, a member that is no string, and an `object` that is
// no object at all, so array elements can be passed without a check.
std::string text_member(const json::JsonValue& object, std::string_view key) {
  if (!object.is_object()) return {};
  const json::JsonValue* value = object.as_object().find(key);
  return value != nullptr && value->is_string() ? value->as_string() : std::string();
}

// `range` stays unset for a table with a hash key alone. An unset name compares unequal to every
// string, which get_rows relies on when it marks key columns.
struct KeyNames {
  std::optional<std::string> hash;
  std::optional<std::string> range;
};

// The last HASH and the last RANGE element count; other key types are ignored.
KeyNames key_names(const json::JsonObject& table) {
  KeyNames keys;
  if (const auto* schema = array_member(table, "KeySchema")) {
    for (const json::JsonValue& element : *schema) {
      const std::string type = text_member(element, "KeyType");
      if (type == "HASH") keys.hash = text_member(element, "AttributeName");
      if (type == "RANGE") keys.range = text_member(element, "AttributeName");
    }
  }
  return keys;
}

ZevrinDbError describe_failed(std::string_view table, const aws::AwsError& error) {
  return ZevrinDbError::query(
      fmt::format("DynamoDB describe_table failed for '{}': {}", table, sdk_error_detail(error, "DescribeTable")));
}

// For callers that cannot go on without a description: an answer that holds no table becomes an
// error too. count_rows and get_rows call describe_table themselves because they treat that case
// more mildly.
DbResult<json::JsonObject> required_table(const DynamoClient& client, std::string_view table) {
  auto described = describe_table(client, table);
  if (!described) return std::unexpected(describe_failed(table, described.error()));
  if (!*described) {
    return std::unexpected(
        ZevrinDbError::query(fmt::format("DynamoDB describe_table returned no table for '{}'", table)));
  }
  return std::move(**described);
}

}  // namespace

// The service has no schemas; one fixed name gives callers that expect a schema level something to
// select.
DbResult<std::vector<std::string>> DynamoDbDriver::list_schemas() const { return std::vector<std::string>{"default"}; }

DbResult<std::vector<core::Table>> DynamoDbDriver::list_tables(std::string_view) const {
  auto names = list_table_names(*client_);
  if (!names) {
    return std::unexpected(ZevrinDbError::query(fmt::format("DynamoDB list_tables failed (region: {}): {}", region_,
                                                            sdk_error_detail(names.error(), "ListTables"))));
  }
  std::vector<core::Table> tables;
  tables.reserve(names->size());
  for (std::string& name : *names) tables.push_back(core::Table{std::move(name), core::TableType::Table, {}, {}});
  return tables;
}

// AttributeDefinitions gives types but also lists attributes used only by indexes, and KeySchema
// gives the key roles without types. The two are therefore joined by name, and just the table's
// own keys are returned, hash key first.
DbResult<std::vector<core::Column>> DynamoDbDriver::get_columns(std::string_view, std::string_view table) const {
  auto described = required_table(*client_, table);
  if (!described) return std::unexpected(std::move(described.error()));
  // Built before the keys are looked up, so the order of the definitions does not matter.
  json::JsonObject types;
  if (const auto* definitions = array_member(*described, "AttributeDefinitions")) {
    for (const json::JsonValue& definition : *definitions) {
      types.set(text_member(definition, "AttributeName"), json::JsonValue(text_member(definition, "AttributeType")));
    }
  }
  const KeyNames keys = key_names(*described);
  std::vector<core::Column> columns;
  if (keys.hash) columns.push_back(core::Column{*keys.hash, key_type_name(types, *keys.hash), false, {}, true});
  if (keys.range) columns.push_back(core::Column{*keys.range, key_type_name(types, *keys.range), true, {}, false});
  return columns;
}

DbResult<std::vector<core::Index>> DynamoDbDriver::get_indexes(std::string_view, std::string_view table) const {
  auto described = required_table(*client_, table);
  if (!described) return std::unexpected(std::move(described.error()));
  std::vector<core::Index> indexes;
  // Global indexes come before local ones in the result. A table without one kind has no such
  // member, which is skipped and is no error.
  for (const char* kind : {"GlobalSecondaryIndexes", "LocalSecondaryIndexes"}) {
    const auto* list = array_member(*described, kind);
    if (list == nullptr) continue;
    for (const json::JsonValue& index : *list) {
      core::Index out;
      out.name = text_member(index, "IndexName");
      if (out.name.empty()) out.name = "unnamed";
      if (index.is_object()) {
        if (const auto* schema = array_member(index.as_object(), "KeySchema")) {
          // Columns keep the order of the index's key schema; projected attributes are not
          // included.
          for (const json::JsonValue& element : *schema) out.columns.push_back(text_member(element, "AttributeName"));
        }
      }
      indexes.push_back(std::move(out));
    }
  }
  return indexes;
}

DbResult<std::vector<core::Constraint>> DynamoDbDriver::get_constraints(std::string_view, std::string_view) const {
  return std::vector<core::Constraint>{};
}

DbResult<std::vector<core::ForeignKey>> DynamoDbDriver::get_foreign_keys(std::string_view, std::string_view) const {
  return std::vector<core::ForeignKey>{};
}

DbResult<std::uint64_t> DynamoDbDriver::count_rows(std::string_view, std::string_view table,
                                                   std::span<const core::Filter> filters) const {
  // ItemCount counts the whole table: with filters it would be a wrong total.
  if (!filters.empty()) return std::unexpected(ZevrinDbError::not_supported("count_rows with filters on DynamoDb"));
  auto described = describe_table(*client_, table);
  if (!described) return std::unexpected(describe_failed(table, described.error()));
  // No table in the answer counts as 0 rows, unlike a failed request, which is an error. The
  // figure itself is one the service refreshes from time to time, so recent writes may not show in
  // it.
  if (!*described) return 0;
  const json::JsonValue* count = (*described)->find("ItemCount");
  if (count == nullptr) return 0;
  // A value that does not convert to an unsigned 64-bit number also gives 0.
  return count->to_uint64().value_or(0);
}

// Reads everything up to the end of the wanted page, drops the pages before it and lays the rest
// out as a grid. Page 3 with 100 items a page reads 300 items and passes over 200, so later pages
// cost more.
DbResult<core::QueryResult> DynamoDbDriver::get_rows(std::string_view, std::string_view table,
                                                     const core::RowQueryOptions& options) const {
  const auto start = std::chrono::steady_clock::now();
  // Page n is the n-th run of page_size items: the service has no offset, so
  // the pages before it are read and passed over, up to a bound.
  const std::uint64_t page_size = std::max<std::uint32_t>(options.page_size, 1);
  // Page 0 is read as page 1, just as a page size of 0 is read as 1. Both factors are 32-bit
  // values widened to 64 bits, so their product cannot overflow before it is checked against the
  // bound.
  const std::uint64_t page = std::max<std::uint32_t>(options.page, 1);
  const std::uint64_t through = page * page_size;
  if (through > kMaxBrowsedItems) {
    return std::unexpected(ZevrinDbError::not_supported(
        "DynamoDB get_rows beyond 10,000 items \u2014 use execute_with_max_rows with a PartiQL SELECT"));
  }
  // Done before any request, so a filter that cannot be expressed fails without network traffic.
  // The values travel apart from the text, as parameters.
  auto where = build_where(options.filters);
  if (!where) return std::unexpected(std::move(where.error()));
  const std::string statement = fmt::format("SELECT * FROM {}{}", quote_name(table), where->text);
  // The bound checked above makes the cast to 32 bits lossless. No byte cap is given. Items are
  // kept in their wire form because attr_to_cell needs the type tags later.
  auto pages = collect_partiql_pages(
      *client_, statement, static_cast<std::int32_t>(through), std::nullopt,
      [](const json::JsonObject& item) { return json::JsonValue(item); }, where->parameters);
  if (!pages) {
    return std::unexpected(ZevrinDbError::query(fmt::format("DynamoDB get_rows failed for '{}': {}", table,
                                                            sdk_error_detail(pages.error(), "ExecuteStatement"))));
  }
  // The number of items on earlier pages; `through` is at least `page_size`, so this does not go
  // below zero.
  const std::size_t skip = static_cast<std::size_t>(through - page_size);
  std::vector<json::JsonValue> items;
  // When the data ends before the wanted page, `items` stays empty and the result has neither
  // columns nor rows. The check also keeps the iterator below from moving past the end.
  if (pages->rows.size() > skip) {
    items.assign(std::make_move_iterator(pages->rows.begin() + static_cast<std::ptrdiff_t>(skip)),
                 std::make_move_iterator(pages->rows.end()));
  }

  // The union of the names found on this page. The set removes duplicates and sorts, so the column
  // order does not depend on which item came first.
  std::set<std::string> names;
  for (const json::JsonValue& item : items) {
    for (const auto& [name, value] : item.as_object()) names.insert(name);
  }
  KeyNames keys;
  // The description serves only to mark keys. If it fails, the rows are still returned, with no
  // column marked as a key.
  if (auto described = describe_table(*client_, table); described && *described) keys = key_names(**described);

  core::QueryResult result;
  for (const std::string& name : names) {
    const bool key = name == keys.hash || name == keys.range;
    // The type is "Mixed" because one attribute may hold different types in different items.
    result.columns.push_back(core::Column{name, "Mixed", !key, {}, keys.hash && name == *keys.hash});
  }
  for (const json::JsonValue& item : items) {
    core::Row row;
    row.reserve(names.size());
    // Walks the same set as the columns did, so cell i belongs to column i. An item without the
    // attribute gets a null cell, which looks the same as a stored NULL.
    for (const std::string& name : names) {
      const json::JsonValue* value = item.as_object().find(name);
      row.push_back(value != nullptr ? attr_to_cell(*value) : core::CellValue::null());
    }
    result.rows.push_back(std::move(row));
  }
  // A full page is taken as a sign that more may follow: with 50 items a page, 50 items set the
  // flag and 49 leave it clear.
  result.truncated = items.size() >= page_size;
  result.execution_time_ms = elapsed_ms(start);
  return result;
}

// The unused parameters stay unnamed; the message points to the statement route, where the caller
// writes the PartiQL.
DbResult<void> DynamoDbDriver::insert_row(std::string_view, std::string_view, const json::JsonObject&) const {
  return std::unexpected(ZevrinDbError::not_supported(
      "DynamoDB insert_row \u2014 use execute_with_max_rows with a PartiQL INSERT statement"));
}

DbResult<void> DynamoDbDriver::update_row(std::string_view, std::string_view, const core::PrimaryKey&,
                                          const json::JsonObject&) const {
  return std::unexpected(ZevrinDbError::not_supported(
      "DynamoDB update_row \u2014 use execute_with_max_rows with a PartiQL UPDATE statement"));
}

DbResult<void> DynamoDbDriver::delete_row(std::string_view, std::string_view, const core::PrimaryKey&) const {
  return std::unexpected(ZevrinDbError::not_supported(
      "DynamoDB delete_row \u2014 use execute_with_max_rows with a PartiQL DELETE statement"));
}

DbResult<void> DynamoDbDriver::create_table(std::string_view, std::string_view,
                                            std::span<const core::ColumnDefinition>) const {
  return std::unexpected(ZevrinDbError::not_supported(
      "DynamoDB create_table \u2014 use the AWS console or execute_with_max_rows with CreateTable API"));
}

core::DatabaseMetadata DynamoDbDriver::database_metadata() const {
  using core::TypeCategory;
  core::DatabaseMetadata metadata;
  metadata.database_type = "dynamodb";
  // The first text of each entry is the type tag of the wire form, the same ten tags that
  // attr_to_json tells apart.
  metadata.type_definitions = {
      {"S", "String", TypeCategory::Text, false, false},      {"N", "Number", TypeCategory::Numeric, false, true},
      {"B", "Binary", TypeCategory::Binary, false, false},    {"BOOL", "Boolean", TypeCategory::Boolean, false, false},
      {"NULL", "Null", TypeCategory::Other, false, false},    {"L", "List", TypeCategory::Json, false, false},
      {"M", "Map", TypeCategory::Json, false, false},         {"SS", "String Set", TypeCategory::Json, false, false},
      {"NS", "Number Set", TypeCategory::Json, false, false}, {"BS", "Binary Set", TypeCategory::Json, false, false},
  };
  metadata.operators = {"=", "!=", "<", ">", "<=", ">="};
  return metadata;
}

}  // namespace zevrindb::driver_dynamodb
