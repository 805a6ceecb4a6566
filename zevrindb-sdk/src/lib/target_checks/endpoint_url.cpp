#include "lib/target_checks/endpoint_url.hpp"

#include "zevrindb/core/net/url.hpp"

namespace zevrindb::sdk::detail {

EndpointUrlHost endpoint_url_host(std::string_view url) {
  // The same reading as every other connect check, so the host checked is the
  // host the client reaches.
  const auto parsed = core::net::read_url(url);
  if (!parsed) return EndpointUrlProblem::NotAUrl;
  // Any other scheme still makes an absolute URL; only the two web schemes may reach a server.
  if (parsed->scheme != "http" && parsed->scheme != "https") return EndpointUrlProblem::Scheme;
  if (parsed->has_credentials()) return EndpointUrlProblem::Credentials;
  if (!parsed->host) return EndpointUrlProblem::NoHost;
  const std::string& host = *parsed->host;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

}  // namespace zevrindb::sdk::detail
