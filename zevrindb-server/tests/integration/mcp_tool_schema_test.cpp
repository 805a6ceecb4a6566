// The sidecar's schema and graph tools over HTTP on PostgreSQL, MariaDB and
// SQLite: the schema routes' records under "data", table names that would
// break a statement built by pasting, the graph's limit and key shapes,
// failures answered alone, the schema tool group, and query strings refused
// before any bearer check.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "integration/catalogue_wrapper.hpp"
#include "integration/fixture_databases.hpp"
#include "integration/route_env.hpp"
#include "integration/schema_golden.hpp"
#include "routes/mcp/tool_session.hpp"
#include "support/mcp_tool_env.hpp"
#include "zevrindb/sdk/active_session.hpp"
#include "zevrindb/sdk/mcp_state.hpp"
#include "zevrindb/sdk/session_services.hpp"
#include "zevrindb/sdk/teardown.hpp"

namespace zevrindb::server::testing {
namespace {

using nlohmann::json;
using Ordered = nlohmann::ordered_json;

// A status other than 200 is recorded as a non-fatal failure with the first 500 characters of the
// body, and the caller gets an empty object. Callers that read it with value() and a default carry
// on; those that use at() throw, which ends the test.
json schema_data_of(const ClientResponse& answer) {
  EXPECT_EQ(answer.status, 200u) << answer.body.substr(0, 500);
  return answer.status == 200 ? mcp_answers::body_of(answer).at("data") : json::object();
}

// The constructor saves the fixture database as "db", allows it, pairs a client and connects that
// client, so a test body starts with an open session. pair() has to come before connect(), which
// takes the agent it returns. Members are destroyed in reverse order, so env goes before the
// databases its saved connection points at.
class McpToolSchema : public ::testing::TestWithParam<Kind> {
 protected:
  McpToolSchema() {
    env.save("db", db.connection());
    env.allow({"db"});
    agent = env.pair();
    env.connect(agent, "db");
  }

  ClientResponse get(const std::string& target) { return env.get(target, agent); }
  // The schema is encoded so that a character such as & or a space stays inside the value and does
  // not start another parameter.
  std::string tables_path(const std::string& schema) { return "/api/mcp/tables?schema=" + encode_segment(schema); }
  // The hostile-name test depends on the encoding here: a table name full of special characters
  // has to reach the route as one value.
  std::string table_path(std::string_view route, const std::string& table) {
    return std::string(route) + "?schema=" + encode_segment(db.schema()) + "&table=" + encode_segment(table);
  }
  // The limit is appended as given, without encoding, so callers pass text that is ready for a
  // URL. With nullopt the parameter is left out and the server's default applies; "0" gives
  // "&limit=0".
  std::string graph_path(std::optional<std::string> limit = std::nullopt) {
    return "/api/mcp/graph?schema=" + encode_segment(db.schema()) + (limit ? "&limit=" + *limit : "");
  }
  // Names keep the order of the route's answer. The graph test turns a position in this list into
  // a limit, so sorting or filtering here would break it.
  std::vector<std::string> table_names() {
    std::vector<std::string> names;
    const json listed = schema_data_of(get(tables_path(db.schema())));
    for (const json& t : listed.value("tables", json::array())) names.push_back(t.at("name"));
    return names;
  }
  // The `data` of a golden answer, parsed with its key order.
  Ordered golden_data(const std::string& target) {
    // An empty golden body means nothing is recorded for this kind of database. The result is then
    // a null value, and at() on it throws, so callers use targets that have a golden.
    const std::string body = golden_body(target, GetParam());
    if (body.empty()) return Ordered();
    return Ordered::parse(body).at("data");
  }

