#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zevrin_secrets_manager_core::constants {

// Region codes in table order; "US" is the default region.
inline constexpr std::array<std::string_view, 6> kRegionCodes{"US", "EU", "AU", "GOV", "JP", "CA"};
inline constexpr std::string_view kDefaultRegion = "US";
// Used when the configuration names no server key, or one the table lacks.
inline constexpr std::string_view kDefaultServerPublicKeyId = "10";
inline constexpr std::size_t kClientIdLabelLength = 32;

// The values of one deployment of the service: region hosts (in the order of
// kRegionCodes), the twelve distinct service keys (base64url of 65-byte
// uncompressed P-256 points; [0] serves ids "1" to "7", [1] id "8", [2]..[11]
// ids "9" to "18") and the client-identifier label.
struct DeploymentValues {
  std::array<std::string, 6> region_hosts;
  std::array<std::string, 12> server_keys;
  std::string client_id_label;
};

// The compiled-in values.
const DeploymentValues& built_in_deployment_values();

// Region code -> service host. A new map on every call.
std::map<std::string, std::string> get_zevrin_servers();
// Key identifier ("1" to "18") -> service public key. A new map on every call.
std::map<std::string, std::string> get_zevrin_public_keys();
// The service public key of one identifier of that table, without building it
// (every request looks one up); none for an identifier the table lacks.
std::optional<std::string> zevrin_public_key(std::string_view key_id);
// The 32-character label of the client-identifier HMAC.
std::string client_id_label();

}  // namespace zevrin_secrets_manager_core::constants
