/*
 * Builds the names under which passwords, AI keys and vault configs are kept in the secret store,
 * so that readers and writers agree on them; changing a format makes values stored under the old
 * name unreachable.
 */
#include "zevrindb/sdk/secret_keys.hpp"

#include <fmt/format.h>

namespace zevrindb::sdk {

// Namespace u1 and connection c1 give user:u1:conn:c1:password, while the legacy form
// conn:c1:password is the same for every namespace.
std::string saved_connection_secret_key(std::string_view storage_namespace, std::string_view connection_id) {
  return fmt::format("user:{}:conn:{}:password", storage_namespace, connection_id);
}

std::string legacy_saved_connection_secret_key(std::string_view connection_id) {
  return fmt::format("conn:{}:password", connection_id);
}

std::string ai_secret_key(std::string_view storage_namespace, std::string_view provider, std::string_view kind) {
  return fmt::format("user:{}:ai:{}:{}", storage_namespace, provider, kind);
}

std::string ai_api_key_secret_key(std::string_view storage_namespace, std::string_view provider) {
  return ai_secret_key(storage_namespace, provider, "api-key");
}

std::string legacy_ai_api_key_secret_key(std::string_view provider) { return fmt::format("ai:{}:api-key", provider); }

std::string zevrin_vault_config_secret_key(std::string_view storage_namespace, std::string_view vault_id) {
  return fmt::format("user:{}:zevrin-vault:{}:config", storage_namespace, vault_id);
}

}  // namespace zevrindb::sdk
