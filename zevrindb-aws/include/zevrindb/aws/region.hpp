#pragma once

// The region of a client: the explicit one (for S3 storage ZEVRINDB_S3_REGION),
// then AWS_REGION, then AWS_DEFAULT_REGION, then the profile's `region`.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zevrindb/aws/error.hpp"

namespace zevrindb::aws {

struct RegionSettings {
  std::optional<std::string> explicit_region;
  // How the explicit region is set, named when no region is found.
  std::string explicit_source = "an explicit region";
  // The profile of the shared files; none: AWS_PROFILE, else "default".
  std::optional<std::string> profile;
};

// None when nothing names a region. A name that cannot be part of a host name
// (letters, digits and "-" only) is a Configuration error.
std::expected<std::optional<std::string>, AwsError> resolve_region(const RegionSettings& settings);

// Letters, digits and "-", 1 to 63 of them: a region that can stand in a host name.
bool is_valid_region(std::string_view region) noexcept;

// The error of a request made without a region, naming where one could come from.
AwsError no_region_error(std::string_view explicit_source);

}  // namespace zevrindb::aws
