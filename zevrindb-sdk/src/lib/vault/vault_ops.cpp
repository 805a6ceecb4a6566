/*
 * Attaches, removes, refreshes and lists a user's vaults, keeping three places in step: the
 * descriptors in the stored profile, the configuration in the secret store and the connected
 * client in the in-memory registry. Attaching writes the secret, then the profile, then the
 * registry; removing starts with the profile. Errors come back as unexpected values, except that a
 * secret which cannot be deleted is only logged.
 */
#include <algorithm>

#include <fmt/format.h>

#include "lib/engine_common.hpp"
#include "lib/engine_state.hpp"
#include "lib/vault/registered_vault.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/core/sql_lex_white_space.hpp"
#include "zevrindb/sdk/attached_vaults.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk {

namespace logging = core::logging;
using core::Profile;
using core::VaultDescriptor;
using core::ZevrinDbError;
using Status = std::expected<void, ZevrinDbError>;

namespace {

ZevrinDbError no_keychain() {
  return ZevrinDbError::internal("Zevrin Vault requires the OS keychain — not available in server mode");
}

ZevrinDbError vault_not_attached(std::string_view vault_id) {
  return ZevrinDbError::internal(fmt::format("Zevrin Vault '{}' not attached", vault_id));
}

// Null when the seam is some other implementation than the registry; add_vault then refuses, while
// remove_vault skips its registry step.
VaultRegistry* registry_of(VaultSeam& seam) { return dynamic_cast<VaultRegistry*>(&seam); }

}  // namespace

AttachedVaults::Result<void> AttachedVaults::ensure_vault_client(std::string user, std::string vault_id) {
  auto task = s_.vaults->ensure_vault_client(db_, std::move(user), std::move(vault_id));
  co_return co_await std::move(task);
}

AttachedVaults::Result<VaultDescriptor> AttachedVaults::add_vault(std::string user, std::string token,
                                                                  std::string name) {
  // The checks for the needed parts come before the token is redeemed, so a setup with nowhere to
  // keep the result fails without using the token.
  if (!s_.secret_store) co_return std::unexpected(no_keychain());
  if (!s_.storage_repo) co_return std::unexpected(detail::storage_not_configured());
  VaultRegistry* registry = registry_of(*s_.vaults);
  if (registry == nullptr)
    co_return std::unexpected(ZevrinDbError::internal("Zevrin Vault is not available in this build"));

  // The trimmed copy has to be taken before the fill, which overwrites this coroutine's own token
  // with zero bytes.
  core::SecretString trimmed(core::trim_white_space(token));
  std::fill(token.begin(), token.end(), '\0');
  // A token of nothing but white space gets the bind failure here, before any attempt to redeem
  // it.
  if (trimmed.expose_secret().empty())
    co_return std::unexpected(map_vault_error(storage::vault::VaultError::bind_failed()));
  auto binding = storage::vault::VaultClient::redeem_token(std::move(trimmed), registry->limits().open_limit);
  auto bound = co_await std::move(binding);
  if (!bound) co_return std::unexpected(map_vault_error(std::move(bound.error())));

  // Hostname and client id are moved out of the binding here; its config and client are still
  // needed further down. The descriptor also supplies the vault id from which the secret key is
  // built.
  VaultDescriptor descriptor = new_descriptor(std::move(name), std::move(bound->hostname), std::move(bound->client_id));
  const std::string key = vault_secret_key(user, descriptor.vault_id);
  // Stored before the profile changes, so a failure here leaves profile and registry as they were.
  if (auto stored = s_.secret_store->set_secret(key, bound->config); !stored) co_return std::unexpected(stored.error());
  bound->config.clear();

  // Captures a copy, since the descriptor is needed again for the roll-back, the client and the
  // return value.
  auto append = [descriptor](Profile& profile) -> Status {
    profile.vault_descriptors.push_back(descriptor);
    return {};
  };
  auto appended = co_await s_.storage_repo->update_profile(user, std::move(append));
  if (!appended) {
    // No configuration may stay behind without its descriptor. A write that
    // failed leaves the append cached for a later flush, so it is taken back
    // out first.
    auto take_back = [id = descriptor.vault_id](Profile& profile) -> Status {
      std::erase_if(profile.vault_descriptors, [&](const VaultDescriptor& d) { return d.vault_id == id; });
      return {};
    };
    (void)co_await s_.storage_repo->update_profile(user, std::move(take_back));
    // A failed delete does not replace the error: the caller gets that of the first profile
    // update.
    if (auto deleted = s_.secret_store->delete_secret(key); !deleted) {
      logging::warn(
          detail::kVaultTarget, "vault: could not delete the configuration of a failed attach",
          {logging::field("vault_id", descriptor.vault_id), logging::field("error", deleted.error().message())});
    }
    co_return std::unexpected(std::move(appended.error()));
  }

  auto client = storage::vault::VaultClient::from_parts(descriptor, std::move(bound->client));
  // Registered last, so the registry gains a client only once the secret and the profile update
  // have succeeded.
  registry->insert(std::move(user), descriptor.vault_id, std::make_shared<detail::RegisteredVault>(std::move(client)));
  co_return descriptor;
}

