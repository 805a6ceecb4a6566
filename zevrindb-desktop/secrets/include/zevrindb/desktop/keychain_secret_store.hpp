#pragma once

// Named secrets as keychain items: service = the program's service name,
// account = the secret's key name. Keeps no cache, so two stores over one
// layer are interchangeable. Every failure is Internal "Keychain error: {}"
// around the layer's text; not found is no secret on reads and success on
// deletes. Duplicate items are collapsed as they are met: a read keeps the
// oldest item's value, a write the new value, a delete removes them all.

#include <memory>
#include <string>

#include "zevrindb/core/traits/secret_store.hpp"
#include "zevrindb/keychain/bundle_identifier.hpp"
#include "zevrindb/keychain/keychain.hpp"

namespace zevrindb::desktop {

class KeychainSecretStore final : public core::SecretStore {
 public:
  KeychainSecretStore(std::shared_ptr<os_keychain::KeychainAccess> keychain,
                      std::string service = std::string(os_keychain::bundle_identifier()));

  std::expected<std::optional<core::SecretString>, core::ZevrinDbError> get_secret(
      std::string_view name) const override;
  std::expected<void, core::ZevrinDbError> set_secret(std::string_view name, const core::SecretString& value) override;
  std::expected<void, core::ZevrinDbError> delete_secret(std::string_view name) override;

 private:
  std::shared_ptr<os_keychain::KeychainAccess> keychain_;
  std::string service_;
};

}  // namespace zevrindb::desktop
