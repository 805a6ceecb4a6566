/*
 * Checks the three steps between a tool call and the desktop's HTTP interface: which tools a
 * client is shown, which groups a status answer grants, and which request a call turns into. The
 * catalogue tests filter by the released names and the grants together. The request tests render
 * each planned request as one line of text, so that method, path, parameters and refusals can all
 * be compared in a table.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "zevrindb/mcp/manifest.hpp"
#include "zevrindb/mcp/ops.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::mcp {
namespace {

using nlohmann::json;

// Dereferences the parse result unchecked, so the embedded manifest has to be valid for these
// tests to run.
std::vector<std::string> released() { return parse_manifest(embedded_manifest_text())->tools.released; }

std::vector<std::string> names(const std::vector<ToolSpec>& tools) {
  std::vector<std::string> out;
  for (const auto& tool : tools) out.emplace_back(tool.name);
  return out;
}

TEST(Catalog, ListsTheFourteenToolsExactlyAsTheFixtureHasThem) {
  const auto fixture_path = zevrindb::testing::source_root() / "zevrindb-mcp/tests/e2e/tools.fixture.json";
  std::ifstream in(fixture_path);
  ASSERT_TRUE(in) << fixture_path;
  const json fixture = json::parse(in);
  json listed = json::array();
  // With every released tool and every group granted, nothing is filtered out, so the whole
  // catalogue is compared. The position of each tool in the array counts too.
  for (const auto& tool : visible_tools(released(), GrantedGroups::all())) listed.push_back(to_mcp_tool(tool));
  ASSERT_EQ(listed.size(), 14U);
  // nlohmann writes keys in ascending byte order, as the sidecar must.
  EXPECT_EQ(listed.dump(), fixture.dump());
}

TEST(Catalog, VisibleToolsFollowReleaseAndGrantsInCatalogueOrder) {
  const auto all = released();
  // The names are given as query, connect and come back as connect, query: the catalogue sets the
  // order, not the list passed in.
  EXPECT_EQ(names(visible_tools({"query", "connect"}, GrantedGroups::all())),
            (std::vector<std::string>{"connect", "query"}));
  EXPECT_TRUE(visible_tools({}, GrantedGroups::all()).empty());
  // Names must match exactly; neither a capital letter nor a trailing space is forgiven.
  EXPECT_TRUE(visible_tools({"Query", "query "}, GrantedGroups::all()).empty());

  // Withholding perf drops the three perf tools, 14 - 3 = 11, and as they stand last in the
  // catalogue, query becomes the final entry.
  const auto no_perf = visible_tools(all, GrantedGroups{.schema = true, .query = true, .perf = false});
  ASSERT_EQ(no_perf.size(), 11U);
  EXPECT_EQ(no_perf.back().name, "query");
  // With every group withheld, five tools remain. They depend on no grant, so a client can still
  // list, open and leave connections.
  const auto connection_only = visible_tools(all, GrantedGroups{.schema = false, .query = false, .perf = false});
  EXPECT_EQ(names(connection_only), (std::vector<std::string>{"list_connections", "connect", "disconnect",
                                                              "list_databases", "switch_database"}));
}

TEST(GrantedGroupsFromStatus, OnlyAnExplicitFalseWithholdsAGroup) {
  struct Case {
    json status;
    GrantedGroups expected;
  };
  // A null status, a missing tool_groups or one of the wrong type grants everything. Within it,
  // null, the string "false" and the number 0 are not the boolean false, so those groups stay
  // granted, as do groups that are not named.
  const Case cases[] = {
      {json(), GrantedGroups::all()},
      {json::object(), GrantedGroups::all()},
      {{{"tool_groups", nullptr}}, GrantedGroups::all()},
      {{{"tool_groups", "perf"}}, GrantedGroups::all()},
      {{{"tool_groups", {{"schema", nullptr}, {"query", "false"}, {"perf", 0}}}}, GrantedGroups::all()},
      {{{"tool_groups", {{"perf", false}}}}, {.schema = true, .query = true, .perf = false}},
      {{{"tool_groups", {{"schema", false}, {"query", true}, {"perf", false}}}},
       {.schema = false, .query = true, .perf = false}},
  };
  for (const auto& c : cases) EXPECT_EQ(GrantedGroups::from_status(c.status), c.expected) << c.status.dump();
}

// The request a call becomes, rendered so a table can hold it.
std::string render(const std::expected<PlannedRequest, std::string>& planned) {
  if (!planned) return "refused: " + planned.error();
  // The plan holds one of three request kinds. The last line takes whatever is left to be a
  // delete, and std::get would throw if a further kind were added without a branch here.
  if (const auto* read = std::get_if<ReadRequest>(&*planned)) {
    std::string out = "GET " + read->path;
    // Parameters appear in the order the plan holds them, so the expected texts fix that order as
    // well.
    for (const auto& [name, value] : read->query) out += " " + name + "=" + value;
    return out;
  }
  if (const auto* write = std::get_if<WriteRequest>(&*planned)) return "POST " + write->path + " " + write->body.dump();
  return "DELETE " + std::get<DeleteRequest>(*planned).path;
}

TEST(PlanRequest, EveryToolBecomesItsOneRequest) {
  struct Case {
    std::string tool;
    json arguments;
    std::string expected;
  };
  // A required string that is absent, empty or not a string is refused by name, and schema is
  // reported before table when both are missing. Optional integers that are negative, fractional
  // or given as text are dropped without an error, while 0 is kept. Strings pass through
  // untrimmed. An empty sort_dir is still sent, since the refusal of empty strings applies to
  // required ones. For get_graph, schema comes before limit although JSON sorts the arguments the
  // other way round.
  const Case cases[] = {
      {"list_connections", json::object(), "GET /api/mcp/connections"},
      {"connect", {{"connection_id", "c-1"}}, R"(POST /api/mcp/connect {"connection_id":"c-1"})"},
      {"connect", {{"connection_id", ""}}, "refused: missing required argument: connection_id"},
      {"disconnect", {{"anything", 1}}, "DELETE /api/mcp/disconnect"},
      {"list_databases", json::object(), "GET /api/mcp/databases"},
      {"switch_database", {{"database", " app "}}, R"(POST /api/mcp/database {"database":" app "})"},
      {"switch_database", {{"database", 5}}, "refused: missing required argument: database"},
      {"list_schemas", json::object(), "GET /api/mcp/schemas"},
      {"list_tables", {{"schema", "public"}}, "GET /api/mcp/tables schema=public"},
      {"list_tables", json::object(), "refused: missing required argument: schema"},
      {"describe_table", {{"schema", "s"}, {"table", "t"}}, "GET /api/mcp/table schema=s table=t"},
      {"describe_table", json::object(), "refused: missing required argument: schema"},
      {"describe_table", {{"schema", "s"}}, "refused: missing required argument: table"},
      {"get_ddl", {{"table", "t"}, {"schema", "s"}}, "GET /api/mcp/ddl schema=s table=t"},
      {"get_graph", {{"limit", 12}, {"schema", "s"}}, "GET /api/mcp/graph schema=s limit=12"},
      {"get_graph", {{"schema", "s"}, {"limit", -1}}, "GET /api/mcp/graph schema=s"},
      {"query",
       {{"sql", "SELECT 1"}, {"max_rows", 20}, {"offset", 40}},
       R"(POST /api/mcp/query {"max_rows":20,"offset":40,"sql":"SELECT 1"})"},
      {"query", {{"sql", "SELECT 1"}, {"max_rows", -5}}, R"(POST /api/mcp/query {"sql":"SELECT 1"})"},
      {"query", {{"sql", "SELECT 1"}, {"max_rows", 2.5}}, R"(POST /api/mcp/query {"sql":"SELECT 1"})"},
      {"query", {{"sql", "SELECT 1"}, {"max_rows", "20"}}, R"(POST /api/mcp/query {"sql":"SELECT 1"})"},
      {"query",
       {{"sql", "SELECT 1"}, {"max_rows", 0}, {"offset", 0}},
       R"(POST /api/mcp/query {"max_rows":0,"offset":0,"sql":"SELECT 1"})"},
      {"query", {{"sql", " SELECT 1 "}}, R"(POST /api/mcp/query {"sql":" SELECT 1 "})"},
      {"query", {{"sql", ""}}, "refused: missing required argument: sql"},
      {"query", {{"sql", nullptr}}, "refused: missing required argument: sql"},
      {"query", json::object(), "refused: missing required argument: sql"},
      {"perf_snapshot", json::object(), "GET /api/mcp/perf/snapshot"},
      {"perf_processes", json::object(), "GET /api/mcp/perf/processes"},
      {"perf_top_queries",
       {{"sort_dir", "up"}, {"hours", 0}, {"sort_col", "anything"}},
       "GET /api/mcp/perf/top-queries hours=0 sort_col=anything sort_dir=up"},
      {"perf_top_queries",
       {{"hours", 1.5}, {"sort_col", 3}, {"sort_dir", ""}},
       "GET /api/mcp/perf/top-queries sort_dir="},
      {"drop_table", json::object(), "refused: unknown tool: drop_table"},
      {"Query", {{"sql", "SELECT 1"}}, "refused: unknown tool: Query"},
  };
  for (const auto& c : cases) EXPECT_EQ(render(plan_request(c.tool, c.arguments)), c.expected) << c.tool;
}

TEST(PlanRequest, AHugeIntegerIsLeftOut) {
  // Beyond 64 bits the number is no longer an integer to the parser.
  const auto arguments = json::parse(R"({"sql":"SELECT 1","max_rows":123456789012345678901234})");
  // The parser turns the 24-digit number into a floating-point value, so max_rows is dropped just
  // as 2.5 is in the table above, and the query is still sent.
  EXPECT_EQ(render(plan_request("query", arguments)), R"(POST /api/mcp/query {"sql":"SELECT 1"})");
}

}  // namespace
}  // namespace zevrindb::mcp
