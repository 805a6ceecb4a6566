/*
 * Turns connection settings into a driver: it picks an endpoint, fills in credentials and signing
 * settings, and wraps both in a shared client. Endpoint errors do not stop the build; they travel
 * inside the endpoint value into the client. The host setting does double duty, as the signing
 * region and, once a port is given, as the endpoint's host.
 */
#include "zevrindb/driver_dynamodb/factory.hpp"

#include <fmt/format.h>

#include "zevrindb/aws/region.hpp"
#include "zevrindb/core/entities/connection/host_order.hpp"

namespace zevrindb::driver_dynamodb {

using core::DbResult;

namespace {

// Null when there are no advanced options or they are of another type; otherwise the pointer
// refers into info and must not outlive it.
const core::DynamoDbAdvancedOptions* dynamo_options(const core::ConnectionInfo& info) {
  return info.advanced_options ? info.advanced_options->get_if<core::DynamoDbAdvancedOptions>() : nullptr;
}

// The region also goes into the signed Authorization header: a name with
// characters a host name cannot hold is refused there too.
bool signable_region(std::string_view region) { return !region.empty() && core::validate_hostname(region).has_value(); }

}  // namespace

// An endpoint_url wins over host and port, and those win over the region's public endpoint. Host
// eu-west-1 without a port means the AWS endpoint of that region over https; with a port, the host
// itself is addressed over plain http.
std::expected<aws::Endpoint, aws::AwsError> connection_endpoint(const core::ConnectionInfo& info) {
  if (const auto* options = dynamo_options(info); options != nullptr && options->endpoint_url) {
    return aws::parse_endpoint(*options->endpoint_url, "endpoint_url");
  }
  if (info.port) {
    if (!core::validate_hostname(info.host) || info.host.empty()) {
      return std::unexpected(aws::AwsError::configuration(
          "the host of the DynamoDB endpoint may hold only letters, digits, \"-\", \".\" and \"_\""));
    }
    return aws::parse_endpoint(fmt::format("http://{}:{}", info.host, *info.port), "the host and port");
  }
  if (!aws::is_valid_region(info.host)) {
    return std::unexpected(aws::AwsError::configuration(
        "the DynamoDB region may hold only letters, digits and \"-\" (for example us-east-1)"));
  }
  return aws::parse_endpoint(fmt::format("https://dynamodb.{}.amazonaws.com", info.host), "the region");
}

std::unique_ptr<DynamoDbDriver> build_driver(const core::ConnectionInfo& info, const ClientTuning& tuning) {
  aws::Credentials credentials;
  credentials.access_key_id = info.username;
  credentials.secret_access_key = info.password;
  const auto* options = dynamo_options(info);
  if (options != nullptr && options->session_token) credentials.session_token = *options->session_token;

  aws::ClientConfig config;
  config.signing_name = "dynamodb";
  config.rules = aws::SigningRules::Standard;
  config.region = info.host;
  config.credentials = std::make_shared<aws::StaticCredentialsProvider>(std::move(credentials));
  config.transport = tuning.transport;
  config.retry = tuning.retry;

  auto endpoint = connection_endpoint(info);
  // connection_endpoint does not look at the host when endpoint_url is set, so the region gets its
  // check here. An endpoint that already failed keeps its first error.
  if (endpoint && !signable_region(info.host)) {
    endpoint = std::unexpected(
        aws::AwsError::configuration("the DynamoDB region may hold only letters, digits, \"-\", \".\" and \"_\""));
  }
  auto client = std::make_shared<const DynamoClient>(std::move(endpoint), std::move(config));
  return std::make_unique<DynamoDbDriver>(info.host, std::move(client));
}

core::DatabaseType DynamoDbDriverFactory::database_type() const { return core::DatabaseType::DynamoDb; }

std::string_view DynamoDbDriverFactory::display_name() const { return "Amazon DynamoDB"; }

// A port filled in by default would switch connection_endpoint from the region's endpoint to plain
// http on the host.
std::optional<std::uint16_t> DynamoDbDriverFactory::default_port() const { return std::nullopt; }

DbResult<std::unique_ptr<core::DatabaseDriver>> DynamoDbDriverFactory::create(const core::ConnectionInfo& info) const {
  return std::unique_ptr<core::DatabaseDriver>(build_driver(info));
}

}  // namespace zevrindb::driver_dynamodb
