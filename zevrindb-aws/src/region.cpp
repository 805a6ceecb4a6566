/*
 * Picks the AWS region from the explicit setting, the environment or the profile files, in that
 * order, and checks the form of the winner. A bad value is an error and does not fall through to
 * the next source. Finding no value is a success with an empty optional, so the caller decides
 * whether that is fatal and can report it with no_region_error().
 */
#include "zevrindb/aws/region.hpp"

#include <fmt/format.h>

#include "profile_files.hpp"

namespace zevrindb::aws {
// Dots and slashes are refused, so a region placed in a host name cannot change the host or path:
// "us-east-1.x/y" fails at the dot.
bool is_valid_region(std::string_view region) noexcept {
  if (region.empty() || region.size() > 63) return false;
  for (const char c : region) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::expected<std::optional<std::string>, AwsError> resolve_region(const RegionSettings& settings) {
  std::optional<std::string> region;
  std::string source;
  if (settings.explicit_region && !settings.explicit_region->empty()) {
    region = settings.explicit_region;
    source = settings.explicit_source;
  } else if (auto env = detail::env_value("AWS_REGION")) {
    region = std::move(env);
    source = "AWS_REGION";
  } else if (auto fallback = detail::env_value("AWS_DEFAULT_REGION")) {
    region = std::move(fallback);
    source = "AWS_DEFAULT_REGION";
  } else {
    const std::string name = detail::profile_name(settings.profile);
    // `files` owns the text that `value` views, so the region is copied out before this block
    // ends.
    const detail::ProfileFiles files = detail::ProfileFiles::load();
    if (const detail::Profile* profile = files.find(name)) {
      if (auto value = profile->get("region")) {
        region = std::string(*value);
        source = fmt::format("the region of profile '{}'", name);
      }
    }
  }
  if (region && !is_valid_region(*region)) {
    return std::unexpected(
        AwsError::configuration(fmt::format("the AWS region from {} is not a valid region name", source)));
  }
  return region;
}

AwsError no_region_error(std::string_view explicit_source) {
  return AwsError::configuration(fmt::format(
      "no AWS region is configured: set {}, AWS_REGION or AWS_DEFAULT_REGION, or `region` in the AWS profile",
      explicit_source));
}

}  // namespace zevrindb::aws
