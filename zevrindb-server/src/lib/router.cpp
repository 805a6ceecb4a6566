#include "zevrindb/server/router.hpp"

#include <exception>
#include <stdexcept>
#include <typeinfo>

#include <boost/asio/this_coro.hpp>

#include "embedded/frontend.hpp"
#include "lib/layer.hpp"
#include "lib/path_matcher.hpp"
#include "lib/route_inputs.hpp"
#include "lib/route_table.hpp"
#include "middleware/auth.hpp"
#include "middleware/cors.hpp"
#include "middleware/host_guard.hpp"
#include "middleware/origin_guard.hpp"
#include "middleware/rate_limit.hpp"
#include "middleware/sec_fetch.hpp"
#include "middleware/security_headers.hpp"
#include "middleware/trace.hpp"
#include "routes/mcp/tool_activity.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/server/desktop_routes.hpp"
#include "zevrindb/server/api_error.hpp"
#include "zevrindb/server/env_switches.hpp"

namespace zevrindb::server {
namespace {

namespace logging = core::logging;

struct MethodBinding {
  Method method;
  std::optional<Access> access;  // none for an extra route: the gate treats it by its path
  RouteHandler handler;
  bool tool_activity;
};

struct PathEntry {
  std::string pattern;
  std::vector<MethodBinding> methods;
  std::string allow;  // registered methods in order, HEAD after GET
  // For a method a table path does not serve: public by path, else a session.
  std::optional<Access> other_methods;

  const MethodBinding* find(Method method) const {
    for (const auto& binding : methods) {
      if (binding.method == method) return &binding;
    }
    if (method == Method::Head) return find(Method::Get);
    return nullptr;
  }
};

Response method_not_allowed(std::string allow) {
  Response response = Response::empty(405);
  response.headers.set("allow", std::move(allow));
  return response;
}

// Classes that hold for the whole path, whatever the method.
bool path_wide(Access access) {
  return access == Access::Open || access == Access::Public || access == Access::SessionWhileLocked;
}

// A replacement reads the route's own input, or none and runs after its reading.
RouteHandler replacing(const RouteSpec& spec, RouteHandler replacement) {
  const std::type_info* ours = spec.handler.input();
  const std::type_info* theirs = replacement.input();
  if (ours == theirs || (ours != nullptr && theirs != nullptr && *ours == *theirs)) return replacement;
  if (theirs == nullptr) return RouteHandler::reading_first(spec.handler, std::move(replacement));
  throw std::logic_error("the replacement on " + std::string(method_name(spec.method)) + " " + std::string(spec.path) +
                         " reads another input than the route");
}

Response internal_error(std::string_view what) {
  return ApiError(core::errors::Internal{std::string(what)}).into_response();
}

}  // namespace

struct Router::Impl {
  AppState state;
  PathMatcher matcher;
  std::vector<PathEntry> entries;
  std::vector<std::unique_ptr<Layer>> layers;  // outermost first
  std::vector<const Layer*> chain;
  std::unique_ptr<Layer> tool_activity;  // around the MCP tool handlers only

  void add(Method method, std::string_view pattern, std::optional<Access> access, RouteHandler handler,
           bool tool_activity_route) {
    const std::size_t index = matcher.insert(pattern);
    if (index == entries.size()) entries.push_back({std::string(pattern), {}, {}, std::nullopt});
    auto& entry = entries[index];
    if (entry.find(method) != nullptr && method != Method::Head) {
      throw std::logic_error(std::string(method_name(method)) + " registered twice on " + std::string(pattern));
    }
    entry.methods.push_back({method, access, std::move(handler), tool_activity_route});
    if (access && (path_wide(*access) || !entry.other_methods)) {
      entry.other_methods = path_wide(*access) ? *access : Access::Session;
    }
  }

  void finish_allow_lists() {
    for (auto& entry : entries) {
      for (const auto& binding : entry.methods) {
        if (!entry.allow.empty()) entry.allow.push_back(',');
        entry.allow.append(method_name(binding.method));
        if (binding.method == Method::Get) entry.allow.append(",HEAD");
      }
    }
  }
};

namespace {

// Runs one bound handler with its inputs; a handler that throws answers 500.
class HandlerEndpoint final : public Endpoint {
 public:
  HandlerEndpoint(const AppState& state, BoundCall& call, RouteInput& input)
      : state_(state), call_(call), input_(input) {}

  boost::asio::awaitable<Response> handle(Request& request) const override {
    std::string failure;
    try {
      co_return co_await call_.run(state_, request, input_);
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown exception";
    }
    // A handler cancelled under a departed client failed nobody: the trace
    // layer logs it as cancelled.
    if (client_went_away(co_await boost::asio::this_coro::cancellation_state)) {
      co_return Response::empty(kClientClosedRequest);
    }
    co_return internal_error("handler of " + std::string(method_name(request.method)) + " " +
                             std::string(request.matched_route) + " failed: " + failure);
  }

 private:
  const AppState& state_;
  BoundCall& call_;
  RouteInput& input_;
};

// The innermost step for one request: the matched route, or the fallback.
class RouteEndpoint final : public Endpoint {
 public:
  RouteEndpoint(const Router::Impl& router, const std::optional<PathMatcher::Match>& match)
      : router_(router), match_(match) {}

