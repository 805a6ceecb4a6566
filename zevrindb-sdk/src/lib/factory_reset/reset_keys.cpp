/*
 * Builds the list of secret-store keys for a factory reset from two sources: what the shared
 * profile records, and a fixed set for each supported AI provider, which works without a profile.
 * Scoped and legacy spellings are both gathered, then sorted and deduplicated.
 */
#include <algorithm>

#include "lib/factory_reset/reset_steps.hpp"
#include "zevrindb/sdk/factory_reset.hpp"
#include "zevrindb/sdk/secret_keys.hpp"

namespace zevrindb::sdk::detail {

namespace {

constexpr std::string_view kCustomHeadersKey = "ai:custom:headers";

// Four keys per provider, with no look at any flag, so a key may be listed though nothing is
// stored under it.
void add_provider_keys(std::vector<std::string>& keys, std::string_view provider) {
  keys.push_back(legacy_ai_api_key_secret_key(provider));
  for (std::string_view kind : {"api-key", "credentials", "headers"}) {
    keys.push_back(ai_secret_key(kSharedNamespace, provider, kind));
  }
}

}  // namespace

std::vector<std::string> reset_secret_keys(const core::Profile* shared_profile) {
  std::vector<std::string> keys;
  if (shared_profile != nullptr) {
    for (const core::SavedConnection& connection : shared_profile->saved_connections) {
      keys.push_back(saved_connection_secret_key(kSharedNamespace, connection.id));
      keys.push_back(legacy_saved_connection_secret_key(connection.id));
    }
    for (const core::VaultDescriptor& vault : shared_profile->vault_descriptors) {
      keys.push_back(zevrin_vault_config_secret_key(kSharedNamespace, vault.vault_id));
    }
    // A copy, since normalize() changes the settings and the profile is const.
    core::AISettings ai = shared_profile->ai;
    ai.normalize();
    for (const auto& [provider, config] : ai.providers) {
      if (config.has_api_key) {
        keys.push_back(ai_secret_key(kSharedNamespace, provider, "api-key"));
        keys.push_back(legacy_ai_api_key_secret_key(provider));
      }
      if (config.has_credentials) keys.push_back(ai_secret_key(kSharedNamespace, provider, "credentials"));
      if (config.has_custom_headers) keys.push_back(ai_secret_key(kSharedNamespace, provider, "headers"));
    }
  }
  for (const std::string& provider : factory_reset_provider_ids()) add_provider_keys(keys, provider);
  keys.emplace_back(kCustomHeadersKey);

  // unique drops adjacent repeats, so the sort must come first. A supported provider with just
  // has_api_key set adds two keys from the profile and four from the supported list; the two
  // repeats go and four remain.
  std::ranges::sort(keys);
  const auto [first, last] = std::ranges::unique(keys);
  keys.erase(first, last);
  return keys;
}

}  // namespace zevrindb::sdk::detail
