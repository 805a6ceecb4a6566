#include "middleware/security_headers.hpp"

namespace zevrindb::server {

boost::asio::awaitable<Response> SecurityHeadersLayer::handle(Request& request, Next next) const {
  Response response = co_await next(request);
  response.headers.set("x-content-type-options", "nosniff");
  response.headers.set("x-frame-options", "DENY");
  response.headers.set("referrer-policy", "strict-origin");
  response.headers.set("content-security-policy",
                       "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
                       "img-src 'self' data:; connect-src 'self'");
  co_return response;
}

}  // namespace zevrindb::server
