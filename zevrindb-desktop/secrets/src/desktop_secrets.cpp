#include "zevrindb/desktop/desktop_secrets.hpp"

#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "zevrindb/base/settings.hpp"
#include "zevrindb/core/logging.hpp"

namespace zevrindb::desktop {

namespace {

namespace logging = core::logging;
constexpr std::string_view kLogTarget = "zevrindb_desktop::secrets";

std::optional<std::string> process_env(std::string_view name) {
  const auto setting = base::Setting::named(name);
  return setting ? base::value(*setting) : std::nullopt;
}

}  // namespace

std::string_view to_string(os_keychain::KeychainChoice choice) noexcept {
  return choice == os_keychain::KeychainChoice::File ? "file" : "secret-service";
}

std::string_view to_string(OwnerPromptChoice choice) noexcept {
  switch (choice) {
    case OwnerPromptChoice::Dialog:
      return "dialog";
    case OwnerPromptChoice::Deny:
      return "deny";
    case OwnerPromptChoice::Allow:
      return "allow";
  }
  return {};
}

bool display_available() {
  for (const base::Setting setting : {base::Setting("DISPLAY"), base::Setting("WAYLAND_DISPLAY")}) {
    const char* value = base::raw(setting);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

std::expected<SecretsSettings, std::string> read_secrets_settings(bool display, const EnvLookup& env) {
  const EnvLookup& lookup = env ? env : EnvLookup(process_env);
  auto setting = [&](std::string_view name) {
    auto value = lookup(name);
    return value && !value->empty() ? value : std::nullopt;
  };

  SecretsSettings settings;
  auto keychain = os_keychain::parse_keychain_choice(setting("ZEVRINDB_KEYCHAIN"));
  if (!keychain) return std::unexpected(std::move(keychain.error()));
  settings.keychain = *keychain;
  settings.owner_prompt = display ? OwnerPromptChoice::Dialog : OwnerPromptChoice::Deny;
  if (auto prompt = setting("ZEVRINDB_OWNER_PROMPT")) {
    if (*prompt == "dialog") {
      settings.owner_prompt = OwnerPromptChoice::Dialog;
    } else if (*prompt == "deny") {
      settings.owner_prompt = OwnerPromptChoice::Deny;
    } else if (*prompt == "allow") {
      settings.owner_prompt = OwnerPromptChoice::Allow;
    } else {
      return std::unexpected(fmt::format("ZEVRINDB_OWNER_PROMPT must be \"dialog\", \"deny\" or \"allow\", not {}",
                                         logging::quoted(*prompt)));
    }
  }
  return settings;
}

std::shared_ptr<KeychainSecretStore> DesktopSecrets::make_secret_store() const {
  return std::make_shared<KeychainSecretStore>(keychain, service);
}

std::expected<std::size_t, core::ZevrinDbError> DesktopSecrets::delete_service_items() const {
  auto removed = keychain->remove_service(service);
  if (!removed) return std::unexpected(core::ZevrinDbError::internal("Keychain error: " + removed.error().text()));
  return *removed;
}

DesktopSecrets make_desktop_secrets(const SecretsSettings& settings, const std::filesystem::path& data_dir,
                                    std::function<std::shared_ptr<OwnerPrompt>()> load_dialog) {
  DesktopSecrets secrets;
  secrets.service = std::string(os_keychain::bundle_identifier());
  secrets.keychain = os_keychain::make_keychain(settings.keychain, data_dir);
  switch (settings.owner_prompt) {
    case OwnerPromptChoice::Dialog:
      secrets.owner_prompt = make_dialog_owner_prompt(std::move(load_dialog));
      break;
    case OwnerPromptChoice::Deny:
      secrets.owner_prompt = make_headless_owner_prompt(false);
      break;
    case OwnerPromptChoice::Allow:
      secrets.owner_prompt = make_headless_owner_prompt(true);
      break;
  }
  secrets.master_key_store = std::make_shared<BiometricMasterKeyStore>(
      secrets.keychain, secrets.owner_prompt, MasterKeyStoreOptions{.service = secrets.service});
  return secrets;
}

void log_secrets_protection(const SecretsSettings& settings, const std::filesystem::path& data_dir) {
  const auto prompt = logging::field("owner_prompt", to_string(settings.owner_prompt));
  if (settings.keychain == os_keychain::KeychainChoice::File) {
    logging::warn(kLogTarget,
                  "Secrets are kept in a file protected only by its mode (0600): any process of this user can read "
                  "it. The owner prompt guards only ZevrinDB's own way to the key; no biometric check is made",
                  {logging::quoted_field("path", os_keychain::file_keychain_path(data_dir).string()), prompt});
  } else {
    logging::info(kLogTarget,
                  "Secrets are kept in the Secret Service: while its collection is unlocked any process of this "
                  "user can read them. The owner prompt guards only ZevrinDB's own way to the key; no biometric "
                  "check is made",
                  {logging::field("keychain", to_string(settings.keychain)), prompt});
  }
  if (settings.owner_prompt == OwnerPromptChoice::Allow) {
    logging::warn(kLogTarget, "ZEVRINDB_OWNER_PROMPT=allow: the master key is released without asking");
  }
}

}  // namespace zevrindb::desktop
