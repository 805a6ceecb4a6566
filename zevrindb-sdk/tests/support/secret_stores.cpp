/*
 * Gives tests a real encrypted secrets file that can be locked, reopened and checked from outside,
 * and a wrapper that makes chosen secret-store calls fail. Every opening of the file uses the same
 * computed key, which is what lets a second vault object read what the first one wrote. The
 * wrapper sends each call through one check that logs it and looks for a matching rule before the
 * inner store is touched.
 */
#include "support/secret_stores.hpp"

#include <array>
#include <cstdint>

#include <gtest/gtest.h>

namespace zevrindb::sdk::testing {

namespace {

core::MasterKeyBytes fixed_key() {
  std::array<std::uint8_t, core::MasterKeyBytes::kSize> bytes{};
  // Deterministic, so each call yields the same key: byte 0 is 0x5A, byte 1 is 0x5A ^ 7 = 0x5D.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0x5A ^ (i * 7));
  return core::MasterKeyBytes(std::span<const std::uint8_t, core::MasterKeyBytes::kSize>(bytes));
}

}  // namespace

// The adapter is taken once, before the first unlock, and store() returns that same one across
// later lock() and unlock() calls.
SecretsFile::SecretsFile() : store_(vault_.adapter()) { unlock(); }

void SecretsFile::unlock() {
  auto opened = vault_.unlock(dir_.path() / "secrets.enc", fixed_key());
  EXPECT_TRUE(opened.has_value()) << "the secrets file does not open";
}

std::optional<std::string> SecretsFile::stored(const std::string& key) const {
  core::LockableVault fresh;
  // An unopenable file, a failed lookup and a missing key all come back as none.
  if (!fresh.unlock(dir_.path() / "secrets.enc", fixed_key())) return std::nullopt;
  auto value = fresh.adapter()->get_secret(key);
  if (!value || !*value) return std::nullopt;
  return std::string((*value)->expose_secret());
}

std::optional<core::ZevrinDbError> FaultySecretStore::check(std::string_view op, std::string_view name) const {
  std::lock_guard lock(mutex_);
  // Logged before the rules are tried, so calls() also lists the calls that were made to fail.
  calls_.push_back(std::string(op) + " " + std::string(name));
  for (const auto& [rule_op, part] : rules_) {
    // The operation must be equal but the key need only contain the text: a rule of "set" and
    // "conn" fails setting "conn:1" but not getting it.
    if (rule_op == op && name.find(part) != std::string_view::npos) {
      return core::ZevrinDbError::internal("injected secret-store failure");
    }
  }
  return std::nullopt;
}

std::expected<std::optional<core::SecretString>, core::ZevrinDbError> FaultySecretStore::get_secret(
    std::string_view name) const {
  if (auto failure = check("get", name)) return std::unexpected(std::move(*failure));
  return inner_->get_secret(name);
}

std::expected<void, core::ZevrinDbError> FaultySecretStore::set_secret(std::string_view name,
                                                                       const core::SecretString& value) {
  if (auto failure = check("set", name)) return std::unexpected(std::move(*failure));
  return inner_->set_secret(name, value);
}

std::expected<void, core::ZevrinDbError> FaultySecretStore::delete_secret(std::string_view name) {
  if (auto failure = check("delete", name)) return std::unexpected(std::move(*failure));
  return inner_->delete_secret(name);
}

void FaultySecretStore::fail(std::string op, std::string key_part) {
  std::lock_guard lock(mutex_);
  // Rules add up and stay for the life of the store; one match is enough to fail a call.
  rules_.emplace_back(std::move(op), std::move(key_part));
}

std::vector<std::string> FaultySecretStore::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace zevrindb::sdk::testing
