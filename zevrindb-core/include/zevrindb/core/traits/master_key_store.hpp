#pragma once

// A source of the secrets file's master key: the desktop shell keeps it in the
// system keychain behind a confirmation prompt. Asynchronous because the
// keychain and the user's prompt may take long; `has_biometric` only asks the
// machine.

#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/core/secrets_vault/master_key.hpp"

namespace zevrindb::core {

class MasterKeyStore {
 public:
  template <typename T>
  using Result = boost::asio::awaitable<std::expected<T, MasterKeyError>>;

  virtual ~MasterKeyStore() = default;

  // The stored key, after the user confirms a prompt showing `reason`.
  virtual Result<MasterKey> unlock(std::string reason) = 0;
  // Creates and stores a new key.
  virtual Result<MasterKey> initialize() = 0;
  // Whether a stored key is present.
  virtual Result<bool> exists() = 0;
  // Removes the stored key.
  virtual Result<void> delete_() = 0;
  // Whether biometric confirmation is available on this machine.
  virtual bool has_biometric() const = 0;
};

}  // namespace zevrindb::core
