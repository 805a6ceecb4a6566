#pragma once

// Choosing and building the desktop's secret stores from the settings
// ZEVRINDB_KEYCHAIN ("secret-service", the default, or "file") and
// ZEVRINDB_OWNER_PROMPT ("dialog", the default with a display; "deny", the
// default without one; "allow"). Nothing falls back on its own: without a
// Secret Service the default setting leaves the secrets locked, and only an
// explicit "file" moves them into the data directory.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zevrindb/core/error.hpp"
#include "zevrindb/desktop/biometric_master_key_store.hpp"
#include "zevrindb/keychain/bundle_identifier.hpp"
#include "zevrindb/keychain/keychain.hpp"
#include "zevrindb/desktop/keychain_secret_store.hpp"
#include "zevrindb/desktop/owner_prompt.hpp"

namespace zevrindb::desktop {

enum class OwnerPromptChoice { Dialog, Deny, Allow };

struct SecretsSettings {
  os_keychain::KeychainChoice keychain = os_keychain::KeychainChoice::SecretService;
  OwnerPromptChoice owner_prompt = OwnerPromptChoice::Deny;
};

using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Whether a window can be shown: DISPLAY or WAYLAND_DISPLAY is set.
bool display_available();

// An unknown value is an error naming the setting and the accepted values;
// an empty one counts as unset. Without `env`, the process environment.
std::expected<SecretsSettings, std::string> read_secrets_settings(bool display, const EnvLookup& env = {});

struct DesktopSecrets {
  std::shared_ptr<os_keychain::KeychainAccess> keychain;
  std::shared_ptr<OwnerPrompt> owner_prompt;
  std::shared_ptr<BiometricMasterKeyStore> master_key_store;
  std::string service;

  // A named-secret store over the keychain (the legacy store and the
  // migration's source); stores are interchangeable.
  std::shared_ptr<KeychainSecretStore> make_secret_store() const;
  // Deletes every item of the program's service, the master key among them;
  // answers how many went. Failures are Internal "Keychain error: {}".
  std::expected<std::size_t, core::ZevrinDbError> delete_service_items() const;
};

// `load_dialog` makes the owner's dialog when the settings choose it (see
// make_dialog_owner_prompt).
DesktopSecrets make_desktop_secrets(const SecretsSettings& settings, const std::filesystem::path& data_dir,
                                    std::function<std::shared_ptr<OwnerPrompt>()> load_dialog = {});

// The start-up notice of what protects the secrets: items of an unlocked
// Secret Service collection, or the file store, are readable by any process
// of the user; the prompt guards only the program's own path to the key.
void log_secrets_protection(const SecretsSettings& settings, const std::filesystem::path& data_dir);

std::string_view to_string(os_keychain::KeychainChoice choice) noexcept;
std::string_view to_string(OwnerPromptChoice choice) noexcept;

}  // namespace zevrindb::desktop
