#pragma once

// The DynamoDB operations the driver uses, over the JSON 1.0 protocol: POST
// "/" with `application/x-amz-json-1.0` and `X-Amz-Target:
// DynamoDB_20120810.<Operation>`, signed by one shared `aws::AwsClient`.
//
// The endpoint is settled when the client is built. One that could not be
// built from the connection's fields is kept as its error, which every call
// returns without sending anything.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "zevrindb/aws/client.hpp"
#include "zevrindb/core/json/value.hpp"

namespace zevrindb::driver_dynamodb {

class DynamoClient {
 public:
  DynamoClient(std::expected<aws::Endpoint, aws::AwsError> endpoint, aws::ClientConfig config);

  // One operation; the answer's JSON body. `repeatable` false for a request
  // that must not run twice.
  std::expected<core::json::JsonValue, aws::AwsError> call(std::string_view operation,
                                                           const core::json::JsonObject& body,
                                                           bool repeatable = true) const;

  const std::expected<aws::Endpoint, aws::AwsError>& endpoint() const noexcept { return endpoint_; }

 private:
  std::expected<aws::Endpoint, aws::AwsError> endpoint_;
  aws::AwsClient client_;
};

// "{code}: {message}" of a service refusal, or one of them alone; otherwise
// the error's own text followed by " ({operation} {describe()})". Never a
// header, body, key or signature.
std::string sdk_error_detail(const aws::AwsError& error, std::string_view operation);

}  // namespace zevrindb::driver_dynamodb
