// build_schema_context and emit_progress of AIQueryEngine: the schema context
// from the driver's catalogue, its layout, limits, summary and warning.

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/core/database_type.hpp"
#include "zevrindb/ops/ai/engine.hpp"

namespace zevrindb::ops::ai {

namespace {

// Both ends are given to std::equal, so texts of different length are unequal. Only A to Z is
// folded; bytes from 0x80 up must match exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
    const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    return lower(x) == lower(y);
  });
}

// Batch results by table name; a later duplicate replaces an earlier one.
template <typename T>
std::unordered_map<std::string, std::vector<T>> by_table(core::TableBatch<T> batch) {
  std::unordered_map<std::string, std::vector<T>> indexed;
  for (auto& [table, items] : batch) indexed.insert_or_assign(std::move(table), std::move(items));
  return indexed;
}

// Running tally over the tables: write_details raises it with each line it writes, so the summary
// counts only what is in the text.
struct Counts {
  std::size_t columns = 0;
  std::size_t foreign_keys = 0;
  std::size_t indexes = 0;
};

void write_details(std::string& text, const std::string& schema, const std::string& table,
                   const std::unordered_map<std::string, std::vector<core::Column>>& columns,
                   const std::unordered_map<std::string, std::vector<core::ForeignKey>>& foreign_keys,
                   const std::unordered_map<std::string, std::vector<core::Index>>& indexes, Counts& counts) {
  // A table absent from the batch gets no section. A present but empty list still gets the Columns
  // heading, unlike foreign keys and indexes, whose headings are left out when nothing would
  // follow them.
  if (const auto found = columns.find(table); found != columns.end()) {
    text += "Columns:\n";
    for (const core::Column& column : found->second) {
      fmt::format_to(std::back_inserter(text), "  {} {}{}{}\n", column.name, column.data_type,
                     column.is_primary_key ? " PK" : "", column.nullable ? " NULL" : " NOT NULL");
      ++counts.columns;
    }
  }
  if (const auto found = foreign_keys.find(table); found != foreign_keys.end() && !found->second.empty()) {
    text += "Foreign Keys:\n";
    for (const core::ForeignKey& key : found->second) {
      // The schema is named only where it differs from the table's own: in schema app, a key on
      // orders.user_id reads orders.user_id -> users.id, or orders.user_id -> audit.users.id when
      // users lies in audit.
      const std::string prefix =
          key.referenced_schema && *key.referenced_schema != schema ? *key.referenced_schema + "." : std::string();
      fmt::format_to(std::back_inserter(text), "  {}.{} -> {}{}.{}\n", table, key.column, prefix, key.referenced_table,
                     key.referenced_column);
      ++counts.foreign_keys;
    }
  }
  if (const auto found = indexes.find(table); found != indexes.end() && !found->second.empty()) {
    text += "Indexes:\n";
    for (const core::Index& index : found->second) {
      fmt::format_to(std::back_inserter(text), "  {}{} ({})\n", index.name, index.is_unique ? " UNIQUE" : "",
                     fmt::join(index.columns, ", "));
      ++counts.indexes;
    }
  }
}

}  // namespace

void AIQueryEngine::emit_progress(std::uint8_t percent, std::string phase) const {
  // The result of try_send is dropped: a report the channel does not take is lost and the build
  // goes on.
  if (progress_) (void)progress_->try_send(SchemaLoadProgress{std::move(phase), percent});
}

