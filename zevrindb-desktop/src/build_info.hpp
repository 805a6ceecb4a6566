#pragma once

#include <string_view>

#include "zevrindb/core/app_version.hpp"

namespace zevrindb_desktop {

// Stamped by the build.
inline constexpr std::string_view kBundleId = ZEVRINDB_BUNDLE_ID;
using zevrindb::core::kAppVersion;
inline constexpr std::string_view kLogTarget = "zevrindb_desktop";

}  // namespace zevrindb_desktop
