#pragma once

// One vault attached as a source of saved connections: a secrets-manager
// client bound to it, and its "databaseCredentials" and "pamDatabase" records
// as saved connections "vault:{vault_id}:{record_uid}".
//
// The secrets-manager client blocks. Binding and opening run on the blocking
// pool under a time limit; a call past the limit keeps running with what it
// owns and its late result is dropped. Listing and credential reads run on the
// blocking pool under the client's lock, so one vault serves one request at a
// time. Configuration texts and passwords are never logged.

#include <chrono>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zevrin_secrets_manager_core/core/core.hpp"
#include "zevrin_secrets_manager_core/dto/dtos.hpp"
#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/core/entities/connection/vault_binding.hpp"
#include "zevrindb/core/entities/storage_models/saved_connection.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/core/secret_string.hpp"
#include "zevrindb/storage/vault/cache.hpp"
#include "zevrindb/storage/vault/error.hpp"
#include "zevrindb/storage/vault/parser.hpp"

namespace zevrindb::storage::vault {

namespace zsm = zevrin_secrets_manager_core;

inline constexpr std::chrono::milliseconds kVaultOperationLimit{30'000};
inline constexpr std::string_view kVaultClientTarget = "zevrindb_storage::vault::client";

template <typename T>
using VaultTask = boost::asio::awaitable<std::expected<T, VaultError>>;

struct VaultCredentials {
  std::string username;
  core::SecretString password;
};

struct BindingResult {
  core::SecretString config;  // the exported configuration: a secret
  zsm::core::SecretsManager client;
  std::optional<std::string> hostname;
  std::optional<std::string> client_id;
};

// Runs `work` on the shared blocking pool (never destroyed, so leaving the
// process does not wait for a stuck call) and waits at most `limit`.
template <typename T, typename Work>
VaultTask<T> run_blocking_with_timeout(std::chrono::milliseconds limit, Work work) {
  auto call = core::start_blocking(std::move(work));
  std::optional<std::expected<T, VaultError>> result;
  try {
    result = co_await call.wait_until(std::chrono::steady_clock::now() + limit);
  } catch (...) {
    co_return std::unexpected(VaultError::internal("ZSM worker thread panicked"));
  }
  if (!result) {
    core::logging::warn(
        kVaultClientTarget, "Zevrin Vault: operation timed out — SDK may still be retrying in the background",
        {core::logging::field("timeout_secs", std::chrono::duration_cast<std::chrono::seconds>(limit).count())});
    co_return std::unexpected(VaultError::timeout());
  }
  co_return std::move(*result);
}

std::expected<zsm::storage::ConfigMap, VaultError> extract_storage(const zsm::storage::KvStoreType& store);
std::optional<std::string> read_config_key(const zsm::storage::KvStoreType& store, zsm::config_keys::ConfigKeys key);
// Standard base64 of the configuration map as compact JSON.
std::expected<core::SecretString, VaultError> export_config_base64(const zsm::storage::KvStoreType& store);
// A client from a stored configuration; sends nothing. A configuration
// without host, client id, application key or private key is refused.
std::expected<zsm::core::SecretsManager, VaultError> build_secrets_manager_from_config(std::string_view text);
// An exported configuration, else a one-time token bound with one fetch.
std::expected<BindingResult, VaultError> try_bind(const core::SecretString& input);

core::SavedConnection build_saved_connection_creds(const core::VaultDescriptor& descriptor,
                                                   const zsm::dto::Record& record, DbCredentialsRecord parsed);
core::SavedConnection build_saved_connection_pam(const core::VaultDescriptor& descriptor,
                                                 const zsm::dto::Record& record, PamDatabaseRecord parsed);
using vault_storage::record_data;

class VaultClient {
 public:
  static VaultClient from_parts(core::VaultDescriptor descriptor, zsm::core::SecretsManager client,
                                Cache::Clock clock = {});
  static VaultTask<VaultClient> open(core::VaultDescriptor descriptor, core::SecretString config,
                                     std::chrono::milliseconds limit = kVaultOperationLimit);
  static VaultTask<BindingResult> redeem_token(core::SecretString input,
                                               std::chrono::milliseconds limit = kVaultOperationLimit);

  const core::VaultDescriptor& descriptor() const noexcept { return descriptor_; }
  // Blocking, brief: takes the client lock.
  std::optional<std::string> client_id() const;

  VaultTask<std::vector<core::SavedConnection>> list_connections(bool force_refresh) const;
  VaultTask<VaultCredentials> fetch_credentials(std::string record_uid, core::VaultRecordType type) const;

  // The blocking bodies, for callers already on the blocking pool.
  std::expected<VaultCredentials, VaultError> fetch_credentials_blocking(std::string_view record_uid,
                                                                         core::VaultRecordType type) const;
  std::expected<void, VaultError> delete_record_blocking(std::string_view record_uid) const;

  // Blocking: runs `work` on the secrets-manager client under the client
  // lock, so it never overlaps another use of this vault.
  template <typename Work>
  auto with_locked_client(Work&& work) const {
    std::lock_guard lock(shared_->mutex);
    return std::forward<Work>(work)(shared_->client);
  }

 private:
  struct Shared {
    explicit Shared(zsm::core::SecretsManager bound) : client(std::move(bound)) {}
    std::mutex mutex;
    zsm::core::SecretsManager client;
  };

  VaultClient(core::VaultDescriptor descriptor, zsm::core::SecretsManager client, Cache::Clock clock);
  static std::expected<std::vector<core::SavedConnection>, VaultError> fetch_and_build(
      const std::shared_ptr<Shared>& shared, const core::VaultDescriptor& descriptor);

  core::VaultDescriptor descriptor_;
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<Cache> cache_;
};

}  // namespace zevrindb::storage::vault
