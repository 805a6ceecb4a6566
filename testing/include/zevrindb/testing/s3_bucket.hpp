#pragma once

// Buckets on the test S3 server that scripts/test starts, for test programs
// that link the AWS client (zevrindb_aws).

#include <expected>
#include <random>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "zevrindb/aws/client.hpp"

namespace zevrindb::testing {

// "<prefix>-" and 16 random hex digits: a bucket no other test run uses.
inline std::string fresh_bucket_name(std::string_view prefix) {
  std::random_device random;
  return fmt::format("{}-{:08x}{:08x}", prefix, random(), random());
}

// Creates `bucket` at `endpoint` with a plain PUT, as any client would send
// it, signed with the credentials and region the environment gives. The
// error is the service's own description.
inline std::expected<void, std::string> create_s3_bucket(const std::string& endpoint, const std::string& bucket) {
  aws::ClientConfig config;
  config.signing_name = "s3";
  config.rules = aws::SigningRules::S3;
  config.region = "us-east-1";
  config.credentials = aws::default_credentials_chain();
  const aws::AwsClient client(std::move(config));
  aws::AwsRequest request;
  request.method = "PUT";
  request.endpoint = aws::parse_endpoint(endpoint, "the test endpoint").value();
  request.path = "/" + bucket;
  auto created = client.send(request);
  if (!created) return std::unexpected(created.error().describe());
  return {};
}

}  // namespace zevrindb::testing
