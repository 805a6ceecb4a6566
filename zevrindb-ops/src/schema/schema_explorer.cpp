/*
 * Reads a database's catalogue for callers that must not block: each driver call runs on the
 * blocking pool while the coroutine waits. The list and get methods go through timed, which
 * answers with a time-out error when a limit is set and passes. Autocomplete takes another path:
 * schema_names gives the names from the catalogue cache or reads them with read_schema_names, and
 * the prefix is matched in memory. Listing the tables of a schema also drops its cached names, so
 * the next completion reads them again.
 */
#include "zevrindb/ops/schema/schema_explorer.hpp"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <utility>

#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/core/call_deadline.hpp"
#include "zevrindb/core/json/record.hpp"
#include "zevrindb/core/traits/schema_names.hpp"
#include "zevrindb/core/unicode.hpp"

namespace zevrindb::ops::schema {

namespace json = core::json;
using Driver = std::shared_ptr<const core::DatabaseDriver>;

namespace {

constexpr auto kSuggestionsShape =
    json::record("AutocompleteSuggestions", json::required("tables", &AutocompleteSuggestions::tables),
                 json::required("columns", &AutocompleteSuggestions::columns));

// The form shared by the driver's reads of one table or view. T is deduced from the member passed
// to ask_table, which fixes the result type of the whole call.
template <typename T>
using TableCall = core::DbResult<T> (core::DatabaseDriver::*)(std::string_view, std::string_view) const;

// What a cancelled catalogue read gets to end before its connection is given up.
constexpr std::chrono::seconds kAbandonGrace{1};

// One catalogue call on the blocking pool, answered by the time-out error
// once `timeout` has passed (the call then ends on its own, its driver's waits
// bounded a grace later). The work owns what it reads. (The closure is named
// before it is awaited, for GCC 12.)
template <typename T, typename Work>
Async<T> timed(std::optional<std::chrono::nanoseconds> timeout, Work work) {
  if (!timeout) {
    auto call = core::run_blocking(std::move(work));
    co_return co_await std::move(call);
  }
  const auto deadline = std::chrono::steady_clock::now() + *timeout;
  // With a timeout of 30 seconds the waiter is answered at 30, while the driver's own waits are
  // bounded at 31. The closure owns its work because it can outlast this coroutine.
  auto call = core::start_blocking([work = std::move(work), abandon_at = deadline + kAbandonGrace]() mutable {
    const core::CallDeadline::Scope bounded(abandon_at);
    return work();
  });
  auto waiting = call.wait_until(deadline);
  auto outcome = co_await std::move(waiting);
  if (outcome) co_return std::move(*outcome);
  // Whole seconds, rounded toward zero: 2.5 seconds is reported as 2, and a negative timeout as 0.
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(*timeout).count();
  co_return std::unexpected(core::errors::QueryTimeout{static_cast<std::uint64_t>(std::max<std::int64_t>(0, secs))});
}

// The driver takes its names as string views, so the closure owns both strings and keeps them
// alive for the call, even one that runs on past its deadline.
template <typename T>
Async<T> ask_table(Driver driver, std::optional<std::chrono::nanoseconds> timeout, std::string schema,
                   std::string table, TableCall<T> operation) {
  return timed<T>(timeout, [driver = std::move(driver), schema = std::move(schema), table = std::move(table),
                            operation] { return (driver.get()->*operation)(schema, table); });
}

// Only the name is lowered here; the caller must pass the prefix already lowered, which saves
// doing it again for each name. An empty prefix matches every name.
bool starts_lowered(std::string_view name, std::string_view lowered_prefix) {
  return core::unicode_lower(name).starts_with(lowered_prefix);
}

}  // namespace

void write_json(json::Writer& w, const AutocompleteSuggestions& suggestions) {
  json::write_record(w, suggestions, kSuggestionsShape);
}

SchemaExplorer::SchemaExplorer(Driver driver, std::shared_ptr<CatalogueCache> catalogue)
    : driver_(std::move(driver)), catalogue_(std::move(catalogue)) {}

// Works on an expiring explorer only, as in a chain on a fresh one, and moves it into the result
// with the limit set.
SchemaExplorer SchemaExplorer::with_timeout(std::chrono::nanoseconds timeout) && {
  timeout_ = timeout;
  return std::move(*this);
}

Async<std::vector<std::string>> SchemaExplorer::list_schemas() const {
  return timed<std::vector<std::string>>(timeout_, [driver = driver_] { return driver->list_schemas(); });
}

Async<std::vector<core::Table>> SchemaExplorer::list_tables(std::string schema) const {
  // Done at the call, before the read starts, so that loads already in flight are voided too and
  // cannot store names older than this listing.
  if (catalogue_) catalogue_->forget(schema);
  return timed<std::vector<core::Table>>(
      timeout_, [driver = driver_, schema = std::move(schema)] { return driver->list_tables(schema); });
}

Async<std::vector<core::Column>> SchemaExplorer::get_columns(std::string schema, std::string table) const {
  return ask_table(driver_, timeout_, std::move(schema), std::move(table), &core::DatabaseDriver::get_columns);
}

Async<std::vector<core::Index>> SchemaExplorer::get_indexes(std::string schema, std::string table) const {
  return ask_table(driver_, timeout_, std::move(schema), std::move(table), &core::DatabaseDriver::get_indexes);
}

Async<std::vector<core::Constraint>> SchemaExplorer::get_constraints(std::string schema, std::string table) const {
  return ask_table(driver_, timeout_, std::move(schema), std::move(table), &core::DatabaseDriver::get_constraints);
}

Async<std::vector<core::ForeignKey>> SchemaExplorer::get_foreign_keys(std::string schema, std::string table) const {
  return ask_table(driver_, timeout_, std::move(schema), std::move(table), &core::DatabaseDriver::get_foreign_keys);
}

Async<std::optional<std::string>> SchemaExplorer::get_view_definition(std::string schema, std::string view) const {
  return ask_table(driver_, timeout_, std::move(schema), std::move(view), &core::DatabaseDriver::get_view_definition);
}

Async<std::string> SchemaExplorer::get_table_ddl(std::string schema, std::string table) const {
  return ask_table(driver_, timeout_, std::move(schema), std::move(table), &core::DatabaseDriver::get_table_ddl);
}

std::string SchemaExplorer::default_schema() const { return std::string(driver_->default_schema()); }

namespace {

// The names in one catalogue call where the driver has one. Else the tables,
// then every table's columns in one batch call; when the batch fails as a
// whole, table by table so that one unreadable table costs only its own
// columns.
core::DbResult<SchemaNames> read_schema_names(const core::DatabaseDriver& driver, const std::string& schema) {
  SchemaNames read;
  // A driver offering this interface answers with tables and columns together, and its failure is
  // returned as it is: the slower path below is for drivers without the interface, not a second
  // try.
  if (const auto* source = dynamic_cast<const core::SchemaNameSource*>(&driver); source != nullptr) {
    auto names = source->get_column_names(schema);
    if (!names) return std::unexpected(std::move(names.error()));
    read.tables.reserve(names->size());
    for (auto& [table, columns] : *names) read.tables.push_back({std::move(table), std::move(columns)});
    return read;
  }
  auto listed = driver.list_tables(schema);
  if (!listed) return std::unexpected(std::move(listed.error()));
  std::vector<std::string> names;
  names.reserve(listed->size());
  // Only the names are needed from here on, so they are moved out and the listing is not used
  // again.
  for (core::Table& table : *listed) names.push_back(std::move(table.name));
  read.tables.reserve(names.size());
  auto column_names = [](std::vector<core::Column>& columns) {
    std::vector<std::string> out;
    out.reserve(columns.size());
    for (core::Column& column : columns) out.push_back(std::move(column.name));
    return out;
  };
  // Batch entries are matched to names by position, so the lengths must agree. With 5 names and 4
  // entries it would be unclear which table is absent, and the reading goes table by table
  // instead.
  if (auto batch = driver.get_columns_batch(schema, names); batch && batch->size() == names.size()) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      read.tables.push_back({std::move(names[i]), column_names((*batch)[i].second)});
    }
    return read;
  }
  for (std::string& name : names) {
    auto columns = driver.get_columns(schema, name);
    // A table whose columns cannot be read stays in the result with an empty list, so its own name
    // can still be suggested.
    read.tables.push_back({std::move(name), columns ? column_names(*columns) : std::vector<std::string>{}});
  }
  return read;
}

}  // namespace

