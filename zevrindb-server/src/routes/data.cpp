/*
 * Serves the table rows of a session's database: reading a page and inserting, updating or
 * deleting one row. Each handler takes schema and table from the route, resolves the session,
 * reads its body if it has one, and only then fetches the DataManager that does the work. The
 * first step that fails ends the request with its error answer. Successful writes return a fixed
 * confirmation, not the row.
 */
#include "routes/data.hpp"

#include <string>
#include <utility>

#include "routes/answers.hpp"
#include "routes/request_body.hpp"
#include "routes/session_request.hpp"
#include "zevrindb/core/json/record.hpp"
#include "zevrindb/ops/data/data_manager.hpp"
#include "zevrindb/sdk/query_execution.hpp"

namespace zevrindb::server::routes::data {

namespace asio = boost::asio;
namespace json = core::json;
using core::ZevrinDbError;
using ops::data::DataManager;

namespace {

// A member that must be a JSON object; it goes on as it arrived.
struct ObjectCodec {
  static void write(json::Writer& w, const json::JsonObject& value) { json::write_json(w, value); }
  // The kind is peeked at before anything is consumed, so an array or a string is refused as a
  // type error; as_object below relies on that check.
  static void read(json::Reader& r, json::JsonObject& value) {
    if (r.peek() != json::ValueKind::Object) r.fail_invalid_type("a map");
    json::JsonValue read;
    json::read_json(r, read);
    value = std::move(read.as_object());
  }
};

struct InsertRequest {
  json::JsonObject row;
};
// primary_key selects the row and changes holds the new values, such as {"id":7} with
// {"name":"x"}. Both must be present.
struct UpdateRequest {
  json::JsonObject primary_key;
  json::JsonObject changes;
};
struct DeleteRequest {
  json::JsonObject primary_key;
  // The initial false is only a safeguard: the shape below requires the member, so leaving it out
  // is a read error and not a plain "no".
  bool confirm = false;
};

// Naming ObjectCodec replaces the default reading of the member, so column names and values reach
// the handler as a JSON object without being interpreted here.
constexpr auto kInsertShape = json::record("InsertRequest", json::required<ObjectCodec>("row", &InsertRequest::row));
constexpr auto kUpdateShape =
    json::record("UpdateRequest", json::required<ObjectCodec>("primary_key", &UpdateRequest::primary_key),
                 json::required<ObjectCodec>("changes", &UpdateRequest::changes));
constexpr auto kDeleteShape =
    json::record("DeleteRequest", json::required<ObjectCodec>("primary_key", &DeleteRequest::primary_key),
                 json::required("confirm", &DeleteRequest::confirm));

void read_json(json::Reader& r, InsertRequest& request) { json::read_record(r, request, kInsertShape); }
void read_json(json::Reader& r, UpdateRequest& request) { json::read_record(r, request, kUpdateShape); }
void read_json(json::Reader& r, DeleteRequest& request) { json::read_record(r, request, kDeleteShape); }

struct Table {
  std::string schema;
  std::string table;
};
// Relies on the route pattern capturing the schema first and the table second; swapped captures
// would still compile, since both are strings.
Table table_of(const RouteInput& input) { return Table{input.captures.at(0), input.captures.at(1)}; }

// The session's DataManager, looked up once the request has been read.
Expected<DataManager> manager_of(const SessionRequest& session) {
  return sdk::service_of<sdk::QueryExecution>(*session.engine).data_manager(session.token);
}

}  // namespace

// Has no body to read, so the manager is fetched directly after the session.
asio::awaitable<Response> get_rows(const AppState& state, Request& request, RouteInput& input,
                                   const QueryParams<core::RowQueryOptions>& query_string) {
  Table target = table_of(input);
  auto session = session_request(state, request);
  if (!session) co_return error_answer(std::move(session.error()));
  auto manager = manager_of(*session);
  if (!manager) co_return error_answer(std::move(manager.error()));
  // The query parameters arrive as const, so a copy is made that can be moved into the call.
  core::RowQueryOptions options = *query_string;
  auto page = co_await manager->get_rows(std::move(target.schema), std::move(target.table), std::move(options));
  if (!page) co_return error_answer(std::move(page.error()));
  co_return data_answer_of(*page);
}

// The session is resolved before the body is awaited, so a request without one is refused without
// its row being read. The manager is fetched after that wait, not held across it.
asio::awaitable<Response> insert_row(const AppState& state, Request& request, RouteInput& input) {
  Table target = table_of(input);
  auto session = session_request(state, request);
  if (!session) co_return error_answer(std::move(session.error()));
  auto body = co_await read_record<InsertRequest>(request);
  if (!body) co_return error_answer(std::move(body.error()));
  auto manager = manager_of(*session);
  if (!manager) co_return error_answer(std::move(manager.error()));
  auto inserted = co_await manager->insert_row(std::move(target.schema), std::move(target.table), std::move(body->row));
  if (!inserted) co_return error_answer(std::move(inserted.error()));
  co_return data_answer(R"({"inserted":true})");
}

// Follows the order of insert_row, with two JSON objects treated differently: the key is converted
// to a PrimaryKey, while the changes are passed on as JSON.
asio::awaitable<Response> update_row(const AppState& state, Request& request, RouteInput& input) {
  Table target = table_of(input);
  auto session = session_request(state, request);
  if (!session) co_return error_answer(std::move(session.error()));
  auto body = co_await read_record<UpdateRequest>(request);
  if (!body) co_return error_answer(std::move(body.error()));
  core::PrimaryKey key = ops::data::json_to_primary_key(body->primary_key);
  auto manager = manager_of(*session);
  if (!manager) co_return error_answer(std::move(manager.error()));
  auto updated = co_await manager->update_row(std::move(target.schema), std::move(target.table), std::move(key),
                                              std::move(body->changes));
  if (!updated) co_return error_answer(std::move(updated.error()));
  co_return data_answer(R"({"updated":true})");
}

// Needs confirm true in the body. With confirm false the answer is ConfirmationRequired naming
// DELETE_ROW, and neither the key conversion nor the manager lookup takes place.
asio::awaitable<Response> delete_row(const AppState& state, Request& request, RouteInput& input) {
  Table target = table_of(input);
  auto session = session_request(state, request);
  if (!session) co_return error_answer(std::move(session.error()));
  auto body = co_await read_record<DeleteRequest>(request);
  if (!body) co_return error_answer(std::move(body.error()));
  // Nothing is looked up or deleted; the client asks again with confirm true.
  if (!body->confirm) co_return error_answer(core::errors::ConfirmationRequired{{"DELETE_ROW"}, ""});
  core::PrimaryKey key = ops::data::json_to_primary_key(body->primary_key);
  auto manager = manager_of(*session);
  if (!manager) co_return error_answer(std::move(manager.error()));
  auto deleted = co_await manager->delete_row(std::move(target.schema), std::move(target.table), std::move(key));
  if (!deleted) co_return error_answer(std::move(deleted.error()));
  co_return data_answer(R"({"deleted":true})");
}

}  // namespace zevrindb::server::routes::data
