#pragma once

#include <cstdint>

namespace zevrindb::server {

inline constexpr std::uint64_t kDefaultSessionIdleSecs = 120;
inline constexpr std::uint64_t kSessionIdleFloorSecs = 90;
// One hundred years of 365 days: behind the gateway, sessions never idle out.
inline constexpr std::uint64_t kServerModeSessionIdleSecs = 3'153'600'000;

// The per-session idle limit. Standalone: ZEVRINDB_SESSION_IDLE_SECS (an
// unusable value gives 120 silently; a value below 90 is kept with a
// warning). Server mode: the variable is not read, and the limit is
// effectively off.
std::uint64_t session_idle_secs_from_env(bool standalone);

}  // namespace zevrindb::server
