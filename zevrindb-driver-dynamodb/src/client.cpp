/*
 * Wraps one service operation as a JSON POST and hands back the parsed answer. The operation is
 * named in a header, so the path is the same for all of them. Errors come back as values, which
 * sdk_error_detail turns into text for messages.
 */
#include "zevrindb/driver_dynamodb/client.hpp"

#include <fmt/format.h>

#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/core/json/writer.hpp"

namespace zevrindb::driver_dynamodb {

namespace json = core::json;

DynamoClient::DynamoClient(std::expected<aws::Endpoint, aws::AwsError> endpoint, aws::ClientConfig config)
    : endpoint_(std::move(endpoint)), client_(std::move(config)) {}

std::expected<json::JsonValue, aws::AwsError> DynamoClient::call(std::string_view operation,
                                                                 const json::JsonObject& body, bool repeatable) const {
  // An endpoint refused at construction is reported here, on each call, before anything is sent.
  if (!endpoint_) return std::unexpected(endpoint_.error());
  aws::AwsRequest request;
  request.method = "POST";
  request.endpoint = *endpoint_;
  // A base path of "/db" becomes "/db/"; an empty one becomes "/".
  request.path = endpoint_->base_path.empty() ? "/" : endpoint_->base_path + "/";
  request.headers = {{"Content-Type", "application/x-amz-json-1.0"},
                     {"X-Amz-Target", fmt::format("DynamoDB_20120810.{}", operation)}};
  request.body = json::to_compact(json::JsonValue(body));
  request.repeatable = repeatable;
  auto response = client_.send(request);
  if (!response) return std::unexpected(std::move(response.error()));
  auto parsed = json::parse(response->body);
  // Callers may use as_object() on a successful answer because of this check.
  if (!parsed || !parsed->is_object()) {
    return std::unexpected(
        aws::AwsError::make(aws::AwsErrorKind::Body, fmt::format("the {} answer is not a JSON object", operation)));
  }
  return std::move(*parsed);
}

// Prefers the service's own code and message, or whichever of them is present. Other failures name
// the operation.
std::string sdk_error_detail(const aws::AwsError& error, std::string_view operation) {
  if (error.kind == aws::AwsErrorKind::Service) {
    if (!error.code.empty() && !error.service_message.empty()) {
      return fmt::format("{}: {}", error.code, error.service_message);
    }
    if (!error.code.empty()) return error.code;
    if (!error.service_message.empty()) return error.service_message;
  }
  const std::string own = error.message.empty() ? std::string("request failed") : error.message;
  return fmt::format("{} ({} {})", own, operation, error.describe());
}

}  // namespace zevrindb::driver_dynamodb
