// A server for the browser test of the sign-in callback page: the real router
// and layers, with the callback route bound to a recorder. Prints "PORT <n>",
// then serves until its standard input closes.
#include <iostream>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "routes/entra_records.hpp"
#include "support/test_server.hpp"
#include "zevrindb/testing/guarded_main.hpp"

namespace server = zevrindb::server;

namespace {

int serve() {
  std::mutex mutex;
  nlohmann::ordered_json received = nlohmann::ordered_json::array();

  server::RouterOptions options;
  options.replace(server::Method::Post, "/api/auth/entra/callback",
                  [&](const server::AppState&, server::Request&, server::RouteInput&,
                      const server::JsonBody<server::routes::CallbackRequest>& json_body)
                      -> boost::asio::awaitable<server::Response> {
                    const auto& body = *json_body;
                    {
                      std::lock_guard lock(mutex);
                      received.push_back({{"state", body.state}, {"code", body.code}});
                    }
                    // A code of "refuse" stands for a flow the authority did not complete.
                    co_return server::Response::json(body.code == "refuse" ? 400 : 200, R"({"data":{"ok":true}})");
                  });
  // Outside the API, so the authentication gate lets it through like a page.
  options.extra_routes.push_back(
      {server::Method::Get, "/test/callbacks",
       [&](const server::AppState&, server::Request&, server::RouteInput&) -> boost::asio::awaitable<server::Response> {
         std::lock_guard lock(mutex);
         co_return server::Response::json(200, received.dump());
       }});

  server::testing::TestServer test_server(server::build_router(server::testing::desktop_state(), std::move(options)));
  // Flushed: the browser script waits for this line on a pipe.
  std::cout << "PORT " << test_server.port() << '\n' << std::flush;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}

}  // namespace

int main() { return zevrindb::testing::guarded_main(serve); }
