/*
 * Checks the assembled router against a written table of its routes, then checks how it answers
 * real requests. The table text is parsed into records and compared, index by index, with both the
 * built router and the static route table, so the order of registration is part of what is tested.
 * The remaining tests replace handlers, send requests over sockets and add an extra route, to show
 * how paths are matched, which methods are offered and how failures are turned into answers. Each
 * test builds its router after SetUp has cleared the environment.
 */
#include "zevrindb/server/router.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <typeindex>

#include "lib/route_inputs.hpp"
#include "lib/route_table.hpp"
#include "routes/connection_records.hpp"
#include "routes/debug_records.hpp"
#include "routes/entra_records.hpp"
#include "routes/mcp_records.hpp"
#include "routes/query_records.hpp"
#include "zevrindb/core/json/value.hpp"
#include "support/http_client.hpp"
#include "support/signed_in.hpp"
#include "support/test_server.hpp"

namespace zevrindb::server {
namespace {

using testing::fetch;
using testing::TestServer;

// Every API route, in registration order: method, path, who may call it,
// what its handler reads before it runs ("body:" a JSON body record,
// "query:" a query-string record, "raw" the bounded body, "-" nothing more
// than the path), then "end" for a write that runs to its end when its client
// goes away and "tool" for an MCP tool route under the tool-activity log.
constexpr std::string_view kRouteTable = R"(
GET /api/health Open -
GET /api/version-check Public -
POST /api/connect Public body:ConnectRequest
POST /api/connect/test Public body:ConnectRequest
DELETE /api/disconnect Session - end
POST /api/disconnect Session - end
POST /api/heartbeat SessionWhileLocked -
GET /api/auth/url-login Public -
POST /api/auth/url-login Public -
POST /api/auth/handoff Public -
POST /api/auth/entra/start Public body:StartRequest
POST /api/auth/entra/callback Open body:CallbackRequest
POST /api/auth/entra/poll Public body:PollRequest
POST /api/demo/connect Public -
GET /api/session Public -
POST /api/session/app Public -
GET /api/connections/group Session -
GET /api/schemas Session -
PUT /api/schemas/{schema}/use Session -
GET /api/schemas/{schema}/tables Session -
GET /api/schemas/{schema}/tables/{table}/columns Session -
GET /api/schemas/{schema}/tables/{table}/constraints Session -
GET /api/schemas/{schema}/tables/{table}/foreign-keys Session -
GET /api/schemas/{schema}/tables/{table}/indexes Session -
GET /api/schemas/{schema}/tables/{table}/view-definition Session -
GET /api/schemas/{schema}/tables/{table}/ddl Session -
GET /api/autocomplete Session -
POST /api/autocomplete Session -
POST /api/query Session -
POST /api/query/confirm Session -
POST /api/broadcast-query Session -
GET /api/query/history Session -
DELETE /api/query/history Session - end
GET /api/data/{schema}/{table} Session query:RowQueryOptions
POST /api/data/{schema}/{table} Session -
PUT /api/data/{schema}/{table}/update Session -
POST /api/data/{schema}/{table}/delete Session -
GET /api/metadata Session -
GET /api/databases Session -
POST /api/switch-database Session -
GET /api/audit Session query:AuditQuery
POST /api/export Session -
GET /api/export/download Session query:ExportRequest
POST /api/download Session raw
GET /api/download/{id} Session -
GET /api/graph/{schema} Session query:GraphParams
POST /api/import Session -
GET /api/perf/snapshot Session -
GET /api/perf/processes Session -
GET /api/perf/query-sample Session query:QueryMap
POST /api/perf/kill Session -
POST /api/perf/kill-batch Session -
POST /api/perf/reset-top-query-stats Session -
GET /api/perf/top-queries Session query:QueryMap
GET /api/oracle/client-status Public -
POST /api/ai/generate-sql Session -
POST /api/ai/chat Session -
GET /api/ai/providers Session -
GET /api/ws/query Session -
GET /api/ws/ai-chat Session -
GET /api/settings Session -
POST /api/settings Session - end
GET /api/settings-public Public -
DELETE /api/settings/ai/all AiConfig - end
DELETE /api/settings/ai/providers/{provider_id} AiConfig - end
GET /api/settings/ai Session -
POST /api/settings/ai AiConfig - end
DELETE /api/settings/ai AiConfig - end
GET /api/settings/ai-public Public -
POST /api/settings/ai/preferences AiConfig - end
GET /api/connections/saved Session -
POST /api/connections/saved Session - end
POST /api/connections/saved/from-session Session - end
POST /api/ai/reload AiConfig - end
POST /api/settings/ai/test AiConfig - end
GET /api/settings/ai/providers/{provider_id}/secrets AiConfig -
POST /api/settings/ai/bedrock/models AiConfig - end
POST /api/settings/ai/models AiConfig - end
DELETE /api/connections/saved/{id} Session - end
POST /api/connections/saved/{id}/connect UiApproval - end
GET /api/connections/saved-public Public -
POST /api/connections/saved-public/{id}/connect Public - end
GET /api/zevrin-vault Session -
POST /api/zevrin-vault UiApproval - end
GET /api/zevrin-vault-public Public -
POST /api/zevrin-vault-public Public - end
DELETE /api/zevrin-vault/{vault_id} UiApproval - end
DELETE /api/zevrin-vault-public/{vault_id} Public - end
POST /api/zevrin-vault/{vault_id}/refresh UiApproval - end
POST /api/zevrin-vault-public/{vault_id}/refresh Public - end
GET /api/storage/vault Public -
POST /api/storage/vault Public - end
DELETE /api/storage/vault Public - end
GET /api/storage/vault/folders Public query:ListFoldersQuery
PATCH /api/storage/vault/record-type Public - end
POST /api/storage/sync Public - end
POST /api/storage/sync/cancel Session - end
GET /api/storage/sync/progress Public -
DELETE /api/storage/local Public - end
GET /api/lock Public -
POST /api/lock Public - end
POST /api/lock/unlock Public - end
POST /api/reset/factory Public - end
POST /api/quit Public - end
GET /api/debug/log-level Session -
POST /api/debug/log-level UiApproval body:SetLogLevelRequest end
POST /api/debug/open-log-dir UiApproval - end
POST /api/debug/open-url Public body:OpenUrlRequest end
GET /api/scratchpads Session -
GET /api/scratchpads/{id} Session -
PUT /api/scratchpads/{id} Session - end
DELETE /api/scratchpads/{id} Session - end
GET /api/state/ui Session -
POST /api/state/ui Session - end
GET /api/state/graph/{schema} Session -
POST /api/state/graph/{schema} Session - end
GET /api/state/query-editor Session -
POST /api/state/query-editor Session - end
GET /api/state/query-tabs Session -
POST /api/state/query-tabs Session - end
POST /api/mcp/pair Open body:PairRequest end
POST /api/mcp/pair/verify Open body:VerifyRequest end
GET /api/mcp/pair/{pairing_id} Open -
POST /api/mcp/pair/{pairing_id}/respond Mcp body:RespondRequest end
GET /api/mcp/pair-requests Mcp -
GET /api/mcp/status Open -
GET /api/mcp/settings Session -
POST /api/mcp/settings Mcp body:JsonValue end
PUT /api/mcp/settings/overrides/{client_id} Mcp body:JsonValue end
DELETE /api/mcp/settings/overrides/{client_id} Mcp - end
GET /api/mcp/clients Session -
GET /api/mcp/activity Session query:ActivityQuery
DELETE /api/mcp/activity Mcp - end
GET /api/mcp/activity/status Session -
GET /api/mcp/install/config Session -
POST /api/mcp/install/mcpb Session body:InstallMcpbRequest end
GET /api/mcp/install/claude-code Session -
POST /api/mcp/install/claude-code Session - end
POST /api/mcp/clients/revoke-all Session - end
POST /api/mcp/clients/{client_id}/revoke Session - end
GET /api/mcp/connections Open - tool
POST /api/mcp/connect Open body:ToolConnectRequest tool
DELETE /api/mcp/disconnect Open - end tool
GET /api/mcp/databases Open - tool
POST /api/mcp/database Open body:ToolSwitchDatabaseRequest tool
GET /api/mcp/schemas Open - tool
GET /api/mcp/tables Open query:ToolSchemaParams tool
GET /api/mcp/table Open query:ToolTableParams tool
GET /api/mcp/ddl Open query:ToolTableParams tool
GET /api/mcp/graph Open query:ToolGraphParams tool
POST /api/mcp/query Open body:ToolQueryRequest tool
GET /api/mcp/perf/snapshot Open - tool
GET /api/mcp/perf/processes Open - tool
GET /api/mcp/perf/top-queries Open query:QueryMap tool
)";

// One parsed line of kRouteTable. The strings stay in the table's own spelling, so they compare
// directly with method_name, access_name and input_name; the two flags stay false unless a
// trailing word sets them.
struct ExpectedRoute {
  std::string method;
  std::string path;
  std::string access;
  std::string input;
  bool runs_to_end = false;
  bool tool_activity = false;
};

// Splits the table into lines and each line into words. The columns are found by position alone,
// so every route line needs all four, with "-" standing in where there is no input.
std::vector<ExpectedRoute> expected_routes() {
  std::vector<ExpectedRoute> out;
  std::istringstream lines{std::string(kRouteTable)};
  std::string line;
  while (std::getline(lines, line)) {
    // The raw string opens with a line break, so its first line is empty and has to be skipped.
    if (line.empty()) continue;
    std::istringstream words(line);
    ExpectedRoute route;
    words >> route.method >> route.path >> route.access >> route.input;
    // Reads whatever words remain, in either order. "DELETE /api/mcp/disconnect Open - end tool"
    // sets both flags, and a line that stops after its input sets neither. Any other word is
    // passed over without effect.
    for (std::string mark; words >> mark;) {
      route.runs_to_end = route.runs_to_end || mark == "end";
      route.tool_activity = route.tool_activity || mark == "tool";
    }
    out.push_back(route);
  }
  return out;
}

// Clears the variables that build_router reads, for the life of a test.
class RouterTest : public ::testing::Test {
 protected:
  // Runs ahead of each test body, and so ahead of each build_router call. Settings left in the
  // shell could otherwise change which origins or hosts the router accepts.
  void SetUp() override {
    unsetenv("ZEVRINDB_CORS_ORIGIN");
    unsetenv("ZEVRINDB_ALLOWED_HOSTS");
  }
};

// The names the table above gives the inputs handlers read.
std::string input_name(const RouteHandler& handler) {
  using core::json::JsonValue;
  // Keyed by the C++ type of the input, wrapped in type_index because type_info itself cannot be a
  // map key. A route that reads a new record type needs an entry here as well as its word in the
  // table. The map is static, so it is built once and not again for each route compared.
  static const std::map<std::type_index, std::string> kNames = {
      {typeid(JsonBody<routes::ConnectRequest>), "body:ConnectRequest"},
      {typeid(JsonBody<routes::StartRequest>), "body:StartRequest"},
      {typeid(JsonBody<routes::CallbackRequest>), "body:CallbackRequest"},
      {typeid(JsonBody<routes::PollRequest>), "body:PollRequest"},
      {typeid(JsonBody<routes::SetLogLevelRequest>), "body:SetLogLevelRequest"},
      {typeid(JsonBody<routes::OpenUrlRequest>), "body:OpenUrlRequest"},
      {typeid(JsonBody<routes::PairRequest>), "body:PairRequest"},
      {typeid(JsonBody<routes::VerifyRequest>), "body:VerifyRequest"},
      {typeid(JsonBody<routes::RespondRequest>), "body:RespondRequest"},
      {typeid(JsonBody<routes::InstallMcpbRequest>), "body:InstallMcpbRequest"},
      {typeid(JsonBody<routes::ToolConnectRequest>), "body:ToolConnectRequest"},
      {typeid(JsonBody<routes::ToolSwitchDatabaseRequest>), "body:ToolSwitchDatabaseRequest"},
      {typeid(JsonBody<routes::ToolQueryRequest>), "body:ToolQueryRequest"},
      {typeid(JsonBody<JsonValue>), "body:JsonValue"},
      {typeid(RawBody<kDownloadBodyLimit>), "raw"},
      {typeid(QueryParams<routes::AuditQuery>), "query:AuditQuery"},
      {typeid(QueryParams<routes::ExportRequest>), "query:ExportRequest"},
      {typeid(QueryParams<routes::GraphParams>), "query:GraphParams"},
      {typeid(QueryParams<routes::ListFoldersQuery>), "query:ListFoldersQuery"},
      {typeid(QueryParams<routes::ActivityQuery>), "query:ActivityQuery"},
      {typeid(QueryParams<routes::ToolSchemaParams>), "query:ToolSchemaParams"},
      {typeid(QueryParams<routes::ToolTableParams>), "query:ToolTableParams"},
      {typeid(QueryParams<routes::ToolGraphParams>), "query:ToolGraphParams"},
      {typeid(QueryParams<QueryMap>), "query:QueryMap"},
      {typeid(QueryParams<core::RowQueryOptions>), "query:RowQueryOptions"},
  };
  // A handler without an input reports a null type, which must be ruled out before the dereference
  // below.
  if (handler.input() == nullptr) return "-";
  const auto found = kNames.find(*handler.input());
  // An unlisted type gives a text that matches no table entry, so the comparison fails with the
  // type's name in the message and the remaining routes are still checked.
  return found == kNames.end() ? std::string("unnamed ") + handler.input()->name() : found->second;
}

// A path's capture segments filled in, for asking the table about a request.
std::string sample_target(std::string_view pattern) {
  std::string out;
  // Copies literal text and puts "x1" in place of each capture, so "/api/schemas/{schema}/use"
  // becomes "/api/schemas/x1/use".
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '{') {
      out.push_back(pattern[i]);
      continue;
    }
    // Moves to the closing brace, and the loop's own increment then steps past it. Each opening
    // brace needs a closing one: otherwise find returns npos, the increment wraps to zero and the
    // scan starts over.
    i = pattern.find('}', i);
    out += "x1";
  }
  return out;
}

