#pragma once

#include <optional>
#include <string_view>

#include "zevrindb/keychain/keychain.hpp"

namespace zevrindb::os_keychain {

// The attribute check of `KeychainAccess::open`, shared by the back ends.
inline std::optional<KeychainFailure> check_attributes(std::string_view service, std::string_view account) {
  if (service.empty()) return KeychainFailure::invalid_attribute("service", "cannot be empty");
  if (account.empty()) return KeychainFailure::invalid_attribute("user", "cannot be empty");
  return std::nullopt;
}

}  // namespace zevrindb::os_keychain
