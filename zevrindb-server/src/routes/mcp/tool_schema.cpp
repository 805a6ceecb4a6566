/*
 * Turns catalogue reads into tool answers. Each tool builds a step that takes a session token,
 * obtains the schema explorer for it and returns JSON text; run_grouped_tool decides whether the
 * step may run and supplies the token. Reads with a single result share the explore template,
 * while describing a table has its own step, because its answer joins four results. The first
 * error in a step becomes the step's result.
 */
#include "routes/mcp/tool_schema.hpp"

#include <string>
#include <utility>

#include "routes/mcp/tool_session.hpp"
#include "routes/mcp_records.hpp"
#include "routes/one_member.hpp"
#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/sdk/query_execution.hpp"

namespace zevrindb::server::routes::mcp {

namespace asio = boost::asio;
using ops::schema::SchemaExplorer;

namespace {

// One catalogue read through the session's explorer, as {key: result}. The
// names reach the driver as received.
template <typename Read>
asio::awaitable<Response> explore(const AppState& state, const Request& request, std::string path, std::string_view key,
                                  Read read) {
  sdk::ZevrinDb& engine = *state.engine;
  // The captures live in this closure and not in the frame of the coroutine it starts, so the
  // closure has to outlive the awaitable it returns. The key is a view, which suits the string
  // literals passed by the callers. The read is called as const, so it can be used for more than
  // one attempt.
  auto step = [&engine, key, read = std::move(read)](std::string token) -> asio::awaitable<Expected<std::string>> {
    auto explorer = sdk::service_of<sdk::QueryExecution>(engine).schema_explorer(token);
    if (!explorer) co_return std::unexpected(std::move(explorer.error()));
    // The explorer is a local of this step and is awaited on before the step ends, so a read may
    // keep referring to it while suspended.
    auto reading = read(*explorer);
    auto answer = co_await std::move(reading);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    // For the key "schemas" the text is {"schemas":...}, with the read's result as the value.
    co_return one_member(key, *answer);
  };
  co_return co_await run_grouped_tool(state, request, std::move(path), core::McpToolGroup::Schema, std::move(step));
}

// The four lists of a table, read one after another; the first failure is
// the whole answer.
asio::awaitable<Expected<std::string>> describe(SchemaExplorer explorer, std::string schema, std::string table) {
  // This and the next two reads get copies of both names, because later reads still need them. A
  // new read must go before the last one or take over its move.
  auto reading_columns = explorer.get_columns(schema, table);
  auto columns = co_await std::move(reading_columns);
  if (!columns) co_return std::unexpected(std::move(columns.error()));
  auto reading_constraints = explorer.get_constraints(schema, table);
  auto constraints = co_await std::move(reading_constraints);
  if (!constraints) co_return std::unexpected(std::move(constraints.error()));
  auto reading_keys = explorer.get_foreign_keys(schema, table);
  auto foreign_keys = co_await std::move(reading_keys);
  if (!foreign_keys) co_return std::unexpected(std::move(foreign_keys.error()));
  // The last use of the names, so they are moved here.
  auto reading_indexes = explorer.get_indexes(std::move(schema), std::move(table));
  auto indexes = co_await std::move(reading_indexes);
  if (!indexes) co_return std::unexpected(std::move(indexes.error()));

  // Writing starts when all four lists are at hand, so a partial object is not produced. A table
  // without foreign keys still gets its "foreign_keys" member, with an empty list.
  std::string out;
  core::json::TextWriter w(out);
  w.begin_object();
  w.key("columns");
  core::json::write_json(w, *columns);
  w.key("constraints");
  core::json::write_json(w, *constraints);
  w.key("foreign_keys");
  core::json::write_json(w, *foreign_keys);
  w.key("indexes");
  core::json::write_json(w, *indexes);
  w.end_object();
  co_return out;
}

}  // namespace

asio::awaitable<Response> tool_list_schemas(const AppState& state, Request& request, RouteInput&) {
  auto read = [](const SchemaExplorer& explorer) { return explorer.list_schemas(); };
  co_return co_await explore(state, request, "/api/mcp/schemas", "schemas", std::move(read));
}

asio::awaitable<Response> tool_list_tables(const AppState& state, Request& request, RouteInput&,
                                           const QueryParams<ToolSchemaParams>& query_string) {
  std::string schema = query_string->schema;
  // The schema name is owned by the closure, which is moved on into explore, so the read does not
  // depend on this function's local.
  auto read = [schema = std::move(schema)](const SchemaExplorer& explorer) { return explorer.list_tables(schema); };
  co_return co_await explore(state, request, "/api/mcp/tables", "tables", std::move(read));
}

asio::awaitable<Response> tool_describe_table(const AppState& state, Request& request, RouteInput&,
                                              const QueryParams<ToolTableParams>& query_string) {
  const ToolTableParams params = *query_string;
  sdk::ZevrinDb& engine = *state.engine;
  // Built by hand and not through explore, which would wrap the result under one key; here the
  // four lists stand side by side at the top level.
  auto step = [&engine, &params](std::string token) -> asio::awaitable<Expected<std::string>> {
    auto explorer = sdk::service_of<sdk::QueryExecution>(engine).schema_explorer(token);
    if (!explorer) co_return std::unexpected(std::move(explorer.error()));
    // The explorer is moved into describe, whose by-value parameters keep it and both names alive
    // across its four suspensions. The names are copied from the parameters, which stay intact for
    // another attempt.
    auto describing = describe(std::move(*explorer), params.schema, params.table);
    co_return co_await std::move(describing);
  };
  co_return co_await run_grouped_tool(state, request, "/api/mcp/table", core::McpToolGroup::Schema, std::move(step));
}

asio::awaitable<Response> tool_table_ddl(const AppState& state, Request& request, RouteInput&,
                                         const QueryParams<ToolTableParams>& query_string) {
  const ToolTableParams params = *query_string;
  // Schema and table are captured together by value, so the closure can be moved into explore and
  // called there without referring back to this frame.
  auto read = [params](const SchemaExplorer& explorer) { return explorer.get_table_ddl(params.schema, params.table); };
  co_return co_await explore(state, request, "/api/mcp/ddl", "ddl", std::move(read));
}

}  // namespace zevrindb::server::routes::mcp