// Three lists are walked together: the expected lines, the routes the router reports, and the
// static table that holds the handlers and the tool flag. A route moved in one of them fails at
// each index where the order now differs.
TEST_F(RouterTest, RegisteredRoutesAreTheTableInOrder) {
  const auto router = build_router(testing::desktop_state());
  const auto registered = router->routes();
  const auto& table = route_table();
  const auto expected = expected_routes();
  // The count is written out so that a line lost from the table text is noticed as well. Adding a
  // route means a new line in the table and a higher number here. These three checks stop the test
  // on a mismatch, because the loop uses one index for all three lists.
  ASSERT_EQ(expected.size(), 154u);
  ASSERT_EQ(registered.size(), expected.size());
  ASSERT_EQ(table.size(), expected.size());
  std::set<std::pair<std::string, std::string>> distinct;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].method + " " + expected[i].path);
    EXPECT_EQ(method_name(registered[i].method), expected[i].method);
    EXPECT_EQ(registered[i].path, expected[i].path);
    // Stops the test if no access rule is set, since the next line dereferences it.
    ASSERT_TRUE(registered[i].access);
    EXPECT_EQ(access_name(*registered[i].access), expected[i].access);
    EXPECT_EQ(input_name(table[i].handler), expected[i].input);
    EXPECT_EQ(table[i].tool_activity, expected[i].tool_activity);
    // runs_to_end is asked about a concrete request path, not a pattern, so the captures are
    // filled in first.
    EXPECT_EQ(runs_to_end(table[i].method, sample_target(table[i].path)), expected[i].runs_to_end);
    distinct.emplace(expected[i].method, expected[i].path);
  }
  // The set drops repeats, so equal sizes mean that no pair of method and path is listed twice.
  EXPECT_EQ(distinct.size(), expected.size());
}