// Two callers that both miss the cache each read the schema; the later keep replaces the earlier
// entry, provided nothing was forgotten since its load began.
Async<std::shared_ptr<const SchemaNames>> SchemaExplorer::schema_names(std::string schema) const {
  if (catalogue_) {
    if (auto held = catalogue_->find(schema)) co_return held;
  }
  std::optional<CatalogueCache::Load> load;
  // The load must begin before the read does. Begun afterwards, it would take the generation of a
  // forget that came during the read, and keep would store names from before that forget.
  if (catalogue_) load.emplace(catalogue_->begin_load());
  auto reading = core::run_blocking([driver = driver_, schema] { return read_schema_names(*driver, schema); });
  core::DbResult<SchemaNames> read = co_await std::move(reading);
  // A failed read stores nothing, so the next call asks the database again. The load ends here
  // with the coroutine and no longer keeps the cache from being idle.
  if (!read) co_return std::unexpected(std::move(read.error()));
  auto names = std::make_shared<const SchemaNames>(std::move(*read));
  if (load) load->keep(schema, names);
  co_return names;
}

Async<AutocompleteSuggestions> SchemaExplorer::autocomplete(std::optional<std::string> schema,
                                                            std::string prefix) const {
  // The driver's default schema stands in only when none was given; an empty name that was given
  // is searched as it is.
  std::string searched = schema ? std::move(*schema) : default_schema();
  auto reading = schema_names(std::move(searched));
  core::DbResult<std::shared_ptr<const SchemaNames>> names = co_await std::move(reading);
  if (!names) co_return std::unexpected(std::move(names.error()));

  const std::string lowered = core::unicode_lower(prefix);
  AutocompleteSuggestions suggestions;
  for (const SchemaNames::Table& table : (*names)->tables) {
    if (starts_lowered(table.name, lowered)) suggestions.tables.push_back(table.name);
  }
  for (const SchemaNames::Table& table : (*names)->tables) {
    for (const std::string& column : table.columns) {
      // The prefix is tested against the bare column name, and the suggestion carries the table in
      // front. For a column id in orders, the prefix "ID" suggests "orders.id", while "orders.i"
      // finds nothing. Whether the table's own name matched plays no part.
      if (starts_lowered(column, lowered)) suggestions.columns.push_back(table.name + "." + column);
    }
  }
  co_return suggestions;
}

}  // namespace zevrindb::ops::schema