  boost::asio::awaitable<Response> handle(Request& request) const override {
    if (!match_) {
      if (request.method == Method::Get || request.method == Method::Head) co_return serve_frontend(request);
      co_return method_not_allowed("GET,HEAD");
    }
    const PathEntry& entry = router_.entries[match_->entry];
    const MethodBinding* binding = entry.find(request.method);
    if (binding == nullptr) co_return method_not_allowed(entry.allow);

    auto input = decode_captures(router_.matcher.capture_names(match_->entry), match_->captures);
    if (!input) co_return input.error().response();
    auto call = co_await binding->handler.read(request);
    if (!call) co_return call.error().response();

    HandlerEndpoint handler(router_.state, **call, *input);
    if (binding->tool_activity) co_return co_await router_.tool_activity->handle(request, Next({}, handler));
    co_return co_await handler.handle(request);
  }

 private:
  const Router::Impl& router_;
  const std::optional<PathMatcher::Match>& match_;
};

}  // namespace

Router::Router(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Router::~Router() = default;

const AppState& Router::state() const noexcept { return impl_->state; }

boost::asio::awaitable<Response> Router::handle(Request& request) const {
  const auto match = impl_->matcher.match(request.path());
  request.matched_route = std::string_view();
  request.route_access.reset();
  if (match) {
    const PathEntry& entry = impl_->entries[match->entry];
    request.matched_route = entry.pattern;
    const MethodBinding* binding = entry.find(request.method);
    request.route_access = binding != nullptr ? binding->access : entry.other_methods;
  }
  const RouteEndpoint endpoint(*impl_, match);
  std::string failure;
  try {
    co_return co_await Next(impl_->chain, endpoint)(request);
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown exception";
  }
  if (client_went_away(co_await boost::asio::this_coro::cancellation_state)) {
    co_return Response::empty(kClientClosedRequest);
  }
  co_return internal_error("request failed: " + failure);
}

std::vector<Router::RouteInfo> Router::routes() const {
  std::vector<RouteInfo> out;
  for (const auto& entry : impl_->entries) {
    for (const auto& binding : entry.methods) {
      out.push_back({binding.method, entry.pattern, binding.access});
    }
  }
  return out;
}

std::shared_ptr<const Router> build_router(AppState state, RouterOptions options) {
  auto impl = std::make_unique<Router::Impl>();

  // Table order is registration order: it fixes every `allow` list.
  std::vector<bool> replaced(options.replacements.size(), false);
  for (const auto& spec : route_table()) {
    RouteHandler handler = spec.handler;
    for (std::size_t i = 0; i < options.replacements.size(); ++i) {
      auto& replacement = options.replacements[i];
      if (replacement.method != spec.method || replacement.path != spec.path) continue;
      handler = replacing(spec, std::move(replacement.handler));
      replaced[i] = true;
    }
    impl->add(spec.method, spec.path, spec.access, std::move(handler), spec.tool_activity);
  }
  for (std::size_t i = 0; i < replaced.size(); ++i) {
    if (replaced[i]) continue;
    const auto& replacement = options.replacements[i];
    throw std::logic_error("no route " + std::string(method_name(replacement.method)) + " " + replacement.path +
                           " to replace");
  }
  for (auto& extra : desktop_routes()) options.extra_routes.push_back(std::move(extra));
  for (auto& extra : options.extra_routes) {
    impl->add(extra.method, extra.path, std::nullopt, make_route_handler(std::move(extra.handler)), false);
  }
  impl->finish_allow_lists();

  // Each variable is read once per start.
  const auto cors_origin = env_var("ZEVRINDB_CORS_ORIGIN");
  AllowedHosts allowed_hosts;
  if (!state.desktop_app) {
    auto [hosts, rejected] = AllowedHosts::parse(env_var("ZEVRINDB_ALLOWED_HOSTS"));
    allowed_hosts = std::move(hosts);
    for (const auto& entry : rejected) {
      logging::warn("zevrindb_server",
                    "ignoring invalid ZEVRINDB_ALLOWED_HOSTS entry \u2014 expected an exact DNS hostname (no "
                    "wildcards, schemes, ports or paths)",
                    {logging::quoted_field("entry", entry)});
    }
  }

  impl->layers.push_back(std::make_unique<CorsLayer>(CorsSettings::from_env_value(cors_origin)));
  impl->layers.push_back(std::make_unique<TraceLayer>());
  impl->layers.push_back(std::make_unique<SecurityHeadersLayer>());
  impl->layers.push_back(std::make_unique<HostGuardLayer>(std::move(allowed_hosts)));
  impl->layers.push_back(std::make_unique<SecFetchLayer>(fetch_guard_origin(cors_origin)));
  impl->layers.push_back(std::make_unique<OriginGuardLayer>(fetch_guard_origin(cors_origin)));
  fill_missing_rate_limiters(state);
  impl->layers.push_back(make_public_rate_limit_layer(state));
  impl->layers.push_back(make_auth_layer(state));
  impl->layers.push_back(std::make_unique<RateLimitAuthenticatedLayer>(state.general_limiter));
  for (const auto& layer : impl->layers) impl->chain.push_back(layer.get());
  impl->tool_activity = routes::mcp::record_tool_activity(state);

  impl->state = std::move(state);
  return std::make_shared<const Router>(std::move(impl));
}

}  // namespace zevrindb::server
