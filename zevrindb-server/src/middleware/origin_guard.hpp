#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/layer.hpp"

namespace zevrindb::server {

// Whether a write may come from `origin`: the server's own origin as the
// browser reached it (http or https followed by the request's host), the
// development front-end, or the configured cross-origin front-end.
bool is_own_origin(std::string_view origin, std::string_view host, const std::optional<std::string>& configured);

// Refuses, before any handler, a request that may change state (any method
// but GET, HEAD and OPTIONS) when it carries an origin header that is not one
// of ours: a page elsewhere must not drive the API with the user's cookie.
// Requests without the header (command-line clients, the sidecar) pass.
class OriginGuardLayer final : public Layer {
 public:
  explicit OriginGuardLayer(std::optional<std::string> configured) : configured_(std::move(configured)) {}
  boost::asio::awaitable<Response> handle(Request& request, Next next) const override;

 private:
  std::optional<std::string> configured_;
};

}  // namespace zevrindb::server
