#pragma once

#include <string_view>

namespace zevrindb::os_keychain {

// The service name under which the desktop program files its keychain items.
std::string_view bundle_identifier() noexcept;

}  // namespace zevrindb::os_keychain
