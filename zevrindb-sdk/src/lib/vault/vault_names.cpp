/*
 * Stateless helpers for the vault code: they build secret keys, split vault connection ids, make
 * descriptors, and turn storage-layer errors into engine errors. The two mappers choose the
 * wording that callers see. Vault failures all become internal errors, while folder failures
 * become VaultAccessDenied, except for the general Failed case.
 */
#include <chrono>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <fmt/format.h>

#include "zevrindb/sdk/secret_keys.hpp"
#include "zevrindb/sdk/vault.hpp"
#include "zevrindb/storage/vault/error.hpp"
#include "zevrindb/storage/vault_storage/folder.hpp"

namespace zevrindb::sdk {

using core::ZevrinDbError;
using storage::vault::VaultError;

// ensure_vault_client reads a vault's config under this key, so code that stores one must build
// the key the same way.
std::string vault_secret_key(std::string_view storage_namespace, std::string_view vault_id) {
  return zevrin_vault_config_secret_key(storage_namespace, vault_id);
}

// Splits at the first colon after the prefix: "vault:a1:b:2" gives "a1" and "b:2". Empty parts are
// accepted, so "vault::" gives two empty strings, while "vault:a1" gives no result.
std::optional<VaultConnId> parse_vault_conn_id(std::string_view conn_id) {
  constexpr std::string_view kPrefix = "vault:";
  if (!conn_id.starts_with(kPrefix)) return std::nullopt;
  const std::string_view rest = conn_id.substr(kPrefix.size());
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return VaultConnId{std::string(rest.substr(0, colon)), std::string(rest.substr(colon + 1))};
}

core::VaultDescriptor new_descriptor(std::string name, std::optional<std::string> hostname,
                                     std::optional<std::string> device_id) {
  // The clock's own tick differs between platforms, so the time is cast to nanoseconds before it
  // is formatted.
  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  // The id is a fresh random UUID, so two descriptors with the same name stay distinct.
  return core::VaultDescriptor{boost::uuids::to_string(boost::uuids::random_generator()()), std::move(name),
                               std::move(hostname), std::move(device_id), core::VaultDescriptor::created_at_text(now)};
}

ZevrinDbError map_vault_error(VaultError error) {
  switch (error.kind) {
    case VaultError::Kind::BindFailed:
      return ZevrinDbError::internal("Could not connect to Zevrin Vault — token or config is invalid");
    case VaultError::Kind::Timeout:
      return ZevrinDbError::internal(
          "Zevrin Vault did not respond in time. Check the token's data center is reachable and try again.");
    case VaultError::Kind::Zsm:
    case VaultError::Kind::Internal:
      return ZevrinDbError::internal(fmt::format("Zevrin Vault: {}", error.text));
    case VaultError::Kind::Parse:
      return ZevrinDbError::internal("Vault record could not be parsed");
    case VaultError::Kind::NotFound:
      return ZevrinDbError::internal("Vault record not found");
    case VaultError::Kind::NoCredentials:
      return ZevrinDbError::internal("Vault record has no credentials");
  }
  // The switch has no default, so a compiler can warn about a kind without a case; such a value
  // ends up here.
  return ZevrinDbError::internal(fmt::format("Zevrin Vault: {}", error.text));
}

ZevrinDbError map_folder_error(storage::vault_storage::StorageFolderError error) {
  using Error = storage::vault_storage::StorageFolderError;
  auto denied = [](std::string text) { return ZevrinDbError(core::errors::VaultAccessDenied{std::move(text)}); };
  if (auto* failed = std::get_if<Error::Failed>(&error.kind)) {
    return ZevrinDbError::internal(fmt::format("Zevrin Vault folder: {}", failed->text));
  }
  if (std::holds_alternative<Error::NoSharedFolder>(error.kind)) {
    return denied(
        "No shared folder is available to the ZSM application. Share a folder with the ZSM application from the "
        "Zevrin Vault first.");
  }
  if (auto* refused = std::get_if<Error::AccessDenied>(&error.kind)) return denied(std::move(refused->text));
  // Whatever the three tests above did not match is reported as a nested folder, so a new error
  // alternative needs its own test before this line.
  return denied(
      "This folder is a Nested Shared Subfolder, which does not yet support ZSM record creation. Please use a "
      "Classic Shared Folder: in your Zevrin vault, create a Classic Shared Folder and share it with this ZSM "
      "application.");
}

}  // namespace zevrindb::sdk
