#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "zevrindb/aws/credentials.hpp"

namespace zevrindb::aws::detail {

struct AssumeRoleParams {
  std::string role_arn;
  std::string session_name;
  std::optional<std::string> external_id;
  std::optional<std::string> duration_seconds;
  // The profile whose `region` STS may use (after AWS_REGION and AWS_DEFAULT_REGION).
  std::string profile;
};

// STS AssumeRole signed with `source`; the temporary credentials it returns.
std::expected<Credentials, AwsError> assume_role(const Credentials& source, const AssumeRoleParams& params,
                                                 const ProviderOptions& options);

}  // namespace zevrindb::aws::detail
