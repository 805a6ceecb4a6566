#pragma once

// Where requests go. Each service has its regional AWS address; the
// environment can send it elsewhere: AWS_ENDPOINT_URL_<SERVICE> (AWS_ENDPOINT_URL_S3,
// AWS_ENDPOINT_URL_DYNAMODB, AWS_ENDPOINT_URL_STS, ...), else AWS_ENDPOINT_URL.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zevrindb/aws/error.hpp"

namespace zevrindb::aws {

struct Endpoint {
  std::string scheme;  // "http" or "https"
  std::string host;    // IPv6 literals with their brackets
  std::optional<std::uint16_t> port;
  std::string base_path;  // "" or "/base", never ending in "/"

  // host[:port], as the Host header carries it.
  std::string authority() const;
  // scheme://authority
  std::string origin() const;
};

// An http(s) URL with a host, optional port and path, and no user, query or
// fragment. `source` names where the URL came from in the error.
std::expected<Endpoint, AwsError> parse_endpoint(std::string_view url, std::string_view source);

// The endpoint URL the environment sets for the service (its variable
// AWS_ENDPOINT_URL_<service_env> first, then AWS_ENDPOINT_URL), with the
// variable's name.
struct EndpointOverride {
  std::string variable;
  std::string url;
};
std::optional<EndpointOverride> endpoint_override(std::string_view service_env);

// The endpoint of a service whose AWS address is https://{host_prefix}.{region}.amazonaws.com
// (".amazonaws.com.cn" in China regions), unless the environment overrides it.
std::expected<Endpoint, AwsError> resolve_service_endpoint(std::string_view service_env, std::string_view host_prefix,
                                                           std::string_view region);

// An S3 bucket's address. Virtual-hosted (https://{bucket}.s3.{region}.amazonaws.com,
// `bucket_path` empty) unless the environment sets an endpoint or the bucket
// name cannot be a host label; then path-style (`bucket_path` "/{bucket}").
struct S3Address {
  Endpoint endpoint;
  std::string bucket_path;
};
std::expected<S3Address, AwsError> resolve_s3_address(std::string_view bucket, std::string_view region);

}  // namespace zevrindb::aws
