#include "routes/schema.hpp"

#include <memory>
#include <string>
#include <utility>

#include "routes/answers.hpp"
#include "routes/one_member.hpp"
#include "routes/session_request.hpp"
#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::server::routes::schema {

namespace asio = boost::asio;
using core::DatabaseDriver;

namespace {

using Driver = std::shared_ptr<const DatabaseDriver>;

// The path names as decoded, handed to the driver unchanged.
struct Names {
  std::string schema;
  std::string table;
};

Names names_of(const RouteInput& input) {
  Names names;
  if (!input.captures.empty()) names.schema = input.captures[0];
  if (input.captures.size() > 1) names.table = input.captures[1];
  return names;
}

// The token's session driver: the schema reads take no lock of the session.
Expected<Driver> driver_of(const AppState& state, const Request& request) {
  auto session = session_request(state, request);
  if (!session) return std::unexpected(std::move(session.error()));
  auto handles = session->engine->session_handles(session->token);
  if (!handles) return std::unexpected(std::move(handles.error()));
  return std::move(handles->driver);
}

// One driver call on the blocking pool, answered as {"data": {key: result}}.
template <typename Call>
asio::awaitable<Response> ask_driver(const AppState& state, Request& request, const RouteInput& input,
                                     std::string_view key, Call call) {
  Names names = names_of(input);
  auto driver = driver_of(state, request);
  if (!driver) co_return error_answer(std::move(driver.error()));
  auto work = [driver = std::move(*driver), names = std::move(names), call] { return call(*driver, names); };
  auto answer = co_await core::run_blocking(std::move(work));
  if (!answer) co_return error_answer(std::move(answer.error()));
  co_return data_answer(one_member(key, *answer));
}

}  // namespace

asio::awaitable<Response> list_schemas(const AppState& state, Request& request, RouteInput& input) {
  co_return co_await ask_driver(state, request, input, "schemas",
                                [](const DatabaseDriver& driver, const Names&) { return driver.list_schemas(); });
}

asio::awaitable<Response> set_schema(const AppState& state, Request& request, RouteInput& input) {
  std::string name = names_of(input).schema;
  auto session = session_request(state, request);
  if (!session) co_return error_answer(std::move(session.error()));
  auto chosen = co_await session->engine->set_schema(std::move(session->token), name);
  if (!chosen) co_return error_answer(std::move(chosen.error()));
  co_return data_answer(one_member("schema", name));
}

asio::awaitable<Response> list_tables(const AppState& state, Request& request, RouteInput& input) {
  co_return co_await ask_driver(state, request, input, "tables", [](const DatabaseDriver& driver, const Names& n) {
    return driver.list_tables(n.schema);
  });
}

asio::awaitable<Response> list_columns(const AppState& state, Request& request, RouteInput& input) {
  co_return co_await ask_driver(state, request, input, "columns", [](const DatabaseDriver& driver, const Names& n) {
    return driver.get_columns(n.schema, n.table);
  });
}

asio::awaitable<Response> list_indexes(const AppState& state, Request& request, RouteInput& input) {
  co_return co_await ask_driver(state, request, input, "indexes", [](const DatabaseDriver& driver, const Names& n) {
    return driver.get_indexes(n.schema, n.table);
  });
}

asio::awaitable<Response> list_constraints(const AppState& state, Request& request, RouteInput& input) {
  co_return co_await ask_driver(state, request, input, "constraints",
                                [](const DatabaseDriver& driver, const Names& n) {
                                  return driver.get_constraints(n.schema, n.table);
                                });
}

asio::awaitable<Response> list_foreign_keys(const AppState& state, Request& request, RouteInput& input) {
  co_return co_await ask_driver(state, request, input, "foreign_keys",
                                [](const DatabaseDriver& driver, const Names& n) {
                                  return driver.get_foreign_keys(n.schema, n.table);
                                });
}

asio::awaitable<Response> view_definition(const AppState& state, Request& request, RouteInput& input) {
  co_return co_await ask_driver(state, request, input, "definition",
                                [](const DatabaseDriver& driver, const Names& n) {
                                  return driver.get_view_definition(n.schema, n.table);
                                });
}

asio::awaitable<Response> table_ddl(const AppState& state, Request& request, RouteInput& input) {
  co_return co_await ask_driver(state, request, input, "ddl", [](const DatabaseDriver& driver, const Names& n) {
    return driver.get_table_ddl(n.schema, n.table);
  });
}

}  // namespace zevrindb::server::routes::schema