  FixtureDatabases db{GetParam()};
  McpToolEnv env;
  McpClient agent;
};

TEST_P(McpToolSchema, AnswersAreTheSchemaRoutesRecords) {
  // The same text as the schema routes, where the golden has it whole.
  const std::pair<std::string, std::string> same[] = {
      {"/api/mcp/schemas", "/api/schemas"},
      {"/api/mcp/schemas?schema=ignored", "/api/schemas"},
      {tables_path(db.schema()), "tables"},
      {tables_path(db.schema()) + "&limit=1&Schema=zzz", "tables"},
      {table_path("/api/mcp/ddl", "customers"), "tables/customers/ddl"},
  };
  // Two of the targets carry parameters that must change nothing: a schema on the schemas route,
  // and a limit and a capitalised "Schema" on the tables route. Parameter names are
  // case-sensitive, so "Schema=zzz" does not clash with "schema".
  for (const auto& [target, golden] : same) {
    const std::string expected = golden_body(golden, GetParam());
    if (expected.empty()) continue;  // MariaDB lists the server's databases
    const ClientResponse answer = get(target);
    EXPECT_EQ(answer.status, 200u) << target;
    // The comparison is on text rather than parsed JSON, so key order and spacing count as well.
    EXPECT_EQ(normalised_catalogue(answer.body, db), expected) << target;
  }

  // A description is the four lists of the schema routes, in one object.
  Ordered customers = Ordered::parse(normalised_catalogue(get(table_path("/api/mcp/table", "customers")).body, db));
  // ordered_json keeps an object as a sequence, so equality depends on key order: columns,
  // constraints, foreign_keys, indexes, inside a single "data" key. The foreign key list of
  // customers is written out as an empty array, the other three come from the goldens.
  Ordered expected = {{"data",
                       {{"columns", golden_data("tables/customers/columns").at("columns")},
                        {"constraints", golden_data("tables/customers/constraints").at("constraints")},
                        {"foreign_keys", Ordered::array()},
                        {"indexes", golden_data("tables/customers/indexes").at("indexes")}}}};
  EXPECT_EQ(customers, expected);
  // orders takes its foreign keys from a golden, which covers the list that customers leaves
  // empty.
  Ordered orders =
      Ordered::parse(normalised_catalogue(get(table_path("/api/mcp/table", "orders")).body, db)).at("data");
  EXPECT_EQ(orders.at("constraints"), golden_data("tables/orders/constraints").at("constraints"));
  EXPECT_EQ(orders.at("foreign_keys"), golden_data("tables/orders/foreign-keys").at("foreign_keys"));
  EXPECT_EQ(orders.at("indexes"), golden_data("tables/orders/indexes").at("indexes"));
  // The columns are checked by name alone, in table order.
  std::vector<std::string> columns;
  for (const Ordered& c : orders.at("columns")) columns.push_back(c.at("name"));
  EXPECT_EQ(columns, (std::vector<std::string>{"id", "customer_id", "placed_at", "total"}));

  // A table with no keys or indexes keeps its lists, empty.
  const json events_view = schema_data_of(get(table_path("/api/mcp/table", "big_customers")));
  // at() throws on a missing key and null differs from [], so a list passes only when it is
  // present and empty.
  for (const char* key : {"constraints", "foreign_keys", "indexes"}) {
    EXPECT_EQ(events_view.at(key), json::array()) << key;
  }
}

// The tables are added first, then listed, described and drawn through the routes. The closing
// counts go straight to the database, so a name that had run as SQL and dropped or emptied one of
// these tables would show up there.
TEST_P(McpToolSchema, HostileTableNamesAreListedAndDescribedAndChangeNothing) {
  db.add_hostile_tables();
  const std::vector<std::string> listed = table_names();
  for (const std::string& name : FixtureDatabases::hostile_names()) {
    SCOPED_TRACE(name);
    EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end());
    const json described = schema_data_of(get(table_path("/api/mcp/table", name)));
    std::vector<std::string> columns;
    for (const json& c : described.value("columns", json::array())) columns.push_back(c.at("name"));
    // The hostile tables share the columns id and label, so a description of some other table, or
    // an empty one, fails here.
    EXPECT_EQ(columns, (std::vector<std::string>{"id", "label"}));
    if (GetParam() != Kind::Sqlite) {
      EXPECT_EQ(described.at("constraints").size(), 1u) << described.dump();
    }
    const json ddl = schema_data_of(get(table_path("/api/mcp/ddl", name)));
    // The default "" turns a missing ddl key into a failed search with the answer printed, not an
    // exception.
    EXPECT_NE(ddl.value("ddl", "").find("label"), std::string::npos) << ddl.dump();
  }
  // No limit is sent, so the two counts agree only while the schema holds no more tables than the
  // default limit, which the wide-schema test puts at 200.
  const json graph = schema_data_of(get(graph_path()));
  EXPECT_EQ(graph.at("nodes").size(), listed.size());
  for (const std::string& name : FixtureDatabases::hostile_names()) {
    // One row per hostile table is what add_hostile_tables leaves; reading it needs the name
    // quoted for the database at hand.
    EXPECT_EQ(db.scalar("SELECT count(*) FROM " + db.quoted(name)), "1") << name;
  }
  EXPECT_EQ(db.scalar("SELECT count(*) FROM " + db.quoted("customers")), "3");
}

// The tables that matter are links, with a two-column key (a, b) to pairs and a key parent to its
// own id, and cross_refs, whose key leads into another schema. The first half reads the whole
// graph, the second cuts it so that links stays and pairs does not.
TEST_P(McpToolSchema, GraphDrawsTheKeysOfTheTablesItKeeps) {
  db.add_key_shapes();
  const json graph = schema_data_of(get(graph_path()));
  std::vector<json> from_links;
  for (const json& edge : graph.at("edges")) {
    EXPECT_NE(edge.at("source"), "cross_refs") << "a key into another schema draws no edge";
    if (edge.at("source") == "links") from_links.push_back(edge);
  }
  // The composite key: two edges under one id; the self-reference: one edge.
  std::vector<json> to_pairs;
  std::vector<json> to_itself;
  // Whatever does not point at pairs lands in to_itself, so a stray edge from links to a third
  // table breaks the size check of one instead of going unnoticed.
  for (const json& edge : from_links) (edge.at("target") == "pairs" ? to_pairs : to_itself).push_back(edge);
  // These sizes are asserted because the lines below index into both vectors.
  ASSERT_EQ(to_pairs.size(), 2u) << graph.at("edges").dump();
  ASSERT_EQ(to_itself.size(), 1u) << graph.at("edges").dump();
  // The shared id is what tells a reader of the graph that the two edges belong to one key. The
  // label repeats it.
  EXPECT_EQ(to_pairs[0].at("id"), to_pairs[1].at("id"));
  EXPECT_EQ(to_pairs[0].at("label"), to_pairs[0].at("id"));
  // A set, because the order of the two column edges is not part of what is checked.
  const std::set<std::string> pair_columns = {to_pairs[0].at("source_column"), to_pairs[1].at("source_column")};
  EXPECT_EQ(pair_columns, (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(to_itself[0].at("target"), "links");
  EXPECT_EQ(to_itself[0].at("source_column"), "parent");
  EXPECT_EQ(to_itself[0].at("target_column"), "id");
  if (GetParam() != Kind::Sqlite) {
    // The key of cross_refs draws no edge, yet its second column must still be marked as a foreign
    // key.
    for (const json& node : graph.at("nodes")) {
      if (node.at("id") != "cross_refs") continue;
      EXPECT_EQ(node.at("columns")[1].at("is_foreign_key"), true) << node.dump();
    }
  }

  // Cut right after `links`: `pairs` is beyond the limit, so its key marks
  // the columns but draws nothing.
  const std::vector<std::string> names = table_names();
  // Position plus one is the limit that makes links the last table kept: at index 4 the limit is 5
  // and tables 0 to 4 remain. This relies on the graph and the tables route using the same order.
  const auto links_at = std::find(names.begin(), names.end(), "links") - names.begin();
  const json cut = schema_data_of(get(graph_path(std::to_string(links_at + 1))));
  // Asserted before back(), which must not be called on an empty array.
  ASSERT_EQ(cut.at("nodes").size(), static_cast<std::size_t>(links_at + 1));
  const json links = cut["nodes"].back();
  EXPECT_EQ(links.at("id"), "links");
  for (const json& column : links.at("columns")) {
    // In links every column except id takes part in a key, so a, b and parent must be marked and
    // id must not, although pairs itself is cut away.
    EXPECT_EQ(column.at("is_foreign_key"), column.at("name") != "id") << column.dump();
  }
  for (const json& edge : cut.at("edges")) EXPECT_NE(edge.at("target"), "pairs") << edge.dump();

  // A limit of 0 is raised to 1, so the graph still has a node.
  EXPECT_EQ(schema_data_of(get(graph_path("0"))).at("nodes").size(), 1u);
}

// The group switches: schema off stops the five schema tools and leaves the
// query tool; query off the reverse. Each refusal is in the activity log.
TEST_P(McpToolSchema, ToolGroupsGateTheirRoutes) {
  // The five paths are built once and reused for both switch settings and again after the
  // disconnect.
  const std::vector<std::string> schema_routes = {"/api/mcp/schemas", tables_path(db.schema()),
                                                  table_path("/api/mcp/table", "customers"),
                                                  table_path("/api/mcp/ddl", "customers"), graph_path()};
  const auto query = [&] { return env.post("/api/mcp/query", R"({"sql":"SELECT 1"})", agent); };
  // The first pass has schema off and query on, the second the reverse, so each group is seen both
  // open and closed.
  for (const bool schema_on : {false, true}) {
    env.allow({"db"}, [&](core::McpSettings& settings) {
      settings.tool_groups.schema = schema_on;
      settings.tool_groups.query = !schema_on;
    });
    // The log keeps growing across passes, so refusals are measured against a count taken just
    // before the requests.
    const std::size_t denials = env.mcp().count("mcp_denied");
    for (const std::string& target : schema_routes) {
      const ClientResponse answer = get(target);
      if (schema_on) {
        EXPECT_EQ(answer.status, 200u) << target;
        continue;
      }
      EXPECT_EQ(answer.status, 403u) << target;
      EXPECT_EQ(mcp_answers::body_of(answer),
                (json{{"error",
                       {{"code", "MCP_NOT_AUTHORIZED"},
                        {"message", "MCP authorization failed: tool group is disabled in Settings"},
                        {"status", 403}}}}))
          << target;
    }
    const ClientResponse queried = query();
    EXPECT_EQ(queried.status, schema_on ? 403u : 200u) << queried.body;
    // With schema off the five schema routes are refused and the query passes, which adds 5
    // entries; with query off the single query adds 1.
    const std::size_t refused = schema_on ? 1 : schema_routes.size();
    EXPECT_EQ(env.mcp().count("mcp_denied"), denials + refused);
    std::string last_denial;
    // The loop keeps the last match, so it relies on activity() listing older entries first. In
    // the second pass the log also holds the schema refusals of the first.
    for (const json& entry : env.mcp().activity()) {
      if (entry.at("action") == "mcp_denied") last_denial = entry.at("details");
    }
    // The answer to the client says just that a tool group is disabled; the log entry also names
    // which one.
    EXPECT_EQ(last_denial, std::string("not_authorized: tool group '") + (schema_on ? "query" : "schema") +
                               "' is disabled in Settings");
  }

  // Without a session every schema tool says so.
  env.allow({"db"});
  // Asserted, since the refusals below mean nothing while the session is still open.
  ASSERT_EQ(env.del("/api/mcp/disconnect", agent).status, 200u);
  for (const std::string& target : schema_routes) {
    const ClientResponse answer = get(target);
    EXPECT_EQ(answer.status, 403u) << target;
    // A disabled group answers 403 as well, so the code is what tells a missing session apart.
    EXPECT_EQ(error_of(answer).value("code", ""), "MCP_NO_SESSION") << target;
  }
}

// A session closed after it was found and before the catalogue read: the
// routes reopen it rather than answer 401.
TEST_P(McpToolSchema, ASessionLostBetweenTheStepsIsReopened) {
  for (const std::string& target :
       {std::string("/api/mcp/schemas"), table_path("/api/mcp/table", "customers"), graph_path()}) {
    // Counts how often a request finds its session: once before it is dropped and once after the
    // reopening.
    int found = 0;
    // The hook runs between finding the session and reading the catalogue. It holds references to
    // found and env, so it must be cleared before this iteration ends.
    routes::mcp::set_session_found_hook([&](std::string token) -> boost::asio::awaitable<void> {
      // The session is dropped on the first call alone; dropping it on the second too would close
      // the reopened one.
      if (found++ == 0) {
        auto dropping = env.engine().teardown().disconnect(std::move(token));
        (void)co_await std::move(dropping);
      }
    });
    const ClientResponse answer = get(target);
    // Cleared before the checks, so that no later request calls a lambda whose counter is gone.
    routes::mcp::set_session_found_hook({});
    EXPECT_EQ(answer.status, 200u) << target << ": " << answer.body;
    EXPECT_EQ(found, 2) << target;
  }
  // Three targets with one reopening each make three log entries.
  EXPECT_EQ(env.mcp().count("mcp_reconnect"), 3u);
}

// GoogleTest accepts letters, digits and underscores in a parameter name and needs the names to be
// unique, so kind_name has to keep to that.
std::string schema_test_name(const ::testing::TestParamInfo<Kind>& info) { return kind_name(info.param); }
INSTANTIATE_TEST_SUITE_P(Databases, McpToolSchema, ::testing::Values(Kind::Postgres, Kind::MariaDb, Kind::Sqlite),
                         schema_test_name);

TEST(McpToolGraph, AWideSchemaIsCutAtTheLimitInForce) {
  FixtureDatabases db(Kind::Postgres);
  db.add_wide_schema(250);
  McpToolEnv env;
  env.save("pg", db.connection());
  env.allow({"pg"});
  const McpClient agent = env.pair();
  env.connect(agent, "pg");
  struct Case {
    std::string query;
    std::size_t nodes;
    std::string last;
  };
  // Without a limit 200 of the 250 tables are drawn; 5000 exceeds what exists and gives all 250; 0
  // becomes 1. %2B3 decodes to "+3" and is read as 3, while a bare + in a query string could be
  // taken for a space.
  const Case cases[] = {
      {"", 200, "t200"}, {"&limit=5000", 250, "t250"}, {"&limit=0", 1, "t001"}, {"&limit=%2B3", 3, "t003"}};
  for (const Case& c : cases) {
    const json graph = schema_data_of(env.get("/api/mcp/graph?schema=wide" + c.query, agent));
    // Asserted, as the next two lines read the last and first node. Together they show that the
    // cut takes tables off the end.
    ASSERT_EQ(graph.at("nodes").size(), c.nodes) << c.query;
    EXPECT_EQ(graph["nodes"].back().at("id"), c.last) << c.query;
    EXPECT_EQ(graph["nodes"][0].at("id"), "t001") << c.query;
  }
}

// Failures of the catalogue reads, on a driver that lets them fail: the
// error alone, never part of an answer.
TEST(McpToolGraph, AFailingReadAnswersItsErrorAlone) {
  // The client connects normally first. Its session is then replaced, under the same token, by one
  // whose driver wraps the real one and fails on request, so the routes run unchanged up to the
  // failing read.
  FixtureDatabases db(Kind::Sqlite);
  McpToolEnv env;
  env.save("file", db.connection());
  env.allow({"file"});
  const McpClient agent = env.pair();
  env.connect(agent, "file");
  const std::string token = env.engine_token(agent);
  auto handles = env.engine().session_services().session_handles(token);
  // The driver is taken from these handles, so the test cannot go on without them.
  ASSERT_TRUE(handles);
  auto wrapper = std::make_shared<CatalogueWrapper>(handles->driver);
  // Both failures are switched on together. The graph reports the foreign keys; the table
  // description, which has a foreign key list too, must report the indexes.
  wrapper->failing_foreign_keys = true;
  wrapper->failing_indexes = true;
  sdk::ActiveSession session;
  session.info = core::json::JsonValue(
      core::json::JsonObject{{"database_type", std::string("sqlite")}, {"mcp_client_id", agent.id}});
  session.driver = wrapper;
  // The agent's requests resolve to this token, so from here on they reach the wrapper.
  env.engine().insert_session_for_testing(token, std::move(session));

  for (const auto& [target, message] :
       {std::pair{std::string("/api/mcp/graph?schema=main"), "Query failed: foreign keys unreadable"},
        std::pair{std::string("/api/mcp/table?schema=main&table=orders"), "Query failed: indexes unreadable"}}) {
    const ClientResponse answer = env.get(target, agent);
    EXPECT_EQ(answer.status, 400u) << target;
    // The whole body is compared, so a "data" key next to the error would fail.
    EXPECT_EQ(mcp_answers::body_of(answer),
              (json{{"error", {{"code", "QUERY_FAILED"}, {"message", message}, {"status", 400}}}}))
        << target;
  }
}

// Query strings that do not fit their record are refused before the bearer
// check: no token is sent.
TEST(McpToolQueryStrings, AreRefusedBeforeAuthentication) {
  // No client is paired and no connection saved, so a 400 here cannot depend on a session.
  McpToolEnv env;
  const std::string prefix = "Failed to deserialize query string: ";
  // An empty reason means that just the prefix is checked. When both fields of a table request are
  // missing, schema is the one reported. 18446744073709551616 is 2^64, one more than an unsigned
  // 64-bit integer can hold.
  const std::pair<std::string, std::string> cases[] = {
      {"/api/mcp/tables", "missing field `schema`"},
      {"/api/mcp/tables?Schema=app", "missing field `schema`"},
      {"/api/mcp/tables?schema=a&schema=b", "duplicate field `schema`"},
      {"/api/mcp/table?schema=app", "missing field `table`"},
      {"/api/mcp/table", "missing field `schema`"},
      {"/api/mcp/ddl?table=t", "missing field `schema`"},
      {"/api/mcp/graph?limit=3", "missing field `schema`"},
      {"/api/mcp/graph?schema=app&limit=-1", ""},
      {"/api/mcp/graph?schema=app&limit=abc", ""},
      {"/api/mcp/graph?schema=app&limit=", ""},
      {"/api/mcp/graph?schema=app&limit=18446744073709551616", ""},
  };
  for (const auto& [target, reason] : cases) {
    // The empty last argument sends no headers, hence no bearer token.
    const ClientResponse answer = env.mcp().world().send("GET", target, {});
    EXPECT_EQ(answer.status, 400u) << target;
    EXPECT_TRUE(answer.body.starts_with(prefix)) << target << ": " << answer.body;
    if (!reason.empty()) {
      EXPECT_EQ(answer.body, prefix + reason) << target;
    }
  }
  // Past the reader, the bearer check answers.
  EXPECT_EQ(env.mcp().world().send("GET", "/api/mcp/tables?schema=app", {}).status, 401u);
}

}  // namespace
}  // namespace zevrindb::server::testing
