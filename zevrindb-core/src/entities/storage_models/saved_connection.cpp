/*
 * Reads and writes saved connections as JSON records, and cuts a list of them down to what an MCP
 * client may see. One shape table serves both directions, so a field's key and its member are tied
 * together in a single place. The two MCP functions share a filter that asks the settings about
 * each connection's id first and only then builds the smaller struct. Both take the list by value,
 * because they move strings out of its elements.
 */
#include "zevrindb/core/entities/storage_models/saved_connection.hpp"

#include "zevrindb/core/entities/mcp_settings.hpp"
#include "zevrindb/core/json/record.hpp"

namespace zevrindb::core {

namespace {

// An entry pairs a JSON key with a member pointer, and the helper around it sets the rule for that
// key. Renaming a key here changes reading and writing together, so records already stored under
// the old key no longer match it.
constexpr auto kSavedConnectionShape =
    json::record("SavedConnection",                                                             //
                 json::required("id", &SavedConnection::id),                                    //
                 json::required("name", &SavedConnection::name),                                //
                 json::required("database_type", &SavedConnection::database_type),              //
                 json::required("host", &SavedConnection::host),                                //
                 json::skip_if_absent("port", &SavedConnection::port),                          //
                 json::required("database", &SavedConnection::database),                        //
                 json::defaulted("username", &SavedConnection::username),                       //
                 json::defaulted("has_password", &SavedConnection::has_password),               //
                 json::skip_if_absent("advanced_options", &SavedConnection::advanced_options),  //
                 json::skip_if_absent("ssl_mode", &SavedConnection::ssl_mode),                  //
                 json::skip_if_absent("hosts", &SavedConnection::hosts),                        //
                 json::required("created_at", &SavedConnection::created_at),                    //
                 json::required("updated_at", &SavedConnection::updated_at),                    //
                 json::defaulted("source", &SavedConnection::source),                           //
                 json::skip_if_absent("vault", &SavedConnection::vault),                        //
                 json::skip_if_absent("zsm_record_uid", &SavedConnection::zsm_record_uid),      //
                 json::skip_if_absent("record_type_override", &SavedConnection::record_type_override));

// Keeps, in order, the records MCP may open and turns each into its
// projection; the rest of a record is dropped with it.
template <typename Projection, typename Make>
std::vector<Projection> project_granted(std::vector<SavedConnection> connections, const McpSettings& settings,
                                        Make make) {
  std::vector<Projection> granted;
  for (SavedConnection& connection : connections) {
    // Authorization has to come before make, since the callbacks below move the id out of the
    // connection. With ids a, b and c, of which a and c are granted, the result holds a, then c;
    // with none granted it is empty.
    if (settings.authorize(McpAccess::Connection{connection.id})) granted.push_back(make(connection));
  }
  return granted;
}

}  // namespace

void write_json(json::Writer& w, const SavedConnection& connection) {
  json::write_record(w, connection, kSavedConnectionShape);
}
void read_json(json::Reader& r, SavedConnection& connection) {
  json::read_record(r, connection, kSavedConnectionShape);
}

std::vector<McpConnectionSummary> mcp_connection_summaries(std::vector<SavedConnection> connections,
                                                           const McpSettings& settings) {
  return project_granted<McpConnectionSummary>(std::move(connections), settings, [](SavedConnection& c) {
    // The values are passed by position, so their order has to match what the struct expects.
    // Username, SSL mode, host list and vault data are not handed on.
    return McpConnectionSummary{std::move(c.id), std::move(c.name),    std::move(c.database_type), std::move(c.host),
                                c.port,          std::move(c.database)};
  });
}

std::vector<McpGrantConnection> mcp_grant_connections(std::vector<SavedConnection> connections,
                                                      const McpSettings& settings) {
  return project_granted<McpGrantConnection>(std::move(connections), settings, [](SavedConnection& c) {
    return McpGrantConnection{std::move(c.id), std::move(c.name)};
  });
}

}  // namespace zevrindb::core
