#include <filesystem>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "lib/engine_state.hpp"
#include "zevrindb/sdk/master_key.hpp"
#include "zevrindb/sdk/mcp_state.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk {

namespace {

using core::MasterKeyError;
using core::ZevrinDbError;
using Done = std::expected<void, ZevrinDbError>;

// Whether something may sit at `path`. A path that cannot be examined counts
// as taken: a new key over a file that is there would shut it out for good.
bool may_exist(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found;
}

}  // namespace

core::ZevrinDbError MasterKey::record_unlock_failure(std::string reason) {
  std::lock_guard lock(s_.unlock_failure_mutex);
  s_.unlock_failure = reason;
  return core::errors::SecretsUnreadable{std::move(reason)};
}

std::optional<std::string> MasterKey::unlock_failure() const {
  std::lock_guard lock(s_.unlock_failure_mutex);
  return s_.unlock_failure;
}

MasterKey::Result<bool> MasterKey::master_key_exists() {
  if (!s_.master_key_store) co_return false;
  auto exists = co_await s_.master_key_store->exists();
  if (!exists) {
    co_return std::unexpected(
        ZevrinDbError::internal(fmt::format("master key exists check: {}", exists.error().message())));
  }
  co_return *exists;
}

MasterKey::Result<void> MasterKey::initialize_master_key() {
  if (!s_.master_key_store || !s_.lockable_vault || !s_.secrets_vault_path) co_return Done{};
  // A secrets file without a stored key was sealed with a key that went
  // missing; only that key (put back into the keychain) opens it again.
  if (may_exist(*s_.secrets_vault_path))
    co_return std::unexpected(record_unlock_failure(std::string(MasterKey::kOrphanedSecretsFile)));

  auto key = co_await s_.master_key_store->initialize();
  if (!key) {
    co_return std::unexpected(ZevrinDbError::internal(fmt::format("master key initialize: {}", key.error().message())));
  }
  if (auto opened = s_.lockable_vault->unlock(*s_.secrets_vault_path, std::move(key->bytes)); !opened) {
    co_return std::unexpected(record_unlock_failure(
        fmt::format("{}: {}", s_.secrets_vault_path->filename().string(), opened.error().message())));
  }
  {
    std::lock_guard lock(s_.unlock_failure_mutex);
    s_.unlock_failure.reset();
  }
  co_return Done{};
}

MasterKey::Result<void> MasterKey::unlock(std::string reason) {
  if (!s_.master_key_store || !s_.lockable_vault || !s_.secrets_vault_path) co_return Done{};
  // Held to the end: a second unlock waits here and then finds the vault open.
  const AsyncMutex::Guard guard = co_await s_.unlock_mutex.lock();
  if (!s_.lockable_vault->is_locked()) co_return Done{};

  auto key = co_await s_.master_key_store->unlock(std::move(reason));
  if (!key) {
    switch (key.error().kind()) {
      case MasterKeyError::Kind::Cancelled:
        co_return std::unexpected(core::errors::Auth{"unlock cancelled"});
      case MasterKeyError::Kind::NotInitialised:
        co_return std::unexpected(
            ZevrinDbError::internal("master key not initialised — run initialize_master_key first"));
      case MasterKeyError::Kind::Keychain:
        break;
    }
    co_return std::unexpected(record_unlock_failure(fmt::format("keychain error: {}", key.error().detail())));
  }
  if (auto opened = s_.lockable_vault->unlock(*s_.secrets_vault_path, std::move(key->bytes)); !opened) {
    co_return std::unexpected(record_unlock_failure(
        fmt::format("{}: {}", s_.secrets_vault_path->filename().string(), opened.error().message())));
  }
  {
    std::lock_guard lock(s_.unlock_failure_mutex);
    s_.unlock_failure.reset();
  }
  // The secrets file serves again; nothing is kept for MCP past the lock.
  db_.mcp().mcp_drop_kept_credentials();
  co_return Done{};
}

bool MasterKey::has_biometric() const { return s_.master_key_store && s_.master_key_store->has_biometric(); }

bool MasterKey::is_locked() const { return s_.lockable_vault && s_.lockable_vault->is_locked(); }

}  // namespace zevrindb::sdk