// Lists the tables, fetches their details in three batches, lays everything out as text and caches
// the result under the scope and focus. An error from any of the four driver calls is returned as
// it is, and nothing is cached then.
boost::asio::awaitable<AIResult<std::shared_ptr<const SchemaContext>>> AIQueryEngine::build_schema_context(
    std::string schema, std::optional<std::vector<std::string>> focus) const {
  SchemaCacheKey key(schema, focus);
  if (schema_cache_) {
    // A hit returns before any progress is reported.
    if (auto cached = schema_cache_->get(key)) co_return cached;
  }
  // The blocking calls capture this copy and not the engine, so one that is left running still
  // holds the driver.
  const std::shared_ptr<const core::DatabaseDriver> driver = driver_;
  const std::string_view kind = core::display_name(driver->database_type());

  emit_progress(10, "Listing tables");
  auto listing = core::run_blocking([driver, schema] { return driver->list_tables(schema); });
  auto tables = co_await std::move(listing);
  if (!tables) co_return std::unexpected(std::move(tables.error()));
  // Taken before the cut below, so the header and the warning give the full number of tables
  // listed.
  const std::size_t total = tables->size();

  // An empty focus means no focus, as in the cache key. With a focus the table limit is not
  // applied: a named table may stand anywhere in the listing and would be lost if it came after
  // the cut.
  const bool focused = focus && !focus->empty();
  const bool cut_by_count = !focused && total > max_tables_;
  if (cut_by_count) tables->resize(static_cast<std::size_t>(max_tables_));
  const auto matches = [&](const std::string& table) {
    return !focused || std::any_of(focus->begin(), focus->end(),
                                   [&](const std::string& name) { return ascii_iequal(name, table); });
  };
  std::vector<std::string> fetch;
  for (const core::Table& table : *tables) {
    // The names go out as the listing spells them, not as the focus does, because the later
    // lookups by table name are exact.
    if (matches(table.name)) fetch.push_back(table.name);
  }

  emit_progress(40, "Fetching columns, keys, and indexes");
  // The three run side by side on the blocking pool; each call owns what it
  // reads, so one abandoned after another's failure ends on its own.
  auto shared_fetch = std::make_shared<const std::vector<std::string>>(std::move(fetch));
  auto column_call =
      core::start_blocking([driver, schema, shared_fetch] { return driver->get_columns_batch(schema, *shared_fetch); });
  auto key_call = core::start_blocking(
      [driver, schema, shared_fetch] { return driver->get_foreign_keys_batch(schema, *shared_fetch); });
  auto index_call =
      core::start_blocking([driver, schema, shared_fetch] { return driver->get_indexes_batch(schema, *shared_fetch); });
  // Awaited in a fixed order, so a failed index call is noticed only after the columns and keys
  // have come back.
  auto column_batch = co_await column_call.wait();
  if (!column_batch) co_return std::unexpected(std::move(column_batch.error()));
  auto key_batch = co_await key_call.wait();
  if (!key_batch) co_return std::unexpected(std::move(key_batch.error()));
  auto index_batch = co_await index_call.wait();
  if (!index_batch) co_return std::unexpected(std::move(index_batch.error()));

  emit_progress(90, "Building context");
  const auto columns = by_table(std::move(*column_batch));
  const auto foreign_keys = by_table(std::move(*key_batch));
  const auto indexes = by_table(std::move(*index_batch));

  std::string note;
  if (focused) {
    note = fmt::format(" (focused on: {})", fmt::join(*focus, ", "));
  } else if (cut_by_count) {
    note = fmt::format(" (showing first {})", max_tables_);
  }
  // With 200 tables and a limit of 50 the third line reads "Tables: 200 (showing first 50)".
  std::string text = fmt::format("Database type: {}\nSchema: {}\nTables: {}{}\n", kind, schema, total, note);
  Counts counts;
  for (const core::Table& table : *tables) {
    // Checked between tables, so an entry is never cut in half, but the text may pass the limit by
    // the last entry written.
    if (text.size() > kMaxContextBytes) {
      text += "\n... (context truncated due to size limit)\n";
      break;
    }
    text += "\n## " + table.name;
    if (table.row_count_estimate) fmt::format_to(std::back_inserter(text), " (~{} rows)", *table.row_count_estimate);
    text += '\n';
    if (!matches(table.name)) continue;  // unfocused tables stay headings
    write_details(text, schema, table.name, columns, foreign_keys, indexes, counts);
  }

  const std::size_t listed = tables->size();
  auto context = std::make_shared<SchemaContext>();
  context->truncated = cut_by_count || text.size() > kMaxContextBytes;
  if (focused) {
    context->summary = fmt::format("Focused on {} table(s), {} columns, {} FKs, {} indexes from `{}` ({} tables total)",
                                   focus->size(), counts.columns, counts.foreign_keys, counts.indexes, schema, total);
  } else {
    context->summary = fmt::format("Loaded {} tables, {} columns, {} FKs, {} indexes from `{}`", listed, counts.columns,
                                   counts.foreign_keys, counts.indexes, schema);
  }
  if (context->truncated) {
    context->warning = fmt::format(
        "Schema has {} tables but AI context is limited to {}. Only the first {} tables are included. Narrow your "
        "schema selection for better results.",
        total, max_tables_, std::min<std::uint64_t>(listed, max_tables_));
  }
  context->text = std::move(text);
  std::shared_ptr<const SchemaContext> shared = std::move(context);
  // Only a finished build gets here. The cache and the caller share one object, and the const
  // pointer keeps either from changing it under the other.
  if (schema_cache_) schema_cache_->insert(std::move(key), shared);
  co_return shared;
}

}  // namespace zevrindb::ops::ai
