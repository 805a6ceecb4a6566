#pragma once

#include <boost/asio/awaitable.hpp>

#include "routes/mcp_records.hpp"
#include "zevrindb/server/router.hpp"

// The sidecar's schema tools: schemas, a schema's tables, a table's columns,
// constraints, foreign keys and indexes, and a table's DDL, as the driver
// answers them. They belong to the schema tool group.
namespace zevrindb::server::routes::mcp {

boost::asio::awaitable<Response> tool_list_schemas(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> tool_list_tables(const AppState& state, Request& request, RouteInput& input,
                                                  const QueryParams<ToolSchemaParams>& query_string);
boost::asio::awaitable<Response> tool_describe_table(const AppState& state, Request& request, RouteInput& input,
                                                     const QueryParams<ToolTableParams>& query_string);
boost::asio::awaitable<Response> tool_table_ddl(const AppState& state, Request& request, RouteInput& input,
                                                const QueryParams<ToolTableParams>& query_string);

}  // namespace zevrindb::server::routes::mcp