TEST_F(RouterTest, ReplacementsMustFitARouteAndItsInput) {
  // Reads no further input, so it may replace a handler on any existing route, even one whose own
  // handler reads a body.
  auto plain = [](const AppState&, Request&, RouteInput&) -> boost::asio::awaitable<Response> {
    co_return Response::empty(200);
  };
  // Reads the query map, so it fits only routes whose own input is that same type. It is accepted
  // on top-queries and refused on /api/connect, which reads a JSON body.
  auto with_query = [](const AppState&, Request&, RouteInput&,
                       const QueryParams<QueryMap>&) -> boost::asio::awaitable<Response> {
    co_return Response::empty(200);
  };
  // The typed flag picks which of the two handlers is offered. A refusal without a value means
  // that the router must build.
  struct Case {
    std::string name;
    Method method;
    std::string path;
    bool typed;
    std::optional<std::string> refusal;
  };
  const std::vector<Case> cases = {
      {"no such route", Method::Get, "/api/nope", false, "no route GET /api/nope to replace"},
      {"a method the path does not serve", Method::Post, "/api/health", false, "no route POST /api/health to replace"},
      {"another input", Method::Post, "/api/connect", true,
       "the replacement on POST /api/connect reads another input than the route"},
      {"the route's own input", Method::Get, "/api/perf/top-queries", true, std::nullopt},
      {"no input where the route reads one", Method::Post, "/api/connect", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RouterOptions options;
    // The two lambdas have different types, so a conditional expression could not choose between
    // them and each needs its own call.
    if (c.typed) {
      options.replace(c.method, c.path, with_query);
    } else {
      options.replace(c.method, c.path, plain);
    }
    // Both outcomes are judged at build_router. The replace calls above stand outside any check,
    // so an exception from them would fail the test.
    if (!c.refusal) {
      EXPECT_NO_THROW(build_router(testing::desktop_state(), std::move(options)));
      continue;
    }
    try {
      build_router(testing::desktop_state(), std::move(options));
      // Reached only when the router was built without an exception, which for these cases is a
      // failure.
      ADD_FAILURE() << "built";
    } catch (const std::logic_error& e) {
      // The whole message is compared, so it has to name the method and path as given. An
      // exception that is not a logic_error is not caught here.
      EXPECT_EQ(std::string(e.what()), *c.refusal);
    }
  }
}

// One request and its expected answer. An allow without a value means the header must be absent,
// not merely unchecked, whereas a body without a value is not compared.
struct RequestCase {
  std::string method;
  std::string target;
  unsigned status;
  std::optional<std::string> allow;
  std::optional<std::string> body;
};

TEST_F(RouterTest, RequestTableOverSockets) {
  // The state is signed in, so requests get past the session check and the table can test path
  // matching and decoding.
  TestServer server(build_router(testing::signed_in_desktop_state()));
  // HEAD is listed wherever GET is served, and the methods follow registration order: DELETE comes
  // before POST for /api/disconnect because the route table has them that way. Paths outside /api
  // offer GET and HEAD even where no page exists, and a trailing slash makes a different path. The
  // 500 answers show that a capture route was matched, as an unmatched path would give 404.
  // "caf%C3%A9" is valid UTF-8, but %C3 alone is an unfinished sequence, and the message names the
  // capture that holds it.
  const std::vector<RequestCase> cases = {
      {"PUT", "/api/health", 405, "GET,HEAD", ""},
      {"POST", "/index.html", 405, "GET,HEAD", ""},
      {"DELETE", "/no/such/page", 405, "GET,HEAD", ""},
      {"GET", "/api/mcp/pair/verify", 405, "POST", ""},
      {"PUT", "/api/disconnect", 405, "DELETE,POST", ""},
      {"PUT", "/api/settings", 405, "GET,HEAD,POST", ""},
      {"PATCH", "/api/scratchpads/7", 405, "GET,HEAD,PUT,DELETE", ""},
      // The literal segment wins; the capture route of the same shape is never tried.
      {"DELETE", "/api/connections/saved/from-session", 405, "POST", ""},
      {"GET", "/api/health/", 404, std::nullopt, "Not found"},
      {"GET", "/api/nope", 404, std::nullopt, "Not found"},
      {"GET", "/api/audit", 200, std::nullopt, R"({"data":{"entries":[],"count":0}})"},
      // A literal that leads nowhere gives way to the capture beside it.
      {"POST", "/api/connections/saved/from-session/connect", 500, std::nullopt,
       R"({"error":{"code":"INTERNAL_ERROR","message":"Internal error","status":500}})"},
      {"DELETE", "/api/settings/ai/providers/caf%C3%A9", 500, std::nullopt,
       R"({"error":{"code":"INTERNAL_ERROR","message":"Internal error","status":500}})"},
      {"GET", "/api/schemas/%FF/tables", 400, std::nullopt,
       "Invalid URL: path parameter `schema` is not valid UTF-8 after percent-decoding"},
      {"GET", "/api/schemas/x/tables/%C3/columns", 400, std::nullopt,
       "Invalid URL: path parameter `table` is not valid UTF-8 after percent-decoding"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    const auto response = fetch(server.port(), c.method, c.target, testing::signed_in_headers());
    EXPECT_EQ(response.status, c.status);
    // Compared in every case, so an answer that is not a 405 must not carry the header.
    EXPECT_EQ(response.header("allow"), c.allow);
    if (c.body) {
      EXPECT_EQ(response.body, *c.body);
    }
    if (c.status == 501) {
      EXPECT_EQ(response.header("content-type"), "application/json");
    }
  }
}

TEST_F(RouterTest, HeadAnswersLikeGetWithoutBody) {
  TestServer server(build_router(testing::desktop_state()));
  // Covers an API route, the root, a named page and an API path that does not exist, so errors are
  // held to the same rule as successes.
  for (std::string_view target : {"/api/health", "/", "/index.html", "/api/nope"}) {
    SCOPED_TRACE(target);
    // Both requests use one connection, and so does the GET that follows. Body bytes sent after
    // the HEAD answer would be read as the start of the next response and show up there.
    testing::HttpClient client(server.port());
    const auto get = client.request("GET", target);
    const auto head = client.request("HEAD", target);
    EXPECT_EQ(head.status, get.status);
    EXPECT_TRUE(head.body.empty());
    // HEAD has to announce the length the GET body had, although it sends none of it.
    EXPECT_EQ(head.header("content-length"), std::to_string(get.body.size()));
    EXPECT_EQ(head.header("content-type"), get.header("content-type"));
    EXPECT_EQ(head.header("cache-control"), get.header("cache-control"));
    // The connection stays usable after a bodiless answer.
    EXPECT_EQ(client.request("GET", target).body, get.body);
  }
}

// Shows that replaced and added handlers are still wrapped by the router: captures arrive decoded,
// exceptions become the standard error body, and the security headers are set.
TEST_F(RouterTest, BoundAndExtraRoutesPassEveryLayer) {
  RouterOptions options;
  // Captured by reference in the handler below, so it is declared before the router and the server
  // and outlives both. The test reads it only after fetch has returned the answer.
  std::vector<std::string> seen;
  options.replace(Method::Get, "/api/schemas/{schema}/tables/{table}/columns",
                  [&](const AppState& state, Request& request, RouteInput& input) -> boost::asio::awaitable<Response> {
                    // The assignment replaces earlier contents, so the list holds one request: the
                    // captures in path order, then the instance id, then the matched pattern.
                    seen = input.captures;
                    seen.push_back(state.instance_id);
                    seen.push_back(std::string(request.matched_route));
                    co_return Response::text(200, "columns");
                  });
  options.replace(Method::Get, "/api/schemas/{schema}/tables",
                  [](const AppState&, Request&, RouteInput&) -> boost::asio::awaitable<Response> {
                    // Stands for a failure deep inside a handler. The return after it is never
                    // reached, but its co_return makes the lambda a coroutine, so the exception is
                    // raised while the handler is awaited and not when it is called.
                    throw std::runtime_error("driver exploded");
                    co_return Response::empty(200);
                  });
  // This path is not in the built-in table. Its one capture comes back in the answer, so "mint" in
  // the URL gives "bridge mint".
  options.extra_routes.push_back({Method::Post, "/api/desktop/bridge/{command}",
                                  [](const AppState&, Request&, RouteInput& input) -> boost::asio::awaitable<Response> {
                                    co_return Response::text(200, "bridge " + input.captures.at(0));
                                  }});
  const auto router = build_router(testing::signed_in_desktop_state(), std::move(options));
  TestServer server(router);

  const auto columns =
      fetch(server.port(), "GET", "/api/schemas/my%20schema/tables/t%2Fx/columns", testing::signed_in_headers());
  EXPECT_EQ(columns.body, "columns");
  // The escaped slash in "t%2Fx" does not split the path: the second capture is the single value
  // "t/x". The matched route is the pattern as registered, not the requested path. The id check
  // relies on desktop_state and signed_in_desktop_state giving the same instance_id.
  EXPECT_EQ(seen, (std::vector<std::string>{"my schema", "t/x", testing::desktop_state().instance_id,
                                            "/api/schemas/{schema}/tables/{table}/columns"}));
  // The handler sets no such header, so it must have been added around it.
  EXPECT_EQ(columns.header("x-frame-options"), "DENY");

  const auto failed = fetch(server.port(), "GET", "/api/schemas/public/tables", testing::signed_in_headers());
  EXPECT_EQ(failed.status, 500);
  // The exception's text, "driver exploded", stays out of the answer, and the client gets only the
  // general message.
  EXPECT_EQ(failed.body, R"({"error":{"code":"INTERNAL_ERROR","message":"Internal error","status":500}})");

  const auto bridge = fetch(server.port(), "POST", "/api/desktop/bridge/mint", testing::signed_in_headers());
  EXPECT_EQ(bridge.body, "bridge mint");
  EXPECT_EQ(bridge.header("x-content-type-options"), "nosniff");
  // The added route also takes part in the method check: asking for it with GET names POST as the
  // method it serves.
  EXPECT_EQ(fetch(server.port(), "GET", "/api/desktop/bridge/mint", testing::signed_in_headers()).header("allow"),
            "POST");
}

}  // namespace
}  // namespace zevrindb::server
