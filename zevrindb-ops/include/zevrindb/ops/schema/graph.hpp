#pragma once

// The entity-relationship graph of one schema: a node per table (the first
// `limit` in the driver's order) and an edge per foreign key between drawn
// tables of that schema.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/core/entities/schema.hpp"
#include "zevrindb/core/json/fwd.hpp"
#include "zevrindb/core/traits/driver.hpp"

namespace zevrindb::ops::schema {

struct GraphColumn {
  std::string name;
  std::string data_type;
  bool is_primary_key = false;
  bool is_foreign_key = false;  // the local column of one of its table's foreign keys
};

struct GraphNode {
  std::string id;  // the table name
  std::string name;
  std::vector<GraphColumn> columns;
  std::optional<std::int64_t> row_count;
};

struct GraphEdge {
  std::string id;  // the foreign key's name
  std::string source;
  std::string target;
  std::string source_column;
  std::string target_column;
  std::string label;
};

struct GraphData {
  std::vector<GraphNode> nodes;
  std::vector<GraphEdge> edges;
};

void write_json(core::json::Writer& w, const GraphColumn& column);
void write_json(core::json::Writer& w, const GraphNode& node);
void write_json(core::json::Writer& w, const GraphEdge& edge);
void write_json(core::json::Writer& w, const GraphData& graph);

inline constexpr std::uint64_t kDefaultGraphTables = 200;
inline constexpr std::uint64_t kMaxGraphTables = 1000;

// None: 200; then at least 1 and at most 1000.
std::uint64_t graph_table_limit(std::optional<std::uint64_t> requested) noexcept;

// The graph of `tables` (already cut to the limit) from the batch answers.
// An edge is drawn only when its target is drawn and lies in `schema`: a key
// into a same-named table of another schema is not an edge of this graph.
GraphData assemble_graph(std::string_view schema, std::span<const core::Table> tables,
                         const core::TableBatch<core::Column>& columns,
                         const core::TableBatch<core::ForeignKey>& foreign_keys);

// Lists the tables, then asks for the kept tables' columns and foreign keys
// at once; the first failure to arrive is the answer and the other call's
// result is dropped.
boost::asio::awaitable<core::DbResult<GraphData>> build_graph(std::shared_ptr<const core::DatabaseDriver> driver,
                                                              std::string schema, std::optional<std::uint64_t> limit);

}  // namespace zevrindb::ops::schema
