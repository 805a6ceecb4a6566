#pragma once

#include <string_view>

namespace zevrin_secrets_manager_core::zevrin_globals {

inline constexpr std::string_view CLIENT_VERSION = "17.2.0";
// "mr" followed by the client version: what every payload sends as clientVersion.
inline constexpr std::string_view ZEVRIN_SECRETS_MANAGER_SDK_CLIENT_ID = "mr17.2.0";

static_assert(ZEVRIN_SECRETS_MANAGER_SDK_CLIENT_ID.substr(0, 2) == "mr" &&
              ZEVRIN_SECRETS_MANAGER_SDK_CLIENT_ID.substr(2) == CLIENT_VERSION);

}  // namespace zevrin_secrets_manager_core::zevrin_globals
