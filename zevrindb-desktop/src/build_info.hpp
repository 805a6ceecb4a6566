#pragma once

#include <string_view>

namespace zevrindb_desktop {

// Stamped by the build.
inline constexpr std::string_view kBundleId = ZEVRINDB_BUNDLE_ID;
inline constexpr std::string_view kAppVersion = ZEVRINDB_APP_VERSION;
inline constexpr std::string_view kLogTarget = "zevrindb_desktop";

}  // namespace zevrindb_desktop
