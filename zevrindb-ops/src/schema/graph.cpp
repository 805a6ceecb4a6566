/*
 * Builds the table graph of one schema, with tables as nodes and foreign keys as edges, and writes
 * it as JSON. build_graph lists the tables, cuts the list to the limit, then asks for all columns
 * and all foreign keys in two batch calls that run side by side on the blocking pool. Both calls
 * report into a shared BatchRace, which wakes the waiting coroutine once. assemble_graph then
 * joins the answers by table name, without touching the database.
 */
#include "zevrindb/ops/schema/graph.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/core/json/record.hpp"
#include "zevrindb/core/signal.hpp"
#include "zevrindb/ops/schema/schema_explorer.hpp"

namespace zevrindb::ops::schema {

namespace json = core::json;
using core::DbResult;
using core::ZevrinDbError;

namespace {

// Each JSON key is the quoted string, given apart from the member pointer, so renaming a C++ field
// leaves the written key as it is.
constexpr auto kColumnShape = json::record("GraphColumn", json::required("name", &GraphColumn::name),
                                           json::required("data_type", &GraphColumn::data_type),
                                           json::required("is_primary_key", &GraphColumn::is_primary_key),
                                           json::required("is_foreign_key", &GraphColumn::is_foreign_key));
constexpr auto kNodeShape =
    json::record("GraphNode", json::required("id", &GraphNode::id), json::required("name", &GraphNode::name),
                 json::required("columns", &GraphNode::columns), json::nullable("row_count", &GraphNode::row_count));
constexpr auto kEdgeShape = json::record(
    "GraphEdge", json::required("id", &GraphEdge::id), json::required("source", &GraphEdge::source),
    json::required("target", &GraphEdge::target), json::required("source_column", &GraphEdge::source_column),
    json::required("target_column", &GraphEdge::target_column), json::required("label", &GraphEdge::label));
constexpr auto kGraphShape =
    json::record("GraphData", json::required("nodes", &GraphData::nodes), json::required("edges", &GraphData::edges));

// The two batch answers as they arrive on the blocking pool. The waiter is
// woken by the first failure or by the second success, whichever comes first;
// a call still running after that finishes into this state and is dropped.
struct BatchRace {
  std::mutex mutex;
  std::optional<ZevrinDbError> first_error;
  std::optional<core::TableBatch<core::Column>> columns;
  std::optional<core::TableBatch<core::ForeignKey>> foreign_keys;
  int succeeded = 0;
  core::Signal settled;

