/*
 * Answers two reads on the caller's session: what its database offers and which databases there
 * are. Both take the token from the request, ask a service of the session's engine, and turn a
 * failure at either step into an error answer. The metadata comes back directly from its call,
 * while the database list is awaited.
 */
#include "routes/metadata.hpp"

#include <string>
#include <utility>

#include "routes/answers.hpp"
#include "routes/one_member.hpp"
#include "routes/session_request.hpp"
#include "zevrindb/sdk/query_execution.hpp"
#include "zevrindb/sdk/session_services.hpp"

namespace zevrindb::server::routes::metadata {

namespace asio = boost::asio;

asio::awaitable<Response> get_metadata(const AppState& state, Request& request, RouteInput&) {
  auto session = session_request(state, request);
  if (!session) co_return error_answer(std::move(session.error()));
  auto described = sdk::service_of<sdk::SessionServices>(*session->engine).database_metadata(session->token);
  if (!described) co_return error_answer(std::move(described.error()));
  co_return data_answer_of(*described);
}

asio::awaitable<Response> list_databases(const AppState& state, Request& request, RouteInput&) {
  auto session = session_request(state, request);
  if (!session) co_return error_answer(std::move(session.error()));
  auto names =
      co_await sdk::service_of<sdk::QueryExecution>(*session->engine).list_databases(std::move(session->token));
  if (!names) co_return error_answer(std::move(names.error()));
  co_return data_answer(one_member("databases", *names));
}

}  // namespace zevrindb::server::routes::metadata
