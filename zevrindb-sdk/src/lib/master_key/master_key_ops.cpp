#include <filesystem>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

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

core::ZevrinDbError ZevrinDb::record_unlock_failure(std::string reason) {
  std::lock_guard lock(unlock_failure_mutex_);
  unlock_failure_ = reason;
  return core::errors::SecretsUnreadable{std::move(reason)};
}

std::optional<std::string> ZevrinDb::unlock_failure() const {
  std::lock_guard lock(unlock_failure_mutex_);
  return unlock_failure_;
}

ZevrinDb::Result<bool> ZevrinDb::master_key_exists() {
  if (!master_key_store_) co_return false;
  auto exists = co_await master_key_store_->exists();
  if (!exists) {
    co_return std::unexpected(ZevrinDbError::internal(fmt::format("master key exists check: {}", exists.error().message())));
  }
  co_return *exists;
}

ZevrinDb::Result<void> ZevrinDb::initialize_master_key() {
  if (!master_key_store_ || !lockable_vault_ || !secrets_vault_path_) co_return Done{};
  // A secrets file without a stored key was sealed with a key that went
  // missing; only that key (put back into the keychain) opens it again.
  if (may_exist(*secrets_vault_path_)) co_return std::unexpected(record_unlock_failure(std::string(kOrphanedSecretsFile)));

  auto key = co_await master_key_store_->initialize();
  if (!key) {
    co_return std::unexpected(ZevrinDbError::internal(fmt::format("master key initialize: {}", key.error().message())));
  }
  if (auto opened = lockable_vault_->unlock(*secrets_vault_path_, std::move(key->bytes)); !opened) {
    co_return std::unexpected(record_unlock_failure(
        fmt::format("{}: {}", secrets_vault_path_->filename().string(), opened.error().message())));
  }
  {
    std::lock_guard lock(unlock_failure_mutex_);
    unlock_failure_.reset();
  }
  co_return Done{};
}

ZevrinDb::Result<void> ZevrinDb::unlock(std::string reason) {
  if (!master_key_store_ || !lockable_vault_ || !secrets_vault_path_) co_return Done{};
  // Held to the end: a second unlock waits here and then finds the vault open.
  const AsyncMutex::Guard guard = co_await unlock_mutex_.lock();
  if (!lockable_vault_->is_locked()) co_return Done{};

  auto key = co_await master_key_store_->unlock(std::move(reason));
  if (!key) {
    switch (key.error().kind()) {
      case MasterKeyError::Kind::Cancelled: co_return std::unexpected(core::errors::Auth{"unlock cancelled"});
      case MasterKeyError::Kind::NotInitialised:
        co_return std::unexpected(
            ZevrinDbError::internal("master key not initialised — run initialize_master_key first"));
      case MasterKeyError::Kind::Keychain: break;
    }
    co_return std::unexpected(record_unlock_failure(fmt::format("keychain error: {}", key.error().detail())));
  }
  if (auto opened = lockable_vault_->unlock(*secrets_vault_path_, std::move(key->bytes)); !opened) {
    co_return std::unexpected(record_unlock_failure(
        fmt::format("{}: {}", secrets_vault_path_->filename().string(), opened.error().message())));
  }
  {
    std::lock_guard lock(unlock_failure_mutex_);
    unlock_failure_.reset();
  }
  // The secrets file serves again; nothing is kept for MCP past the lock.
  mcp_drop_kept_credentials();
  co_return Done{};
}

}  // namespace zevrindb::sdk
