#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "zevrindb/core/secret_string.hpp"

namespace zevrindb::core {

// DynamoDB connection options, the payload of AdvancedOptions' "dynamodb"
// variant. The region, access key id and secret key live in ConnectionInfo
// (host, username, password).
struct DynamoDbAdvancedOptions {
  // Of temporary AWS credentials. Read from JSON, never written by any
  // writer, and dropped by redacted_for_persistence.
  std::optional<SecretString> session_token;
  std::optional<std::string> endpoint_url;  // replaces the regional endpoint

  friend bool operator==(const DynamoDbAdvancedOptions&, const DynamoDbAdvancedOptions&) = default;
};

}  // namespace zevrindb::core
