/*
 * Tests the workspace document and the records nested in it: scratchpads with cells, query tabs,
 * and a saved graph layout per name. One fully populated value and its pretty text are compared in
 * both directions, through compact text and through a value tree. The remaining tests cover what
 * may be absent, null, repeated, or given as an array, and how an error deep inside makes the
 * whole read fail. Free-form JSON held in a cell's result or in ai follows looser rules than the
 * typed members, which is tested separately, as is the nesting limit.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "storage_models_test_support.hpp"
#include "zevrindb/core/entities/storage_models/graph_state.hpp"
#include "zevrindb/core/entities/storage_models/workspace.hpp"
#include "zevrindb/core/json/writer.hpp"

namespace zevrindb::core {
namespace {

using testing::expect_read_errors;
using testing::expect_written;
using ::testing::HasSubstr;
using testing::read_error;
using testing::read_ok;

// The four members before the optional ones are written even when empty or zero. The optional ones
// leave no key when unset.
constexpr std::string_view kDefaultText = R"({"schema_version":1,"version":0,"scratchpads":[],"graph":{}})";

// A workspace with every member set, and its pretty text.
Workspace full_workspace() {
  // schema_version is not assigned, so the expected text shows its default of 1.
  Workspace w;
  w.version = 7;
  w.scratchpads.push_back(
      Scratchpad{"pad-1",
                 "Notes",
                 {ScratchpadCell{"c1", CellType::Sql, "select 1", *json::parse(R"({"rows":[[1.50]],"n":1})"), 0},
                  ScratchpadCell{"c2", CellType::Markdown, "# Title\n", std::nullopt, std::nullopt}},
                 "2024-05-01T12:00:00Z",
                 "2024-05-01T12:05:00Z"});
  GraphState layout;
  // Inserted as users before orders, and below as public before audit, yet kFullPretty lists
  // orders and audit first: these maps are written in key order, not in order of insertion.
  // Coordinates are doubles, so 120 is written as 120.0.
  layout.node_positions["users"] = NodePosition{120, -3.25};
  layout.node_positions["orders"] = NodePosition{0.1, 1e20};
  layout.viewport = Viewport{0, 0, 1};
  w.graph["public"] = layout;
  w.graph["audit"] = GraphState{};
  // An empty editor text is still a set member and is written as "", unlike one that was never
  // set.
  w.query_editor = "";
  w.ui_state = UiState{"public", std::nullopt, false, "graph"};
  // The second tab's {} is an unset file path, so that tab is written without a filePath key.
  w.query_tabs = std::vector<QueryTab>{{"t1", "Query 1", "select *\n  from t", "/home/u/q.sql"}, {"t2", "Q2", "", {}}};
  // Parsed from text to test spellings that a double would lose: the trailing zero of 1.10 and the
  // 23 digits of the integer. The keys stay in the order given, b before a, unlike the sorted keys
  // of graph.
  w.ai = *json::parse(R"({"b":1.10,"a":12345678901234567890123})");
  return w;
}

// Must match the writer byte for byte, including two-space indents and the short {} for an empty
// map. An unset viewport is written as null, whereas the second cell's unset result and
// execution_time_ms have no key.
constexpr std::string_view kFullPretty = R"({
  "schema_version": 1,
  "version": 7,
  "scratchpads": [
    {
      "id": "pad-1",
      "title": "Notes",
      "cells": [
        {
          "id": "c1",
          "cell_type": "sql",
          "content": "select 1",
          "result": {
            "rows": [
              [
                1.50
              ]
            ],
            "n": 1
          },
          "execution_time_ms": 0
        },
        {
          "id": "c2",
          "cell_type": "markdown",
          "content": "# Title\n"
        }
      ],
      "created_at": "2024-05-01T12:00:00Z",
      "updated_at": "2024-05-01T12:05:00Z"
    }
  ],
  "graph": {
    "audit": {
      "node_positions": {},
      "viewport": null
    },
    "public": {
      "node_positions": {
        "orders": {
          "x": 0.1,
          "y": 1e20
        },
        "users": {
          "x": 120.0,
          "y": -3.25
        }
      },
      "viewport": {
        "x": 0.0,
        "y": 0.0,
        "zoom": 1.0
      }
    }
  },
  "query_editor": "",
  "ui_state": {
    "current_schema": "public",
    "selected_table": null,
    "sidebar_open": false,
    "active_tab": "graph"
  },
  "query_tabs": [
    {
      "id": "t1",
      "title": "Query 1",
      "content": "select *\n  from t",
      "filePath": "/home/u/q.sql"
    },
    {
      "id": "t2",
      "title": "Q2",
      "content": ""
    }
  ],
  "ai": {
    "b": 1.10,
    "a": 12345678901234567890123
  }
})";

TEST(WorkspaceTest, DefaultAndFullDocument) {
  expect_written(Workspace{}, kDefaultText);
  EXPECT_EQ(read_ok<Workspace>("{}"), Workspace{});
  EXPECT_EQ(read_ok<Workspace>("[]"), Workspace{});
  Workspace seven;
  seven.version = 7;
  // In the array form the first two elements are schema_version and version; the rest may be left
  // off.
  EXPECT_EQ(read_ok<Workspace>("[1,7]"), seven);

  const Workspace full = full_workspace();
  EXPECT_EQ(json::to_pretty(full), kFullPretty);
  EXPECT_EQ(read_ok<Workspace>(kFullPretty), full);
  // Goes from value to compact text, back to a value, then to pretty text. An identical result
  // shows that the compact form loses nothing the pretty form shows.
  EXPECT_EQ(json::to_pretty(read_ok<Workspace>(json::to_compact(full))), kFullPretty);
  EXPECT_EQ(json::from_value<Workspace>(json::to_value(full)), full);
}

TEST(WorkspaceTest, OptionalMembersAndNulls) {
  EXPECT_EQ(read_ok<Workspace>(R"({"query_tabs":null,"ui_state":null,"ai":null,"query_editor":null})"), Workspace{});
  // An empty tab list is present and differs from null: it reads as a set member and is written
  // back as [].
  const auto empty_tabs = read_ok<Workspace>(R"({"query_tabs":[]})");
  ASSERT_TRUE(empty_tabs.query_tabs);
  EXPECT_THAT(json::to_compact(empty_tabs), HasSubstr(R"("graph":{},"query_tabs":[]})"));
  // A present falsy value is still written.
  EXPECT_THAT(json::to_compact(read_ok<Workspace>(R"({"ai":false})")), HasSubstr(R"("ai":false})"));

  // Members with defaults may be missing, but null is an error for scratchpads, graph and version.
  // 4294967296 is one more than a u32 holds. Graph must be an object because it is a map with free
  // keys, while the workspace itself, having fixed members, may be an array of up to eight
  // elements. A repeated member fails even when its value is free-form, as with ai.
  expect_read_errors<Workspace>({
      {R"({"scratchpads":null})", "invalid type: null, expected a sequence"},
      {R"({"graph":null})", "invalid type: null, expected a map"},
      {R"({"version":null})", "invalid type: null, expected u64"},
      {R"({"schema_version":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"version":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"version":1.0})", "invalid type: floating point `1.0`, expected u64"},
      {R"({"version":1,"version":2})", "duplicate field `version`"},
      {R"({"ai":1,"ai":2})", "duplicate field `ai`"},
      {R"({"graph":[]})", "invalid type: sequence, expected a map"},
      {R"([1,0,[],{},null,null,null,null,1])", "invalid length 9, expected struct Workspace with 8 elements"},
      {R"("w")", "invalid type: string, expected struct Workspace"},
      {R"({}})", "trailing characters"},
  });

  // An unknown member is skipped whatever it holds, and gone after the next write.
  const auto skipped = read_ok<Workspace>(R"({"later":{"deep":[{"x":null}]},"version":3})");
  EXPECT_EQ(skipped.version, 3u);
  EXPECT_EQ(json::to_compact(skipped).find("later"), std::string::npos);
}

TEST(WorkspaceTest, TabsPadsAndCells) {
  EXPECT_EQ(read_ok<QueryTab>(R"({"id":"t","title":"T","content":""})"), (QueryTab{"t", "T", "", std::nullopt}));
  expect_written(QueryTab{"t", "T", "", std::nullopt}, R"({"id":"t","title":"T","content":""})");
  // The member is file_path but its JSON key is filePath. The snake case spelling is an unknown
  // key, so it is skipped without an error and the path stays unset.
  EXPECT_EQ(read_ok<QueryTab>(R"({"id":"t","title":"T","content":"","file_path":"/a"})").file_path, std::nullopt);
  EXPECT_EQ(read_ok<QueryTab>(R"({"id":"t","title":"T","content":"","filePath":"/a"})").file_path, "/a");
  // A tab's array may omit its last element, the path. A cell's array may not omit its optional
  // ones, as shown further down.
  EXPECT_EQ(read_ok<QueryTab>(R"(["t","T","c"])"), (QueryTab{"t", "T", "c", std::nullopt}));
  EXPECT_EQ(read_ok<std::vector<QueryTab>>(R"([["t","T","c","/p"]])").at(0).file_path, "/p");

  const auto cell = read_ok<ScratchpadCell>(R"({"id":"c","cell_type":"sql","content":"x"})");
  EXPECT_EQ(cell.result, std::nullopt);
  EXPECT_EQ(cell.execution_time_ms, std::nullopt);
  EXPECT_EQ(read_ok<ScratchpadCell>(R"(["c","sql","x",null,null])"), cell);
  // A cell type may also be given as an object whose single key is the variant and whose value is
  // null. It is written back as the plain string. The null result reads as absent and loses its
  // key, while an execution time of 0 is a value and stays.
  expect_written(read_ok<ScratchpadCell>(R"({"id":"c","cell_type":{"markdown":null},"content":"x","result":null,)"
                                         R"("execution_time_ms":0})"),
                 R"({"id":"c","cell_type":"markdown","content":"x","execution_time_ms":0})");
  EXPECT_EQ(read_ok<ScratchpadCell>(R"(["c","sql","x",{"a":[]},5])").result, *json::parse(R"({"a":[]})"));

  // In the array form a cell needs five elements, with null standing for a missing result or time,
  // so three or four elements fail even though the object form may leave those keys out. Variant
  // names are case sensitive, and the object form of a variant accepts nothing but null as its
  // content.
  expect_read_errors<ScratchpadCell>({
      {R"(["c","sql","x"])", "invalid length 3, expected struct ScratchpadCell with 5 elements"},
      {R"(["c","sql","x",null])", "invalid length 4, expected struct ScratchpadCell with 5 elements"},
      {R"({"id":"c","cell_type":"SQL","content":"x"})", "unknown variant `SQL`, expected `sql` or `markdown`"},
      {R"({"id":"c","cell_type":{"sql":1},"content":"x"})",
       "invalid type: integer `1`, expected unit variant CellType::sql"},
      {R"({"id":"c","cell_type":null,"content":"x"})", "invalid type: null, expected enum CellType"},
      {R"({"id":"c","content":"x"})", "missing field `cell_type`"},
      {R"({"id":"c","cell_type":"sql","content":"x","execution_time_ms":-5})",
       "invalid value: integer `-5`, expected u64"},
  });

  // With several members missing, the first in declared order is reported, hence id for an input
  // that holds only content.
  expect_read_errors<QueryTab>({
      {R"({"id":"t","title":"T"})", "missing field `content`"},
      {R"({"content":""})", "missing field `id`"},
      {R"(["t","T"])", "invalid length 2, expected struct QueryTab with 4 elements"},
      {R"({"id":"t","title":"T","content":"","filePath":7})", "invalid type: integer `7`, expected a string"},
  });

  // A pad without cells must say so with an empty list: neither a missing key nor null is taken to
  // mean none.
  expect_read_errors<Scratchpad>({
      {R"(["p","P",[],"t"])", "invalid length 4, expected struct Scratchpad with 5 elements"},
      {R"({"id":"p","title":"P","created_at":"t","updated_at":"t"})", "missing field `cells`"},
      {R"({"id":"p","title":"P","cells":null,"created_at":"t","updated_at":"t"})",
       "invalid type: null, expected a sequence"},
  });

  // One bad cell makes the whole document unreadable, and says where.
  const auto bad = json::from_text<Workspace>(
      R"({"scratchpads":[{"id":"p","title":"P","created_at":"t","updated_at":"t","cells":[["c","sql","x"]]}]})");
  ASSERT_FALSE(bad);
  // The cell is an array of three elements where five are needed. The path names each step from
  // the document down to it, with positions counted from zero.
  EXPECT_EQ(bad.error().path, "scratchpads[0].cells[0]");
}

TEST(WorkspaceTest, FreeFormValuesKeepTheirText) {
  const auto w = read_ok<Workspace>(
      R"({"ai":{"first":1.10,"second":12345678901234567890123,"e":1E3,"first":-0,"z":{"k":1,"k":[2]}}})");
  // Repeated keys are allowed inside free-form values, unlike in typed members. The last value
  // wins but keeps the first one's place, so "first" becomes -0 and still comes first, and the
  // nested k becomes [2]. The numbers keep their spelling, as 1E3 and -0 show.
  EXPECT_EQ(json::to_compact(*w.ai), R"({"first":-0,"second":12345678901234567890123,"e":1E3,"z":{"k":[2]}})");
}

// `levels` nested arrays as a cell's result: the cell object sits at level
// 5 of the document, so the deepest array is at level 5 + levels.
std::string document_with_result_depth(int levels) {
  // The five levels above the result are the document, the scratchpads list, the pad, the cells
  // list and the cell. The opening and closing brackets use the same count, so the text stays well
  // formed at any depth.
  return R"({"scratchpads":[{"id":"p","title":"P","created_at":"t","updated_at":"t","cells":[)"
         R"({"id":"c","cell_type":"sql","content":"","result":)" +
         std::string(levels, '[') + std::string(levels, ']') + "}]}]}";
}

TEST(WorkspaceTest, NestingLimit) {
  // 122 arrays below level 5 end at level 127, the deepest that is accepted. One more reaches
  // level 128 and fails.
  const auto deepest = read_ok<Workspace>(document_with_result_depth(122));
  ASSERT_EQ(deepest.scratchpads.size(), 1u);
  EXPECT_TRUE(deepest.scratchpads[0].cells[0].result->is_array());
  EXPECT_EQ(read_error<Workspace>(document_with_result_depth(123)), "recursion limit exceeded");
  // Inside a skipped member too.
  EXPECT_EQ(read_error<Workspace>(R"({"x":)" + std::string(127, '[') + std::string(127, ']') + "}"),
            "recursion limit exceeded");
  // Here the document is level 1, so 126 arrays end at level 127 and pass, while the 127 above
  // reach 128. The limit therefore counts skipped content in the same way as content that is kept.
  EXPECT_TRUE(json::from_text<Workspace>(R"({"x":)" + std::string(126, '[') + std::string(126, ']') + "}"));
}

TEST(GraphStateTest, WritesEveryMember) {
  expect_written(GraphState{}, R"({"node_positions":{},"viewport":null})");
  const auto read = read_ok<GraphState>(R"({"viewport":{"zoom":1,"y":0,"x":0},"node_positions":{"n":{"x":1,"y":2}}})");
  // The input names its keys in another order and uses whole numbers. The output has the declared
  // order and shows the numbers as doubles, so 1 becomes 1.0.
  expect_written(read, R"({"node_positions":{"n":{"x":1.0,"y":2.0}},"viewport":{"x":0.0,"y":0.0,"zoom":1.0}})");
  EXPECT_EQ(read_ok<GraphState>(R"({"viewport":null})"), GraphState{});

  // Only a finite number reads back; the writer prints the others as null.
  GraphState odd;
  // Such a number can only be set in memory, since JSON has no spelling for it. The text written
  // for it is still valid JSON, but null is not accepted where a coordinate is expected.
  odd.node_positions["n"] = NodePosition{std::numeric_limits<double>::quiet_NaN(), 1};
  const std::string text = json::to_compact(odd);
  EXPECT_EQ(text, R"({"node_positions":{"n":{"x":null,"y":1.0}},"viewport":null})");
  EXPECT_EQ(read_error<GraphState>(text), "invalid type: null, expected f64");
}

TEST(GraphStateTest, Reads) {
  GraphState one;
  one.node_positions["n"] = NodePosition{1, 2};
  struct Case {
    std::string input;
    GraphState state;
  };
  // A position may be an object or a two-element array. Keys of the node map may repeat, and the
  // last one wins, so [1,2] replaces the position at 9,9. The unknown keys z and nodePositions are
  // skipped, and 2e0 is accepted here because the member is a double.
  const Case cases[] = {
      {"{}", GraphState{}},
      {"[]", GraphState{}},
      {R"([{"n":{"x":1,"y":2}}])", one},
      {R"({"node_positions":{"n":{"x":1,"y":2,"z":3}}})", one},
      {R"({"node_positions":{"n":{"x":9,"y":9},"n":[1,2]}})", one},
      {R"({"nodePositions":{"m":{"x":1,"y":2}},"node_positions":{"n":{"x":1.0,"y":2e0}}})", one},
  };
  for (const Case& c : cases) EXPECT_EQ(read_ok<GraphState>(c.input), c.state) << c.input;
  EXPECT_EQ(read_ok<NodePosition>("[1,2]"), (NodePosition{1, 2}));

  // GraphState itself may be a short array, but a position needs its two numbers and a viewport
  // its three, in either form. A number inside a string is not converted.
  expect_read_errors<GraphState>({
      {R"({"node_positions":{"n":{"x":1}}})", "missing field `y`"},
      {R"({"node_positions":{"n":[1]}})", "invalid length 1, expected struct NodePosition with 2 elements"},
      {R"({"node_positions":[]})", "invalid type: sequence, expected a map"},
      {R"({"viewport":[0,0]})", "invalid length 2, expected struct Viewport with 3 elements"},
      {R"({"viewport":{"x":0,"y":0,"zoom":"1"}})", "invalid type: string, expected f64"},
      {R"([{},null,1])", "invalid length 3, expected struct GraphState with 2 elements"},
  });
  // Inside a workspace, a bad position makes the document unreadable.
  EXPECT_EQ(read_error<Workspace>(R"({"graph":{"public":{"node_positions":{"n":{"x":1}}}}})"), "missing field `y`");
  EXPECT_EQ(read_error<Viewport>("5"), "invalid type: integer `5`, expected struct Viewport");
}

}  // namespace
}  // namespace zevrindb::core
