// Databases as schemas, collections as tables, sampled field names as
// columns, documents as rows; the database switch and the refused edits.

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "command.hpp"
#include "zevrindb/core/sql_lex_white_space.hpp"
#include "zevrindb/driver_mongodb/convert.hpp"
#include "zevrindb/driver_mongodb/driver.hpp"
#include "zevrindb/driver_mongodb/filters.hpp"

namespace zevrindb::driver_mongodb {

using core::DbResult;
using core::ZevrinDbError;

namespace {

constexpr std::int64_t kSchemaSample = 1000;
constexpr std::size_t kMaxDatabaseNameBytes = 63;

ZevrinDbError query_error(std::string text) { return ZevrinDbError::query(std::move(text)); }

struct StrvDeleter {
  void operator()(char** names) const noexcept { bson_strfreev(names); }
};

std::vector<std::string> names_of(char** names) {
  std::vector<std::string> out;
  for (char** name = names; name != nullptr && *name != nullptr; ++name) out.emplace_back(*name);
  return out;
}

// Owns one libmongoc object for the length of an operation.
template <typename T, void (*Destroy)(T*)>
class Handle {
 public:
  explicit Handle(T* object) : object_(object) {}
  ~Handle() { Destroy(object_); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  T* get() const noexcept { return object_; }

 private:
  T* object_;
};

using Database = Handle<mongoc_database_t, mongoc_database_destroy>;
using Collection = Handle<mongoc_collection_t, mongoc_collection_destroy>;
using Cursor = Handle<mongoc_cursor_t, mongoc_cursor_destroy>;

Collection open_collection(mongoc_client_t* client, const std::string& db, std::string_view name) {
  return Collection(mongoc_client_get_collection(client, db.c_str(), std::string(name).c_str()));
}

// Reads a whole cursor, handing each document to `take`. libmongoc runs the
// opening command at the first read, so a failure there is the command's
// (`opening`) and a later one the cursor's (`reading`); nothing read is kept.
template <typename Take, typename Opening, typename Reading>
DbResult<void> drain(mongoc_cursor_t* cursor, Take take, Opening opening, Reading reading) {
  const bson_t* doc = nullptr;
  bool first = true;
  while (mongoc_cursor_next(cursor, &doc)) {
    first = false;
    take(*doc);
  }
  bson_error_t error;
  if (mongoc_cursor_error(cursor, &error)) {
    return std::unexpected(query_error(first ? opening(error.message) : reading(error.message)));
  }
  return {};
}

void add_keys(const bson_t& doc, std::set<std::string>& names) {
  bson_iter_t iter;
  if (!bson_iter_init(&iter, &doc)) return;
  while (bson_iter_next(&iter)) names.emplace(bson_iter_key(&iter), bson_iter_key_len(&iter));
}

// Ascending byte order, "_id" first.
std::vector<core::Column> columns_of(const std::set<std::string>& names) {
  std::vector<core::Column> columns;
  if (names.contains("_id")) {
    columns.push_back({.name = "_id",
                       .data_type = "ObjectId",
                       .nullable = false,
                       .default_value = std::nullopt,
                       .is_primary_key = true});
  }
  for (const std::string& name : names) {
    if (name == "_id") continue;
    columns.push_back(
        {.name = name, .data_type = "Mixed", .nullable = true, .default_value = std::nullopt, .is_primary_key = false});
  }
  return columns;
}

core::Index index_of(const bson_t& spec) {
  core::Index index;
  bson_iter_t iter;
  index.name = bson_iter_init_find(&iter, &spec, "name") && BSON_ITER_HOLDS_UTF8(&iter) ? bson_iter_utf8(&iter, nullptr)
                                                                                        : "unnamed";
  bson_iter_t key;
  if (bson_iter_init_find(&iter, &spec, "key") && BSON_ITER_HOLDS_DOCUMENT(&iter) && bson_iter_recurse(&iter, &key)) {
    while (bson_iter_next(&key)) index.columns.emplace_back(bson_iter_key(&key), bson_iter_key_len(&key));
  }
  index.is_unique = bson_iter_init_find(&iter, &spec, "unique") && BSON_ITER_HOLDS_BOOL(&iter) && bson_iter_bool(&iter);
  return index;
}

DbResult<std::uint64_t> count_documents(mongoc_client_t* client, const std::string& db, std::string_view collection,
                                        const bson_t& filter) {
  const Collection coll = open_collection(client, db, collection);
  bson_error_t error;
  const std::int64_t count = mongoc_collection_count_documents(coll.get(), &filter, nullptr, nullptr, nullptr, &error);
  if (count < 0)
    return std::unexpected(query_error(fmt::format("count_documents failed for '{}': {}", collection, error.message)));
  return static_cast<std::uint64_t>(count);
}

}  // namespace

DbResult<std::vector<std::string>> MongoDbDriver::list_schemas() const {
  auto lease = pool_->pop();
  bson_error_t error;
  std::unique_ptr<char*, StrvDeleter> names(mongoc_client_get_database_names_with_opts(lease.get(), nullptr, &error));
  if (!names) return std::unexpected(query_error(fmt::format("Failed to list databases: {}", error.message)));
  return names_of(names.get());
}

DbResult<std::vector<core::Table>> MongoDbDriver::list_tables(std::string_view schema) const {
  const std::string db = resolve(schema);
  auto lease = pool_->pop();
  const Database database(mongoc_client_get_database(lease.get(), db.c_str()));
  bson_error_t error;
  std::unique_ptr<char*, StrvDeleter> names(
      mongoc_database_get_collection_names_with_opts(database.get(), nullptr, &error));
  if (!names) {
    return std::unexpected(query_error(fmt::format("Failed to list collections in '{}': {}", db, error.message)));
  }
  std::vector<core::Table> tables;
  for (std::string& name : names_of(names.get())) {
    core::Table& table = tables.emplace_back();
    table.name = std::move(name);
  }
  return tables;
}

DbResult<std::vector<core::Column>> MongoDbDriver::get_columns(std::string_view schema, std::string_view table) const {
  const std::string db = resolve(schema);
  auto lease = pool_->pop();
  const Collection coll = open_collection(lease.get(), db, table);
  bson_t filter = BSON_INITIALIZER;
  bson_t opts = BSON_INITIALIZER;
  bson_append_int64(&opts, "limit", -1, kSchemaSample);
  const Cursor cursor(mongoc_collection_find_with_opts(coll.get(), &filter, &opts, nullptr));
  bson_destroy(&filter);
  bson_destroy(&opts);
  std::set<std::string> names;
  auto drained = drain(
      cursor.get(), [&](const bson_t& doc) { add_keys(doc, names); },
      [&](std::string_view e) { return fmt::format("Schema inference failed for '{}': {}", table, e); },
      [](std::string_view e) { return fmt::format("Cursor error during schema inference: {}", e); });
  if (!drained) return std::unexpected(std::move(drained.error()));
  return columns_of(names);
}

DbResult<std::vector<core::Constraint>> MongoDbDriver::get_constraints(std::string_view, std::string_view) const {
  return std::vector<core::Constraint>{};
}

DbResult<std::vector<core::ForeignKey>> MongoDbDriver::get_foreign_keys(std::string_view, std::string_view) const {
  return std::vector<core::ForeignKey>{};
}

DbResult<std::vector<core::Index>> MongoDbDriver::get_indexes(std::string_view schema, std::string_view table) const {
  const std::string db = resolve(schema);
  auto lease = pool_->pop();
  const Collection coll = open_collection(lease.get(), db, table);
  const Cursor cursor(mongoc_collection_find_indexes_with_opts(coll.get(), nullptr));
  std::vector<core::Index> indexes;
  auto drained = drain(
      cursor.get(), [&](const bson_t& spec) { indexes.push_back(index_of(spec)); },
      [&](std::string_view e) { return fmt::format("Failed to list indexes for '{}': {}", table, e); },
      [](std::string_view e) { return fmt::format("Cursor error listing indexes: {}", e); });
  if (!drained) return std::unexpected(std::move(drained.error()));
  return indexes;
}

DbResult<core::QueryResult> MongoDbDriver::get_rows(std::string_view schema, std::string_view table,
                                                    const core::RowQueryOptions& options) const {
  const std::string db = resolve(schema);
  BsonDoc filter;
  if (auto built = build_filter(options.filters, *filter.get()); !built)
    return std::unexpected(std::move(built.error()));
  const std::uint32_t page_size = options.page_size == 0 ? 1 : options.page_size;
  const std::uint64_t skip = static_cast<std::uint64_t>(page_size) * (std::max<std::uint32_t>(options.page, 1) - 1);

  auto lease = pool_->pop();
  auto total = count_documents(lease.get(), db, table, *filter.get());
  if (!total) return std::unexpected(std::move(total.error()));

  const auto started = std::chrono::steady_clock::now();
  const Collection coll = open_collection(lease.get(), db, table);
  BsonDoc opts;
  bson_append_int64(opts.get(), "limit", -1, page_size);
  bson_append_int64(opts.get(), "skip", -1, static_cast<std::int64_t>(skip));
  const Cursor cursor(mongoc_collection_find_with_opts(coll.get(), filter.get(), opts.get(), nullptr));
  std::vector<UniqueBson> docs;
  auto drained = drain(
      cursor.get(), [&](const bson_t& doc) { docs.push_back(BsonDoc::copy_of(doc)); },
      [&](std::string_view e) { return fmt::format("get_rows failed for '{}': {}", table, e); },
      [](std::string_view e) { return fmt::format("Cursor error in get_rows: {}", e); });
  if (!drained) return std::unexpected(std::move(drained.error()));
  core::QueryResult result;
  std::set<std::string> names;
  for (const UniqueBson& doc : docs) add_keys(*doc->get(), names);
  result.columns = columns_of(names);
  result.rows.reserve(docs.size());
  for (const UniqueBson& doc : docs) {
    core::Row& row = result.rows.emplace_back();
    row.reserve(result.columns.size());
    for (const core::Column& column : result.columns) row.push_back(bson_field_cell(*doc->get(), column.name));
  }
  result.total_rows = *total;
  result.truncated = false;
  result.execution_time_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  return result;
}

DbResult<std::uint64_t> MongoDbDriver::count_rows(std::string_view schema, std::string_view table,
                                                  std::span<const core::Filter> filters) const {
  const std::string db = resolve(schema);
  BsonDoc filter;
  if (auto built = build_filter(filters, *filter.get()); !built) return std::unexpected(std::move(built.error()));
  auto lease = pool_->pop();
  return count_documents(lease.get(), db, table, *filter.get());
}

DbResult<void> MongoDbDriver::insert_row(std::string_view, std::string_view, const core::json::JsonObject&) const {
  return std::unexpected(ZevrinDbError::not_supported(
      "MongoDB insert_row \u2014 use execute_with_max_rows with db.collection.insertOne({...})"));
}

DbResult<void> MongoDbDriver::update_row(std::string_view, std::string_view, const core::PrimaryKey&,
                                         const core::json::JsonObject&) const {
  return std::unexpected(ZevrinDbError::not_supported(
      "MongoDB update_row \u2014 use execute_with_max_rows with db.collection.updateOne({...}, {...})"));
}

DbResult<void> MongoDbDriver::delete_row(std::string_view, std::string_view, const core::PrimaryKey&) const {
  return std::unexpected(ZevrinDbError::not_supported(
      "MongoDB delete_row \u2014 use execute_with_max_rows with db.collection.deleteOne({...})"));
}

DbResult<void> MongoDbDriver::create_table(std::string_view, std::string_view,
                                           std::span<const core::ColumnDefinition>) const {
  return std::unexpected(
      ZevrinDbError::not_supported("MongoDB create_table \u2014 collections are created implicitly on first write"));
}

DbResult<void> MongoDbDriver::set_schema(std::string_view schema) const {
  const std::string_view name = core::trim_white_space(schema);
  const auto invalid = [](std::string_view reason) {
    return std::unexpected(query_error(fmt::format("Invalid MongoDB database name: {}", reason)));
  };
  if (name.empty()) return invalid("must not be empty");
  if (name.size() > kMaxDatabaseNameBytes) return invalid("must be at most 63 bytes");
  if (name.find_first_of(std::string_view("/\\. \"$\0", 7)) != std::string_view::npos) {
    return invalid("must not contain / \\ . space \" $ or NUL");
  }
  current_->set(std::string(name));
  return {};
}

}  // namespace zevrindb::driver_mongodb
