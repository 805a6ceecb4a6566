// Assembling the schema graph from the driver's answers: the table limit,
// edges only between drawn tables of the requested schema, key columns
// marked whatever their target, and the JSON key order the front-end reads.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/ops/schema/graph.hpp"

namespace zevrindb::ops::schema {
namespace {

core::Column column(std::string name, bool key = false) { return {std::move(name), "integer", true, {}, key}; }

core::ForeignKey fk(std::string name, std::string column, std::string table, std::string referenced_column,
                    std::optional<std::string> schema = std::nullopt) {
  return {
      std::move(name), std::move(column), std::move(table), std::move(referenced_column), std::move(schema), {}, {}};
}

TEST(GraphLimitTest, AbsentZeroAndLargeLimits) {
  const struct {
    std::optional<std::uint64_t> requested;
    std::uint64_t kept;
  } cases[] = {{std::nullopt, 200}, {0, 1}, {1, 1}, {999, 999}, {1000, 1000}, {5000, 1000}, {UINT64_MAX, 1000}};
  for (const auto& c : cases) EXPECT_EQ(graph_table_limit(c.requested), c.kept) << c.requested.value_or(-1);
}

TEST(AssembleGraphTest, EdgesOnlyBetweenDrawnTablesOfTheSchema) {
  const std::vector<core::Table> tables = {
      {"people", core::TableType::Table, 12, {}},
      {"pairs", core::TableType::Table, std::nullopt, {}},
      {"unlisted", core::TableType::Table, 3, {}},
  };
  const core::TableBatch<core::Column> columns = {
      {"people", {column("id", true), column("manager_id"), column("home_id")}},
      {"pairs", {column("left_id", true), column("right_id")}},
  };
  const core::TableBatch<core::ForeignKey> keys = {
      {"people",
       {fk("people_manager", "manager_id", "people", "id", "app"),  // to itself
        fk("people_home", "home_id", "homes", "id")}},              // to a table not drawn
      {"pairs",
       {fk("pairs_left", "left_id", "people", "id"),                   // key and primary key
        fk("pairs_right", "right_id", "people", "id", "app"),          // a second key to one table
        fk("pairs_elsewhere", "right_id", "people", "id", "other")}},  // same name, other schema
  };
  const GraphData graph = assemble_graph("app", tables, columns, keys);

  ASSERT_EQ(graph.nodes.size(), 3u);
  EXPECT_EQ(graph.nodes[0].row_count, 12);
  EXPECT_EQ(graph.nodes[1].row_count, std::nullopt);
  EXPECT_TRUE(graph.nodes[2].columns.empty());  // missing from the batch answers
  const GraphColumn& home = graph.nodes[0].columns[2];
  EXPECT_TRUE(home.is_foreign_key);  // marked although its target is not drawn
  const GraphColumn& left = graph.nodes[1].columns[0];
  EXPECT_TRUE(left.is_primary_key && left.is_foreign_key);
  EXPECT_FALSE(graph.nodes[0].columns[0].is_foreign_key);

  std::vector<std::string> edges;
  for (const GraphEdge& e : graph.edges)
    edges.push_back(e.id + ":" + e.source + "." + e.source_column + "->" + e.target + "." + e.target_column + ":" +
                    e.label);
  EXPECT_EQ(edges, (std::vector<std::string>{
                       "people_manager:people.manager_id->people.id:people_manager",
                       "pairs_left:pairs.left_id->people.id:pairs_left",
                       "pairs_right:pairs.right_id->people.id:pairs_right",
                   }));
}

TEST(AssembleGraphTest, LaterBatchEntryOfATableWins) {
  const std::vector<core::Table> tables = {{"t", core::TableType::Table, std::nullopt, {}}};
  const core::TableBatch<core::Column> columns = {{"t", {column("old")}}, {"t", {column("new")}}};
  const GraphData graph = assemble_graph("s", tables, columns, {});
  ASSERT_EQ(graph.nodes[0].columns.size(), 1u);
  EXPECT_EQ(graph.nodes[0].columns[0].name, "new");
}

TEST(AssembleGraphTest, JsonKeysInTheirOrder) {
  const std::vector<core::Table> tables = {{"a", core::TableType::Table, std::nullopt, {}}};
  const core::TableBatch<core::Column> columns = {{"a", {column("id", true)}}};
  const core::TableBatch<core::ForeignKey> keys = {{"a", {fk("a_self", "id", "a", "id")}}};
  EXPECT_EQ(core::json::to_compact(assemble_graph("s", tables, columns, keys)),
            R"({"nodes":[{"id":"a","name":"a","columns":[{"name":"id","data_type":"integer","is_primary_key":true,)"
            R"("is_foreign_key":true}],"row_count":null}],"edges":[{"id":"a_self","source":"a","target":"a",)"
            R"("source_column":"id","target_column":"id","label":"a_self"}]})");
  EXPECT_EQ(core::json::to_compact(GraphData{}), R"({"nodes":[],"edges":[]})");
}

}  // namespace
}  // namespace zevrindb::ops::schema
