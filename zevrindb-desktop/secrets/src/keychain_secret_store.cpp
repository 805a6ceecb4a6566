#include "zevrindb/desktop/keychain_secret_store.hpp"

#include <utility>

#include "zevrindb/core/utf8_check.hpp"

namespace zevrindb::desktop {

namespace {

using core::SecretString;
using core::ZevrinDbError;
using Kind = os_keychain::KeychainFailure::Kind;

ZevrinDbError keychain_error(const os_keychain::KeychainFailure& failure) {
  return ZevrinDbError::internal("Keychain error: " + failure.text());
}

// The password as text: bytes that are not UTF-8 are a failure of the read.
os_keychain::KeychainResult<SecretString> as_text(os_keychain::KeychainResult<SecretString> bytes) {
  if (bytes && !core::is_valid_utf8(bytes->expose_secret()))
    return std::unexpected(os_keychain::KeychainFailure::bad_encoding());
  return bytes;
}

std::expected<void, ZevrinDbError> collapse_ambiguous(
    const std::vector<std::shared_ptr<os_keychain::KeychainItem>>& items) {
  if (auto removed = remove_items(items); !removed) return std::unexpected(keychain_error(removed.error()));
  return {};
}

}  // namespace

KeychainSecretStore::KeychainSecretStore(std::shared_ptr<os_keychain::KeychainAccess> keychain, std::string service)
    : keychain_(std::move(keychain)), service_(std::move(service)) {}

std::expected<std::optional<SecretString>, ZevrinDbError> KeychainSecretStore::get_secret(std::string_view name) const {
  auto entry = keychain_->open(service_, name);
  if (!entry) return std::unexpected(keychain_error(entry.error()));
  auto read = as_text((*entry)->read());
  if (read) return std::optional<SecretString>(std::move(*read));
  if (read.error().kind() == Kind::NotFound) return std::optional<SecretString>();
  if (read.error().kind() != Kind::Ambiguous) return std::unexpected(keychain_error(read.error()));

  const auto& items = read.error().items();
  std::optional<SecretString> kept;
  if (!items.empty()) {
    // A failed read of the first item keeps nothing; all items still go.
    if (auto first = as_text(items.front()->read())) kept = std::move(*first);
  }
  if (auto collapsed = collapse_ambiguous(items); !collapsed) return std::unexpected(std::move(collapsed.error()));
  if (!kept) return std::optional<SecretString>();

  auto again = keychain_->open(service_, name);
  if (!again) return std::unexpected(keychain_error(again.error()));
  if (auto written = (*again)->write(kept->expose_secret()); !written) {
    return std::unexpected(keychain_error(written.error()));
  }
  return kept;
}

std::expected<void, ZevrinDbError> KeychainSecretStore::set_secret(std::string_view name, const SecretString& value) {
  auto entry = keychain_->open(service_, name);
  if (!entry) return std::unexpected(keychain_error(entry.error()));
  auto written = (*entry)->write(value.expose_secret());
  if (written) return {};
  if (written.error().kind() != Kind::Ambiguous) return std::unexpected(keychain_error(written.error()));

  if (auto collapsed = collapse_ambiguous(written.error().items()); !collapsed) return collapsed;
  auto again = keychain_->open(service_, name);
  if (!again) return std::unexpected(keychain_error(again.error()));
  if (auto rewritten = (*again)->write(value.expose_secret()); !rewritten) {
    return std::unexpected(keychain_error(rewritten.error()));
  }
  return {};
}

std::expected<void, ZevrinDbError> KeychainSecretStore::delete_secret(std::string_view name) {
  auto entry = keychain_->open(service_, name);
  if (!entry) return std::unexpected(keychain_error(entry.error()));
  auto removed = (*entry)->remove();
  if (removed || removed.error().kind() == Kind::NotFound) return {};
  if (removed.error().kind() != Kind::Ambiguous) return std::unexpected(keychain_error(removed.error()));
  return collapse_ambiguous(removed.error().items());
}

}  // namespace zevrindb::desktop