AttachedVaults::Result<void> AttachedVaults::remove_vault(std::string user, std::string vault_id) {
  if (!s_.storage_repo) co_return std::unexpected(detail::storage_not_configured());
  // The profile goes first: a failed update leaves configuration and client
  // in place, so the vault stays usable.
  auto drop = [&vault_id](Profile& profile) -> Status {
    // Finding no match is no error, so an unknown id still goes on to the secret and the registry.
    std::erase_if(profile.vault_descriptors, [&](const VaultDescriptor& d) { return d.vault_id == vault_id; });
    return {};
  };
  auto dropped = co_await s_.storage_repo->update_profile(user, std::move(drop));
  if (!dropped) co_return std::unexpected(std::move(dropped.error()));
  // Removal works without a secret store, unlike attaching; the descriptor and the client are
  // dropped all the same.
  if (s_.secret_store) {
    if (auto deleted = s_.secret_store->delete_secret(vault_secret_key(user, vault_id)); !deleted) {
      logging::warn(detail::kVaultTarget, "vault: could not delete the stored configuration",
                    {logging::field("vault_id", vault_id), logging::field("error", deleted.error().message())});
    }
  }
  if (VaultRegistry* registry = registry_of(*s_.vaults)) (void)registry->remove(user, vault_id);
  co_return Status{};
}

AttachedVaults::Result<std::vector<core::SavedConnection>> AttachedVaults::refresh_vault(std::string user,
                                                                                         std::string vault_id) {
  // The ids are passed as copies because the lookup below needs them again.
  auto ensuring = s_.vaults->ensure_vault_client(db_, user, vault_id);
  if (auto ensured = co_await std::move(ensuring); !ensured) co_return std::unexpected(std::move(ensured.error()));
  // The shared pointer keeps the client alive across the refresh, even if the registry lets go of
  // it meanwhile.
  const std::shared_ptr<VaultClientHandle> client = s_.vaults->get(user, vault_id);
  if (!client) co_return std::unexpected(vault_not_attached(vault_id));
  auto refreshing = client->refresh_connections();
  co_return co_await std::move(refreshing);
}

AttachedVaults::Result<std::vector<VaultDescriptor>> AttachedVaults::list_vault_descriptors(std::string user) {
  if (!s_.storage_repo) co_return std::unexpected(detail::storage_not_configured());
  auto profile = co_await s_.storage_repo->load_profile(std::move(user));
  if (!profile) co_return std::unexpected(std::move(profile.error()));
  co_return std::move(profile->vault_descriptors);
}

}  // namespace zevrindb::sdk
