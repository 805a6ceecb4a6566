/*
 * Lists, stores and deletes saved connections for the HTTP routes, leaving the storage itself to
 * the SavedConnections service. Each handler first lets unless_standalone refuse the request, and
 * except for the public list, which reads the "shared" namespace, it then needs something from the
 * caller: a storage namespace or a bearer token. Saving from the editor parses the body, checks
 * the database type, the driver options and each target, and only then builds the record. Saving
 * from a session sends just the token and a name, so the service has to supply the connection
 * details.
 */
#include <optional>
#include <string>
#include <vector>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "middleware/auth_tokens.hpp"
#include "routes/answers.hpp"
#include "routes/settings.hpp"
#include "zevrindb/core/entities/connection/host_order.hpp"
#include "zevrindb/core/json/record.hpp"
#include "zevrindb/sdk/saved_connections.hpp"
#include "zevrindb/sdk/target_checks.hpp"

namespace zevrindb::server::routes::settings {

namespace asio = boost::asio;
namespace json = core::json;
using core::AdvancedOptions;
using core::DatabaseType;
using core::ZevrinDbError;

namespace {

// The editor's description of a connection; the password never reaches the
// stored record.
struct SaveConnectionRequest {
  // When absent, the handler draws a random UUID instead.
  std::optional<std::string> id;
  std::string name;
  std::string database_type;
  std::string host;
  std::optional<std::uint16_t> port;
  std::string database;
  std::string username;
  std::optional<core::SecretString> password;
  std::optional<AdvancedOptions> advanced_options;
  std::optional<core::SslMode> ssl_mode;
  // Absent and empty differ: a record without the list is accepted, while an empty list is refused
  // by check_targets.
  std::optional<std::vector<core::HostEntry>> hosts;
};

// Decides what a body may leave out. name, database_type, host and database must be there or
// parsing fails; a missing username stays the empty string; the fields marked skip_if_absent stay
// empty optionals, which the handler tests before using id or advanced_options.
constexpr auto kSaveConnectionShape = json::record(
    "SaveConnectionRequest", json::skip_if_absent("id", &SaveConnectionRequest::id),
    json::required("name", &SaveConnectionRequest::name),
    json::required("database_type", &SaveConnectionRequest::database_type),
    json::required("host", &SaveConnectionRequest::host), json::skip_if_absent("port", &SaveConnectionRequest::port),
    json::required("database", &SaveConnectionRequest::database),
    json::defaulted("username", &SaveConnectionRequest::username),
    json::skip_if_absent("password", &SaveConnectionRequest::password),
    json::skip_if_absent("advanced_options", &SaveConnectionRequest::advanced_options),
    json::skip_if_absent("ssl_mode", &SaveConnectionRequest::ssl_mode),
    json::skip_if_absent("hosts", &SaveConnectionRequest::hosts));

void read_json(json::Reader& r, SaveConnectionRequest& request) { json::read_record(r, request, kSaveConnectionShape); }

// The body of the save-from-session route.
struct Req {
  // Kept when the body is valid but has no name, so {} saves under "My Connection".
  std::string name = "My Connection";
};

constexpr auto kReqShape = json::record("Req", json::defaulted("name", &Req::name));

void read_json(json::Reader& r, Req& request) { json::read_record(r, request, kReqShape); }

// Returns the unexpected wrapper and not an Expected, so a check can return it directly whatever
// its value type is.
std::unexpected<ZevrinDbError> refuse(std::string text) {
  return std::unexpected(ZevrinDbError::connection(std::move(text)));
}

// Options of one driver belong to exactly one kind; SQLite and Redshift take none.
bool options_fit(AdvancedOptions::Driver driver, DatabaseType kind) {
  switch (driver) {
    case AdvancedOptions::Driver::Postgres:
      return kind == DatabaseType::Postgres;
    case AdvancedOptions::Driver::Mysql:
      return kind == DatabaseType::Mysql;
    case AdvancedOptions::Driver::Mssql:
      return kind == DatabaseType::Mssql;
    case AdvancedOptions::Driver::Oracle:
      return kind == DatabaseType::Oracle;
    case AdvancedOptions::Driver::MongoDb:
      return kind == DatabaseType::MongoDb;
    case AdvancedOptions::Driver::DynamoDb:
      return kind == DatabaseType::DynamoDb;
  }
  // Reached only by a driver value that has no case above; such options fit nothing.
  return false;
}

// Every place the record could send a client: the host text, the host
// list, a SQL Server failover partner; for SQLite both file paths.
Expected<void> check_targets(const SaveConnectionRequest& request, DatabaseType kind) {
  if (kind == DatabaseType::Sqlite) {
    // For SQLite, host and database are both treated as paths, so a list of network hosts has no
    // meaning and is refused instead of ignored.
    if (request.hosts) return refuse("SQLite saved connections cannot carry a hosts list");
    if (auto checked = sdk::validate_sqlite_path(request.host); !checked) return checked;
    return sdk::validate_sqlite_path(request.database);
  }
  // Port 1 only fills entries written without one: the syntax is what counts.
  const auto parsed = core::parse_hosts(request.host, 1);
  if (!parsed) return refuse("Saved connection host is invalid: " + parsed.error().message());
  for (const core::HostPort& entry : *parsed) {
    if (auto checked = sdk::validate_connect_host(kind, entry.host); !checked) return checked;
  }
  if (request.hosts) {
    if (request.hosts->empty()) return refuse("Saved connection hosts list cannot be empty");
    for (const core::HostEntry& entry : *request.hosts) {
      if (auto checked = sdk::validate_connect_host(kind, entry.host); !checked) return checked;
    }
  }
  if (request.advanced_options) {
    // get_if gives null when the options belong to another driver, so the partner is looked at
    // only for SQL Server options. Its check comes last and its result is the result of the whole
    // function.
    const auto* mssql = request.advanced_options->get_if<core::MssqlAdvancedOptions>();
    if (mssql != nullptr && mssql->failover_partner) return sdk::validate_connect_host(kind, *mssql->failover_partner);
  }
  return {};
}

std::string new_uuid() { return boost::uuids::to_string(boost::uuids::random_generator()()); }

Response saved_answer(std::string id) {
  return data_answer_of(json::JsonValue(json::JsonObject{{"saved", true}, {"id", std::move(id)}}));
}

// Shared tail of both list routes. The namespace is taken by value so that the coroutine owns the
// string while it waits; the public route passes a literal, which becomes such a string.
asio::awaitable<Response> list_answer(const AppState& state, std::string storage_namespace) {
  auto engine = engine_of(state);
  if (!engine) co_return error_answer(std::move(engine.error()));
  auto listed = co_await sdk::service_of<sdk::SavedConnections>(**engine).get_saved_connections_unified(
      std::move(storage_namespace));
  if (!listed) co_return error_answer(std::move(listed.error()));
  co_return data_answer_of(*listed);
}

}  // namespace

asio::awaitable<Response> list_saved_connections(const AppState& state, Request& request, RouteInput&) {
  if (auto refused = unless_standalone(state, "/api/connections/saved")) co_return std::move(*refused);
  auto storage_namespace = co_await caller_namespace(state, request);
  if (!storage_namespace) co_return error_answer(std::move(storage_namespace.error()));
  co_return co_await list_answer(state, std::move(*storage_namespace));
}

// Needs no caller: the request is not looked at, and the namespace is fixed.
asio::awaitable<Response> list_saved_connections_public(const AppState& state, Request&, RouteInput&) {
  if (auto refused = unless_standalone(state, "/api/connections/saved-public")) co_return std::move(*refused);
  co_return co_await list_answer(state, "shared");
}

// The order matters. The body is parsed into a request that owns its strings, then wiped; the type
// is resolved before the options and targets are judged against it; and the fields are moved into
// the record only after those checks, since they read the same fields. The engine is looked up
// last, so a bad request is refused before the service is involved.
asio::awaitable<Response> save_saved_connection(const AppState& state, Request& request, RouteInput&) {
  if (auto refused = unless_standalone(state, "/api/connections/saved")) co_return std::move(*refused);
  auto storage_namespace = co_await caller_namespace(state, request);
  if (!storage_namespace) co_return error_answer(std::move(storage_namespace.error()));
  auto body = co_await read_whole_body(request, kOneMebibyte);
  if (!body) co_return error_answer(std::move(body.error()));
  auto parsed = json::from_text<SaveConnectionRequest>(*body);
  wipe_body(request);  // it may hold the password
  if (!parsed) co_return error_answer(ZevrinDbError::bad_request("Invalid connection: " + parsed.error().with_path()));
  SaveConnectionRequest& sent = *parsed;

  const auto kind = core::database_type_from_str(sent.database_type);
  if (!kind) co_return error_answer(ZevrinDbError::bad_request(kind.error()));
  // Must come before check_targets, which takes matching options for granted. Because no driver
  // maps to SQLite or Redshift, sending options with either type ends here.
  if (sent.advanced_options && !options_fit(sent.advanced_options->driver(), *kind)) {
    co_return error_answer(ZevrinDbError::connection("advanced_options.driver does not match connection type " +
                                                     std::string(core::debug_name(*kind))));
  }
  if (auto checked = check_targets(sent, *kind); !checked) co_return error_answer(std::move(checked.error()));

  core::SavedConnection record;
  record.created_at = utc_now_rfc3339();
  // One clock reading serves both stamps, so they are equal in the record handed to the service.
  record.updated_at = record.created_at;
  record.id = sent.id ? std::move(*sent.id) : new_uuid();
  record.name = std::move(sent.name);
  // The record keeps the type as the text that was sent; the parsed kind serves only the checks
  // above.
  record.database_type = std::move(sent.database_type);
  record.host = std::move(sent.host);
  record.port = sent.port;
  record.database = std::move(sent.database);
  record.username = std::move(sent.username);
  // The options go in redacted form, because they can hold secrets of their own besides the
  // password. Assigning them directly would put those into the stored record.
  if (sent.advanced_options) record.advanced_options = sent.advanced_options->redacted_for_persistence();
  record.ssl_mode = sent.ssl_mode;
  record.hosts = std::move(sent.hosts);

  auto engine = engine_of(state);
  if (!engine) co_return error_answer(std::move(engine.error()));
  // The password travels as an argument of its own beside the record, so the service receives it
  // without it being part of what is described as the connection.
  auto stored = co_await sdk::service_of<sdk::SavedConnections>(**engine).save_connection(
      std::move(*storage_namespace), std::move(record), std::move(sent.password));
  if (!stored) co_return error_answer(std::move(stored.error()));
  co_return saved_answer(std::move(*stored));
}

asio::awaitable<Response> save_current_connection(const AppState& state, Request& request, RouteInput&) {
  if (auto refused = unless_standalone(state, "/api/connections/saved/from-session")) co_return std::move(*refused);
  auto token = extract_bearer_token(request);
  if (!token) co_return error_answer(std::move(token.error()));
  // A body that cannot be read, or is over the limit, still ends the request; only one that was
  // read but does not parse falls back to the default name.
  auto body = co_await read_whole_body(request, kOneMebibyte);
  if (!body) co_return error_answer(std::move(body.error()));
  // A body that is not a `Req` keeps the default name.
  std::string name = json::from_text<Req>(*body).value_or(Req{}).name;

  auto engine = engine_of(state);
  if (!engine) co_return error_answer(std::move(engine.error()));
  // The session token stands in for the connection details: none are sent by the client, so the
  // target checks of the editor route do not run here.
  auto stored = co_await sdk::service_of<sdk::SavedConnections>(**engine).save_current_connection(std::move(*token),
                                                                                                  std::move(name));
  if (!stored) co_return error_answer(std::move(stored.error()));
  co_return saved_answer(std::move(*stored));
}

asio::awaitable<Response> delete_saved_connection(const AppState& state, Request& request, RouteInput& input) {
  if (auto refused = unless_standalone(state, "/api/connections/saved")) co_return std::move(*refused);
  auto storage_namespace = co_await caller_namespace(state, request);
  if (!storage_namespace) co_return error_answer(std::move(storage_namespace.error()));
  auto engine = engine_of(state);
  if (!engine) co_return error_answer(std::move(engine.error()));
  auto deleted = co_await sdk::service_of<sdk::SavedConnections>(**engine).delete_saved_connection(
      std::move(*storage_namespace), input.captures.at(0));
  if (!deleted) co_return error_answer(std::move(deleted.error()));
  // The service's success value is a flag. Both answers report the deletion, and true adds
  // vault_record_pending so that the client can tell the two apart.
  if (*deleted) co_return data_answer(R"({"deleted":true,"vault_record_pending":true})");
  co_return data_answer(R"({"deleted":true})");
}

}  // namespace zevrindb::server::routes::settings
