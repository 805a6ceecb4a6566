#pragma once

// The registry's DynamoDB entry. `create` builds the client without a network
// call: region from the host field, static keys from user name and password
// (with the optional session token), endpoint from `endpoint_url`, else
// "http://{host}:{port}" when a port is set, else the regional one.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zevrindb/aws/client.hpp"
#include "zevrindb/core/entities/connection/connection_info.hpp"
#include "zevrindb/core/traits/driver_factory.hpp"
#include "zevrindb/driver_dynamodb/driver.hpp"

namespace zevrindb::driver_dynamodb {

class DynamoDbDriverFactory final : public core::DriverFactory {
 public:
  core::DatabaseType database_type() const override;
  std::string_view display_name() const override;
  std::optional<std::uint16_t> default_port() const override;
  core::DbResult<std::unique_ptr<core::DatabaseDriver>> create(const core::ConnectionInfo& info) const override;
};

// Where a connection's requests go. Host text and region only become part of
// a URL after a check, so that "/", "#" or "@" in them cannot send signed
// requests elsewhere; a refused one is the error every request returns.
std::expected<aws::Endpoint, aws::AwsError> connection_endpoint(const core::ConnectionInfo& info);

// The client's transport and retry settings; tests shorten them.
struct ClientTuning {
  aws::TransportOptions transport;
  aws::RetryOptions retry;
};

std::unique_ptr<DynamoDbDriver> build_driver(const core::ConnectionInfo& info, const ClientTuning& tuning = {});

}  // namespace zevrindb::driver_dynamodb
