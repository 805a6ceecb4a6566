#pragma once

// The master key of the secrets file as the keychain item "master-key",
// handed out only after the owner confirmed the prompt. Every keychain call
// and the wait for the owner run on the blocking pool, never on the caller's
// thread. No biometric policy exists here, so `has_biometric` is false.
//
// `initialize` never replaces a stored key: it fails when one is in place,
// since the old key may be the only way into an existing secrets file.

#include <chrono>
#include <memory>
#include <string>

#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/core/traits/master_key_store.hpp"
#include "zevrindb/keychain/bundle_identifier.hpp"
#include "zevrindb/keychain/keychain.hpp"
#include "zevrindb/desktop/owner_prompt.hpp"

namespace zevrindb::desktop {

inline constexpr std::string_view kMasterKeyAccount = "master-key";
// What the prompt shows when the program unlocks its secrets.
inline constexpr std::string_view kUnlockReason = "Unlock ZevrinDB";

struct MasterKeyStoreOptions {
  std::string service = std::string(os_keychain::bundle_identifier());
  // How long `unlock` waits for the owner; afterwards the prompt is withdrawn
  // and a late answer is dropped.
  std::chrono::milliseconds prompt_deadline = std::chrono::seconds(60);
  // Null: the process-wide pool.
  core::BlockingPool* pool = nullptr;
};

class BiometricMasterKeyStore final : public core::MasterKeyStore {
 public:
  BiometricMasterKeyStore(std::shared_ptr<os_keychain::KeychainAccess> keychain, std::shared_ptr<OwnerPrompt> prompt,
                          MasterKeyStoreOptions options = {});

  Result<core::MasterKey> unlock(std::string reason) override;
  Result<core::MasterKey> initialize() override;
  Result<bool> exists() override;
  Result<void> delete_() override;
  bool has_biometric() const override { return false; }

 private:
  core::BlockingPool& pool() const;

  std::shared_ptr<os_keychain::KeychainAccess> keychain_;
  std::shared_ptr<OwnerPrompt> prompt_;
  MasterKeyStoreOptions options_;
};

}  // namespace zevrindb::desktop
