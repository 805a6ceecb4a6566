#include "zevrindb/core/app_version.hpp"

namespace zevrindb::core {

const std::string_view kAppVersion = ZEVRINDB_APP_VERSION;

// Placeholders for builds that do not state their checkout (libraries and
// tests); the programs link the generated, strong definitions.
[[gnu::weak]] extern const std::string_view kBuildCommit = "0000000";
[[gnu::weak]] extern const std::string_view kBuildTime = "2026-01-01T00:00:00Z";

}  // namespace zevrindb::core
