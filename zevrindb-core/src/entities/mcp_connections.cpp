#include "zevrindb/core/entities/mcp_connections.hpp"

#include "zevrindb/core/json/record.hpp"

namespace zevrindb::core {
namespace {

constexpr auto kSummaryShape = json::record("McpConnectionSummary",                                                 //
                                            json::required("id", &McpConnectionSummary::id),                        //
                                            json::required("name", &McpConnectionSummary::name),                    //
                                            json::required("database_type", &McpConnectionSummary::database_type),  //
                                            json::required("host", &McpConnectionSummary::host),                    //
                                            json::skip_if_absent("port", &McpConnectionSummary::port),              //
                                            json::required("database", &McpConnectionSummary::database));

constexpr auto kGrantShape = json::record("McpGrantConnection",                           //
                                          json::required("id", &McpGrantConnection::id),  //
                                          json::required("name", &McpGrantConnection::name));

}  // namespace

void write_json(json::Writer& w, const McpConnectionSummary& summary) { json::write_record(w, summary, kSummaryShape); }

void write_json(json::Writer& w, const McpGrantConnection& connection) {
  json::write_record(w, connection, kGrantShape);
}

}  // namespace zevrindb::core
