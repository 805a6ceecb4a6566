/*
 * Works out which URL a service request goes to. An override found through the environment
 * settings wins over the address built from the region, and a malformed override is an error, not
 * a reason to fall back. Overrides go through parse_endpoint, which splits them with libcurl's URL
 * parser and refuses parts an endpoint may not have. For S3 the bucket has to be placed as well:
 * in the host name where it fits as a DNS label, otherwise in the path.
 */
#include "zevrindb/aws/endpoint.hpp"

#include <charconv>
#include <memory>

#include <curl/curl.h>
#include <fmt/format.h>

#include "profile_files.hpp"
#include "zevrindb/aws/uri.hpp"

namespace zevrindb::aws {
namespace {

struct UrlFree {
  void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
struct TextFree {
  void operator()(char* text) const noexcept { curl_free(text); }
};
using CurlText = std::unique_ptr<char, TextFree>;

// Chinese regions live under their own domain: "cn-north-1" gives "amazonaws.com.cn", "eu-west-1"
// gives "amazonaws.com".
std::string dns_suffix(std::string_view region) {
  return region.starts_with("cn-") ? "amazonaws.com.cn" : "amazonaws.com";
}

// Lower-case letters, digits and inner "-", 3 to 63 long, no dots (a dotted
// name would not match the wildcard certificate).
bool virtual_host_bucket(std::string_view bucket) {
  // The length test has to come first, because front() and back() on an empty view are undefined.
  if (bucket.size() < 3 || bucket.size() > 63) return false;
  if (bucket.front() == '-' || bucket.back() == '-') return false;
  for (const char c : bucket) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

}  // namespace

// An IPv6 host keeps the brackets curl returns it with, so a port can follow directly, as in
// "[::1]:9000".
std::string Endpoint::authority() const { return port ? fmt::format("{}:{}", host, *port) : host; }

// base_path is left out, so whoever builds a request URL from this has to add it.
std::string Endpoint::origin() const { return scheme + "://" + authority(); }

std::expected<Endpoint, AwsError> parse_endpoint(std::string_view url, std::string_view source) {
  auto invalid = [&](std::string_view why) {
    return std::unexpected(AwsError::configuration(fmt::format("{} is not a usable endpoint URL: {}", source, why)));
  };
  std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
  if (!parsed) return invalid("out of memory");
  // curl wants a terminated string, which a string_view does not promise.
  const std::string text(url);
  // With no flags curl does not guess a missing scheme, so a bare "example.com" is refused here.
  if (const CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK) {
    return invalid(curl_url_strerror(rc));
  }
  // An absent part and a failed lookup both give nullopt. curl allocates the text, so it is copied
  // out and then freed by its owner. Without flags the port is reported only when the URL names
  // one.
  auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* value = nullptr;
    if (curl_url_get(parsed.get(), which, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
    const CurlText owned(value);
    return std::string(value);
  };
  Endpoint endpoint;
  endpoint.scheme = part(CURLUPART_SCHEME).value_or("");
  if (endpoint.scheme != "http" && endpoint.scheme != "https") return invalid("the scheme must be http or https");
  if (part(CURLUPART_USER) || part(CURLUPART_PASSWORD)) return invalid("user information is not allowed");
  if (part(CURLUPART_QUERY) || part(CURLUPART_FRAGMENT)) return invalid("a query or fragment is not allowed");
  endpoint.host = part(CURLUPART_HOST).value_or("");
  if (endpoint.host.empty()) return invalid("the URL has no host");
  if (auto port = part(CURLUPART_PORT)) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port->data(), port->data() + port->size(), value);
    // The end check refuses trailing characters, and the range check makes the narrowing cast
    // below lossless.
    if (ec != std::errc{} || end != port->data() + port->size() || value == 0 || value > 65535) {
      return invalid("the port is not a number from 1 to 65535");
    }
    endpoint.port = static_cast<std::uint16_t>(value);
  }
  // curl reports "/" for a URL without a path. With trailing slashes cut that becomes empty, so
  // appending "/" and a name does not double the slash.
  std::string path = part(CURLUPART_PATH).value_or("");
  while (!path.empty() && path.back() == '/') path.pop_back();
  endpoint.base_path = std::move(path);
  return endpoint;
}

// The variable for one service goes before the general one. The name of the variable that was used
// is returned too, so that a parse error can point at it.
std::optional<EndpointOverride> endpoint_override(std::string_view service_env) {
  const std::string specific = fmt::format("AWS_ENDPOINT_URL_{}", service_env);
  // Each service's variable is in the settings table; a service without one has only the general override.
  if (const auto setting = base::Setting::named(specific)) {
    if (auto url = detail::env_value(*setting)) return EndpointOverride{specific, std::move(*url)};
  }
  if (auto url = detail::env_value("AWS_ENDPOINT_URL")) return EndpointOverride{"AWS_ENDPOINT_URL", std::move(*url)};
  return std::nullopt;
}

std::expected<Endpoint, AwsError> resolve_service_endpoint(std::string_view service_env, std::string_view host_prefix,
                                                           std::string_view region) {
  if (auto custom = endpoint_override(service_env)) return parse_endpoint(custom->url, custom->variable);
  Endpoint endpoint;
  endpoint.scheme = "https";
  endpoint.host = fmt::format("{}.{}.{}", host_prefix, region, dns_suffix(region));
  return endpoint;
}

std::expected<S3Address, AwsError> resolve_s3_address(std::string_view bucket, std::string_view region) {
  S3Address address;
  if (auto custom = endpoint_override("S3")) {
    auto endpoint = parse_endpoint(custom->url, custom->variable);
    if (!endpoint) return std::unexpected(std::move(endpoint.error()));
    address.endpoint = std::move(*endpoint);
    address.bucket_path = address.endpoint.base_path + "/" + uri_encode(bucket, false);
    return address;
  }
  address.endpoint.scheme = "https";
  if (virtual_host_bucket(bucket)) {
    address.endpoint.host = fmt::format("{}.s3.{}.{}", bucket, region, dns_suffix(region));
  } else {
    address.endpoint.host = fmt::format("s3.{}.{}", region, dns_suffix(region));
    address.bucket_path = "/" + uri_encode(bucket, false);
  }
  return address;
}

}  // namespace zevrindb::aws
