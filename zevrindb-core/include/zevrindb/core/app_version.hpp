#pragma once

#include <string_view>

namespace zevrindb::core {

// The program's version, from the build setting ZEVRINDB_APP_VERSION. Every
// place that states it (health route, start-up banner, discovery file, MCP
// bundle, sidecar) reads this one constant, because the sidecar refuses a
// desktop program of another major.minor. Defined in one source file, so a
// new version rebuilds only that file.
extern const std::string_view kAppVersion;

// The checkout this build came from (its short commit, "0000000" outside a
// git checkout) and the build's UTC time, ISO 8601. Generated at build time.
extern const std::string_view kBuildCommit;
extern const std::string_view kBuildTime;

}  // namespace zevrindb::core
