#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/server/http.hpp"
#include "zevrindb/server/state.hpp"

namespace zevrindb::server {

// What the router read from the request before the handler runs.
struct RouteInput {
  std::vector<std::string> captures;  // path captures, percent-decoded, in pattern order
  std::any body;                      // the route's JSON body record or JSON value
  std::any query;                     // the route's query record or string map
  bool body_over_limit = false;       // the body exceeded the route's own limit (download)

  template <typename T>
  const T& body_as() const {
    return std::any_cast<const T&>(body);
  }
  template <typename T>
  const T& query_as() const {
    return std::any_cast<const T&>(query);
  }
};

using Handler = std::function<boost::asio::awaitable<Response>(const AppState&, Request&, RouteInput&)>;

// A route the desktop program adds (its headless bridge). It passes every layer.
struct ExtraRoute {
  Method method;
  std::string path;  // pattern, "{name}" captures one segment
  Handler handler;
};

struct RouterOptions {
  // Handlers by their route-table name ("entra::callback"), in place of the
  // table's own binding.
  std::map<std::string, Handler, std::less<>> handlers;
  std::vector<ExtraRoute> extra_routes;
};

class Router {
 public:
  struct Impl;
  explicit Router(std::unique_ptr<Impl> impl);
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Answers one request through all layers; never throws.
  boost::asio::awaitable<Response> handle(Request& request) const;
  const AppState& state() const noexcept;

  struct RouteInfo {
    Method method;
    std::string path;
    std::string handler;  // route-table name; empty for extra routes
    bool placeholder;     // still answers NOT_SUPPORTED
  };
  // Every registered (method, path) in registration order; HEAD is implied by GET.
  std::vector<RouteInfo> routes() const;

 private:
  std::unique_ptr<Impl> impl_;
};

// The one request handler of the API server: the route table, the front-end
// fallback and the eight layers. Reads ZEVRINDB_CORS_ORIGIN,
// ZEVRINDB_ALLOWED_HOSTS and ZEVRINDB_TRUSTED_PROXIES once, here; builds from
// their variables any rate limiter the state lacks.
std::shared_ptr<const Router> build_router(AppState state, RouterOptions options = {});

}  // namespace zevrindb::server
