#pragma once

#include <string>
#include <string_view>

namespace zevrindb_desktop {

inline constexpr std::string_view kPairingTitle = "ZevrinDB \u2014 approve MCP client?";

// The client name as the notification shows it: its first 60 code points,
// control characters and line breaks as spaces, markup escaped. The name
// comes from an unverified local process.
std::string clean_client_name(std::string_view name);

std::string pairing_body(std::string_view client_name);

}  // namespace zevrindb_desktop
