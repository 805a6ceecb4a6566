#pragma once

#include "lib/layer.hpp"

namespace zevrindb::server {

// Sets the four protective headers on every answer produced inside it,
// replacing whatever a handler put there.
class SecurityHeadersLayer final : public Layer {
 public:
  boost::asio::awaitable<Response> handle(Request& request, Next next) const override;
};

}  // namespace zevrindb::server
