/*
 * Builds router options that swap the handler of each route table entry for one coroutine, which
 * echoes the session token found in the request's extensions. Looping over the table covers new
 * routes without edits here.
 */
#include "support/echo_routes.hpp"

#include "lib/route_table.hpp"
#include "zevrindb/core/session_token.hpp"

namespace zevrindb::server::testing {

RouterOptions echo_routes() {
  RouterOptions options;
  for (const auto& spec : route_table()) {
    options.replace(spec.method, std::string(spec.path),
                    [](const AppState&, Request& request, RouteInput&) -> boost::asio::awaitable<Response> {
                      const auto* token = request.extensions.get<core::SessionToken>();
                      co_return Response::text(200, "reached " + (token ? token->value() : std::string("-")));
                    });
  }
  return options;
}

}  // namespace zevrindb::server::testing
