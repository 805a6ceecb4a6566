/*
 * Provides a key store for tests that keeps its items in a map under a mutex, with switches that
 * make reads or writes fail and a hook that runs ahead of an add.
 */
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "zevrindb/mcp/auth.hpp"

namespace zevrindb::mcp::testing {

// A key store in memory that can be made to fail, and can let "another
// process" store a key just before an add.
class MemoryKeyStore final : public KeyStore {
 public:
  std::expected<std::optional<core::SecretString>, McpFailure> get(std::string_view account) override {
    const std::lock_guard lock(mutex_);
    ++gets_;
    if (read_failure) return std::unexpected(*read_failure);
    const auto it = items_.find(std::string(account));
    // An unknown account is a success holding an empty optional, which callers can tell apart from
    // a failed read.
    if (it == items_.end()) return std::optional<core::SecretString>();
    return std::optional<core::SecretString>(core::SecretString(it->second));
  }

  std::expected<AddOutcome, McpFailure> add(std::string_view account, std::string_view secret) override {
    // The hook runs before the lock is taken, because it may call put() on this same store and the
    // mutex is not recursive.
    if (before_add) before_add(*this);
    const std::lock_guard lock(mutex_);
    ++adds_;
    if (write_failure) return std::unexpected(*write_failure);
    // emplace leaves an existing secret untouched, so the first writer wins. The attempt has been
    // counted by then, as are failed ones.
    if (!items_.emplace(std::string(account), std::string(secret)).second) return AddOutcome::AlreadyExists;
    return AddOutcome::Added;
  }

  void put(const std::string& account, const std::string& secret) {
    const std::lock_guard lock(mutex_);
    // Overwrites, unlike add, and neither counts nor heeds write_failure.
    items_[account] = secret;
  }
  std::map<std::string, std::string> items() const {
    const std::lock_guard lock(mutex_);
    return items_;
  }
  int adds() const {
    const std::lock_guard lock(mutex_);
    return adds_;
  }

  // Tests set these fields without the mutex, so set them before other threads use the store.
  std::optional<McpFailure> read_failure;
  std::optional<McpFailure> write_failure;
  std::function<void(MemoryKeyStore&)> before_add;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> items_;
  int gets_ = 0;
  int adds_ = 0;
};

}  // namespace zevrindb::mcp::testing
