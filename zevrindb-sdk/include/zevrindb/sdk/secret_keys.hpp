#pragma once

// Keys of the secret-store entries that belong to a storage namespace:
// saved-connection passwords and AI provider secrets. Keys begin "user:" and
// the namespace; the older unscoped keys are only read as fallbacks, copied
// forward or deleted, and only the namespace "shared" has any.

#include <string>
#include <string_view>

namespace zevrindb::sdk {

inline constexpr std::string_view kSharedNamespace = "shared";

// "user:{namespace}:conn:{id}:password"
std::string saved_connection_secret_key(std::string_view storage_namespace, std::string_view connection_id);
// "conn:{id}:password": read as a fallback, never written or deleted.
std::string legacy_saved_connection_secret_key(std::string_view connection_id);

// "user:{namespace}:ai:{provider}:{kind}"; the kinds are "api-key",
// "credentials" and "headers".
std::string ai_secret_key(std::string_view storage_namespace, std::string_view provider, std::string_view kind);
std::string ai_api_key_secret_key(std::string_view storage_namespace, std::string_view provider);
// "ai:{provider}:api-key"
std::string legacy_ai_api_key_secret_key(std::string_view provider);

// "user:{namespace}:zevrin-vault:{vault id}:config": a registered vault's
// connection configuration.
std::string zevrin_vault_config_secret_key(std::string_view storage_namespace, std::string_view vault_id);

}  // namespace zevrindb::sdk
