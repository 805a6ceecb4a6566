#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/server/http.hpp"
#include "zevrindb/server/route_handler.hpp"
#include "zevrindb/server/state.hpp"

namespace zevrindb::server {

// A route the desktop program adds (its headless bridge). It passes every layer.
struct ExtraRoute {
  Method method;
  std::string path;  // pattern, "{name}" captures one segment
  Handler handler;
};

// A handler in place of the table's own on one of its routes.
struct RouteReplacement {
  Method method;
  std::string path;  // the route's pattern
  RouteHandler handler;
};

struct RouterOptions {
  // Runs `fn` in place of the table's handler of (method, path). It takes the
  // route's own input or none; without one the route's input is still read
  // and its rejections answer. A replacement that fits no route stops the
  // build of the router.
  template <typename Fn>
  void replace(Method method, std::string path, Fn fn) {
    replacements.push_back({method, std::move(path), make_route_handler(std::move(fn))});
  }

  std::vector<RouteReplacement> replacements;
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
    std::optional<Access> access;  // none for extra routes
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