  // Runs on a pool thread, once for each call. The mutex makes storing the answer and counting it
  // one step, so the second success sees the first one's slot filled before it raises the signal.
  // When both calls fail, the first error is the one kept.
  template <typename T>
  void finish(DbResult<T> answer, std::optional<T>& slot) {
    std::lock_guard lock(mutex);
    if (!answer) {
      if (!first_error) first_error = std::move(answer.error());
      settled.raise();
      return;
    }
    slot = std::move(*answer);
    if (++succeeded == 2) settled.raise();
  }
};

// Submits one batch call whose answer goes into the given field of the race. The job holds a share
// of the race, so a call that ends after build_graph has returned still writes into live memory.
template <typename T, typename Call>
void start(const std::shared_ptr<BatchRace>& race, std::optional<T> BatchRace::* slot, Call call) {
  core::BlockingPool::shared().submit([race, slot, call = std::move(call)]() mutable {
    DbResult<T> answer = std::unexpected(ZevrinDbError::internal("schema batch call failed"));
    try {
      answer = call();
    } catch (const std::exception& e) {
      // A throwing driver must still reach finish: the waiter sleeps until a failure or two
      // successes are reported, and a lost answer could leave it waiting for good.
      answer = std::unexpected(ZevrinDbError::internal(e.what()));
    }
    race->finish(std::move(answer), (*race).*slot);
  });
}

// The keys are views of the names inside the batch and the values point at its vectors, so the
// batch must outlive the index and stay unchanged while it is used.
template <typename T>
std::unordered_map<std::string_view, const std::vector<T>*> by_table(const core::TableBatch<T>& batch) {
  std::unordered_map<std::string_view, const std::vector<T>*> index;
  for (const auto& [table, entries] : batch) index.insert_or_assign(table, &entries);  // a later entry wins
  return index;
}

}  // namespace

void write_json(json::Writer& w, const GraphColumn& column) { json::write_record(w, column, kColumnShape); }
void write_json(json::Writer& w, const GraphNode& node) { json::write_record(w, node, kNodeShape); }
void write_json(json::Writer& w, const GraphEdge& edge) { json::write_record(w, edge, kEdgeShape); }
void write_json(json::Writer& w, const GraphData& graph) { json::write_record(w, graph, kGraphShape); }

// Without a request the default applies, and the result is held between 1 and kMaxGraphTables. A
// request for 0 therefore gives 1, and one above the maximum gives the maximum.
std::uint64_t graph_table_limit(std::optional<std::uint64_t> requested) noexcept {
  return std::clamp<std::uint64_t>(requested.value_or(kDefaultGraphTables), 1, kMaxGraphTables);
}

// Nodes come out in the order of the tables given. A table with no entry in the columns batch
// still gets a node, with an empty column list, and one with no entry in the keys batch gets no
// edges.
GraphData assemble_graph(std::string_view schema, std::span<const core::Table> tables,
                         const core::TableBatch<core::Column>& columns,
                         const core::TableBatch<core::ForeignKey>& foreign_keys) {
  const auto columns_of = by_table(columns);
  const auto keys_of = by_table(foreign_keys);
  std::unordered_set<std::string_view> drawn;
  for (const core::Table& table : tables) drawn.insert(table.name);

  GraphData graph;
  graph.nodes.reserve(tables.size());
  for (const core::Table& table : tables) {
    const auto found_columns = columns_of.find(table.name);
    const auto found_keys = keys_of.find(table.name);
    const std::vector<core::ForeignKey> no_keys;
    const std::vector<core::ForeignKey>& keys = found_keys == keys_of.end() ? no_keys : *found_keys->second;
    std::unordered_set<std::string_view> key_columns;
    for (const core::ForeignKey& key : keys) key_columns.insert(key.column);

    // The table name serves as the node's id as well, which is what the source and target of the
    // edges below refer to.
    GraphNode node{table.name, table.name, {}, table.row_count_estimate};
    if (found_columns != columns_of.end()) {
      node.columns.reserve(found_columns->second->size());
      for (const core::Column& column : *found_columns->second) {
        node.columns.push_back(
            {column.name, column.data_type, column.is_primary_key, key_columns.contains(column.name)});
      }
    }
    graph.nodes.push_back(std::move(node));

    for (const core::ForeignKey& key : keys) {
      // An edge needs both ends in the graph. If orders.customer_id points at customers and the
      // limit cut customers away, the column is still marked as a foreign key but no edge is
      // drawn.
      if (!drawn.contains(key.referenced_table)) continue;
      // A table of the same name in another schema is not the one drawn here. A key that names no
      // schema is taken to point into this one.
      if (key.referenced_schema && *key.referenced_schema != schema) continue;
      graph.edges.push_back({key.name, table.name, key.referenced_table, key.column, key.referenced_column, key.name});
    }
  }
  return graph;
}

boost::asio::awaitable<DbResult<GraphData>> build_graph(std::shared_ptr<const core::DatabaseDriver> driver,
                                                        std::string schema, std::optional<std::uint64_t> limit) {
  const std::uint64_t kept = graph_table_limit(limit);
  const SchemaExplorer explorer(driver);
  auto listing = explorer.list_tables(schema);
  DbResult<std::vector<core::Table>> tables = co_await std::move(listing);
  if (!tables) co_return std::unexpected(std::move(tables.error()));
  // The limit cuts the listing before the batch calls, so columns and keys are read only for the
  // tables that will be drawn.
  if (tables->size() > kept) tables->resize(kept);
  if (tables->empty()) co_return GraphData{};

  // Both jobs share this one list. It lives on the heap because a job may still be reading it
  // after the other has failed and this coroutine has returned.
  auto names = std::make_shared<std::vector<std::string>>();
  names->reserve(tables->size());
  for (const core::Table& table : *tables) names->push_back(table.name);

  auto race = std::make_shared<BatchRace>();
  start(race, &BatchRace::columns, [driver, schema, names] { return driver->get_columns_batch(schema, *names); });
  start(race, &BatchRace::foreign_keys,
        [driver, schema, names] { return driver->get_foreign_keys_batch(schema, *names); });
  co_await race->settled.wait();

  // After a failure the other call may still be running and about to write into the race, so the
  // state is read under its lock. With no error recorded, two successes raised the signal and both
  // slots are filled.
  std::lock_guard lock(race->mutex);
  if (race->first_error) co_return std::unexpected(std::move(*race->first_error));
  co_return assemble_graph(schema, *tables, *race->columns, *race->foreign_keys);
}

}  // namespace zevrindb::ops::schema
