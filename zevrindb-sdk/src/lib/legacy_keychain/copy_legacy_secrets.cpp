/*
 * Copies legacy secrets into the engine's store one at a time and tallies the outcome in a
 * MigrationReport. legacy_items_of reduces a profile to ids, then copy_legacy_secrets walks
 * connections, vaults and AI providers, asking destination_free before each legacy read. A failure
 * on one item is recorded and the walk goes on, so a partial result is possible and a later run
 * takes up what is still absent.
 */
#include "lib/legacy_keychain/copy_legacy_secrets.hpp"

#include <fmt/format.h>

#include "lib/engine_common.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/sdk/secret_keys.hpp"

namespace zevrindb::sdk::detail {

namespace {

namespace logging = core::logging;

constexpr std::string_view kConnectionPassword = "saved_connection_password";
constexpr std::string_view kVaultConfig = "zevrin_vault_config";
constexpr std::string_view kAiApiKey = "ai_api_key";

// True when `key` may be written: the destination holds nothing there. A
// value there counts as skipped; a failed read is recorded as an error, so
// the run is repeated.
bool destination_free(const core::SecretStore& destination, std::string_view key, std::string_view kind,
                      MigrationReport& report) {
  // The result has two layers: the outer one says whether the read worked, the inner one whether a
  // value is there.
  auto current = destination.get_secret(key);
  if (!current) {
    report.errors.push_back(fmt::format("{} destination read failed: {}", kind, current.error().message()));
    return false;
  }
  if (*current) {
    ++report.skipped;
    return false;
  }
  return true;
}

// The scoped legacy entry, else the older unscoped one; always written under
// the scoped key. A failed legacy read counts as skipped as well as an error.
void copy_connection_password(const core::SecretStore& legacy, core::SecretStore& destination,
                              std::string_view connection_id, MigrationReport& report) {
  const std::string scoped = saved_connection_secret_key(kSharedNamespace, connection_id);
  if (!destination_free(destination, scoped, kConnectionPassword, report)) return;

  auto value = legacy.get_secret(scoped);
  if (!value) {
    report.errors.push_back(fmt::format("{} read failed: {}", kConnectionPassword, value.error().message()));
    ++report.skipped;
    return;
  }
  // A successful read that finds no scoped entry leads on to the unscoped key; a failed read does
  // not, it has already returned above.
  if (!*value) {
    value = legacy.get_secret(legacy_saved_connection_secret_key(connection_id));
    if (!value) {
      report.errors.push_back(
          fmt::format("{} (unscoped fallback) read failed: {}", kConnectionPassword, value.error().message()));
      ++report.skipped;
      return;
    }
    if (!*value) {
      ++report.skipped;
      return;
    }
  }
  // A failed write adds an error but, unlike a failed legacy read, no skip. With one connection
  // copied, one absent under both keys and one failing here, the report gives migrated 1, skipped
  // 1 and one error.
  if (auto written = destination.set_secret(scoped, **value); !written) {
    report.errors.push_back(fmt::format("{} write failed: {}", kConnectionPassword, written.error().message()));
    return;
  }
  ++report.migrated;
  logging::info(kSdkTarget, "migration: copied legacy keychain entry", {logging::field("kind", kConnectionPassword)});
}

// The same key serves for reading and writing, so AI keys keep their legacy spelling in the
// destination.
void copy_if_free(const core::SecretStore& legacy, core::SecretStore& destination, std::string_view key,
                  std::string_view kind, MigrationReport& report) {
  if (destination_free(destination, key, kind, report)) copy_one(legacy, destination, key, kind, report);
}

}  // namespace

// Takes the profile by value because normalize() changes its AI settings, which has to happen
// before the provider loop reads them.
LegacyItems legacy_items_of(core::Profile profile) {
  LegacyItems items;
  for (const auto& connection : profile.saved_connections) items.connection_ids.push_back(connection.id);
  for (const auto& vault : profile.vault_descriptors) items.vault_ids.push_back(vault.vault_id);
  profile.ai.normalize();
  for (const auto& [provider, config] : profile.ai.providers) {
    if (config.has_api_key) items.ai_providers.push_back(provider);
  }
  return items;
}

MigrationReport copy_legacy_secrets(const LegacyItems& items, const core::SecretStore& legacy,
                                    core::SecretStore& destination) {
  MigrationReport report;
  for (const std::string& id : items.connection_ids) copy_connection_password(legacy, destination, id, report);
  for (const std::string& id : items.vault_ids) {
    copy_if_free(legacy, destination, zevrin_vault_config_secret_key(kSharedNamespace, id), kVaultConfig, report);
  }
  for (const std::string& provider : items.ai_providers) {
    copy_if_free(legacy, destination, legacy_ai_api_key_secret_key(provider), kAiApiKey, report);
  }
  return report;
}

}  // namespace zevrindb::sdk::detail
