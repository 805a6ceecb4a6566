#pragma once

// The AI provider registry slots (engine-wide and, in server mode, per
// namespace), the per-session AI front and the saved AI settings with their
// secrets.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevrindb/core/entities/storage_models/ai_settings.hpp"
#include "zevrindb/core/error.hpp"
#include "zevrindb/core/json/value.hpp"
#include "zevrindb/core/secret_string.hpp"
#include "zevrindb/ops/ai/engine.hpp"
#include "zevrindb/sdk/ai_settings.hpp"
#include "zevrindb/sdk/engine_service.hpp"

namespace zevrindb::sdk {

class AiService : public detail::EngineService {
 public:
  using EngineService::EngineService;
  using AIRegistry = sdk::AIRegistry;

  AIRegistry ai_registry() const;
  // Replaces the registry (none empties the slot) under the slot's write lock.
  void set_ai_registry(AIRegistry registry);

  // In server mode users of many namespaces share the process, and a
  // registry built from one user's saved settings (possibly a "custom"
  // endpoint of their choosing) must never serve another's questions. So
  // there each namespace may hold a slot of its own (none in it: AI off for
  // that namespace), and a namespace without one uses the engine-wide slot,
  // which keeps the registry start-up built from the environment. Without
  // the per-namespace switch (desktop) both calls are the engine-wide slot.
  AIRegistry ai_registry_for(std::string_view storage_namespace) const;
  void set_ai_registry_for(std::string_view storage_namespace, AIRegistry registry);
  bool ai_registry_per_namespace() const noexcept;

  // The session's AI front with the engine's query limits, audit log and the
  // session's history and schema cache; none when no registry serves the
  // session's namespace. With no registry anywhere the token is not looked
  // at; otherwise an unknown token is SessionNotFound.
  Result<std::optional<ops::ai::AIQueryEngine>> ai_engine(std::string token);
  // ai_engine with the user's saved table limit (0 counts as 1); settings
  // that cannot be read leave the default.
  Result<std::optional<ops::ai::AIQueryEngine>> ai_engine_for_user(std::string token);
  // {"enabled": bool, "providers": [ProviderInfo...]} for the registry that
  // serves the namespace.
  core::json::JsonValue ai_status(std::string_view storage_namespace) const;

  // The profile's AI settings, normalised (the stored profile is unchanged).
  Result<core::AISettings> get_ai_settings(std::string storage_namespace);

  // Saves one provider's configuration and selects it (no provider: unselects)
  // and writes its secrets. A changed base URL or region deletes the saved
  // API key unless the update brings one. A failure among the secret writes
  // keeps the configuration, the writes before it and their flags, and is
  // returned.
  Result<void> update_ai_settings(std::string storage_namespace, AISettingsUpdate update);

  // Records which secrets a configured provider has; no-op for an unknown provider.
  Result<void> set_ai_secret_flags(std::string storage_namespace, std::string provider, AISecretFlags flags);

  // The saved API key, when it may be sent to the requested endpoint (and,
  // for "aws-bedrock", region); none when no key is saved.
  Result<std::optional<core::SecretString>> saved_key_for_endpoint(std::string storage_namespace, std::string provider,
                                                                   std::optional<std::string> base_url,
                                                                   std::optional<std::string> region);

  // Deletes the provider's secrets (failures are logged) and its
  // configuration; false when it had none. Clearing the selected provider
  // empties the AI registry.
  Result<bool> clear_ai_provider_settings(std::string storage_namespace, std::string provider);
  // The same for every configured provider; always empties the AI registry.
  Result<void> clear_all_ai_settings(std::string storage_namespace);

  // In "shared" only: moves a legacy unscoped API key to the scoped entry
  // (kept when that already holds one) and deletes the legacy entry.
  std::expected<void, core::ZevrinDbError> migrate_legacy_ai_api_key(std::string_view storage_namespace,
                                                                     std::string_view provider);
  std::expected<std::optional<core::SecretString>, core::ZevrinDbError> get_ai_api_key(
      std::string_view storage_namespace, std::string_view provider);
  std::expected<std::optional<core::SecretString>, core::ZevrinDbError> get_ai_credentials(
      std::string_view storage_namespace, std::string_view provider);
  std::expected<std::optional<std::vector<core::CustomHeaderEntry>>, core::ZevrinDbError> get_ai_custom_headers(
      std::string_view storage_namespace, std::string_view provider);

  // Drops the namespace slots no live session uses any more.
  void drop_unused_ai_registry_slots();
};

template <>
AiService& service_of<AiService>(ZevrinDb& engine) noexcept;

}  // namespace zevrindb::sdk
