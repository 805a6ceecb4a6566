#include "zevrindb/desktop/biometric_master_key_store.hpp"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "master_key_encoding.hpp"
#include "zevrindb/core/logging.hpp"

namespace zevrindb::desktop {

namespace {

namespace logging = core::logging;
using core::MasterKey;
using core::MasterKeyBytes;
using core::MasterKeyError;
template <typename T>
using Outcome = std::expected<T, MasterKeyError>;

constexpr std::string_view kBackendTarget = "zevrindb_desktop::master_key_keychain::backend";
constexpr std::string_view kStorageTarget = "zevrindb_desktop::master_key_keychain::backend::storage";

// Where the prompt's answer lands. Delivery happens at most once; once the
// waiter gave up, an answer finds the slot closed and is dropped.
class AnswerSlot {
 public:
  void deliver(OwnerPromptAnswer answer) {
    const std::lock_guard lock(mutex_);
    if (closed_ || answer_) return;
    answer_ = answer;
    arrived_.notify_all();
  }

  // The answer, or none at the deadline (the slot is closed then).
  std::optional<OwnerPromptAnswer> wait_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    arrived_.wait_until(lock, deadline, [&] { return answer_.has_value(); });
    closed_ = true;
    return answer_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::optional<OwnerPromptAnswer> answer_;
  bool closed_ = false;
};

struct Item {
  std::shared_ptr<os_keychain::KeychainAccess> keychain;
  std::string service;

  Outcome<std::unique_ptr<os_keychain::KeychainEntry>> open() const {
    auto entry = keychain->open(service, kMasterKeyAccount);
    if (!entry) return std::unexpected(MasterKeyError::keychain(entry.error().text()));
    return std::move(*entry);
  }

  Outcome<MasterKey> read() const {
    auto entry = open();
    if (!entry) return std::unexpected(std::move(entry.error()));
    auto data = (*entry)->read();
    if (!data) {
      if (data.error().kind() == os_keychain::KeychainFailure::Kind::NotFound)
        return std::unexpected(MasterKeyError::not_initialised());
      return std::unexpected(MasterKeyError::keychain(data.error().text()));
    }
    auto key = master_key_from_stored(data->expose_secret());
    if (!key) return std::unexpected(std::move(key.error()));
    return MasterKey{std::move(*key)};
  }

  Outcome<MasterKey> generate_and_store() const {
    std::array<std::uint8_t, MasterKeyBytes::kSize> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
      return std::unexpected(MasterKeyError::keychain("the secure random source failed"));
    }
    MasterKeyBytes key(bytes);
    OPENSSL_cleanse(bytes.data(), bytes.size());

    auto entry = open();
    if (!entry) return std::unexpected(std::move(entry.error()));
    const auto raw = key.expose_secret();
    auto added = (*entry)->add(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
    if (!added) {
      const bool present = added.error().kind() == os_keychain::KeychainFailure::Kind::AlreadyExists;
      const std::string text = present ? "a master key is already stored and is never replaced" : added.error().text();
      logging::error(kStorageTarget, "Keychain write of the master key failed", {logging::quoted_field("error", text)});
      return std::unexpected(MasterKeyError::keychain(text));
    }
    logging::info(kStorageTarget, "release master key written to the keychain");
    return MasterKey{std::move(key)};
  }

  Outcome<bool> exists() const {
    auto entry = open();
    if (!entry) return std::unexpected(std::move(entry.error()));
    auto found = (*entry)->exists();
    if (!found) return std::unexpected(MasterKeyError::keychain(found.error().text()));
    return *found;
  }

  Outcome<void> remove() const {
    auto entry = open();
    if (!entry) return std::unexpected(std::move(entry.error()));
    auto removed = (*entry)->remove();
    if (!removed && removed.error().kind() == os_keychain::KeychainFailure::Kind::Ambiguous) {
      removed = remove_items(removed.error().items());
    }
    if (!removed && removed.error().kind() != os_keychain::KeychainFailure::Kind::NotFound) {
      return std::unexpected(MasterKeyError::keychain(removed.error().text()));
    }
    return {};
  }
};

// The owner's answer in the text form of the system callback.
std::string failure_text(const OwnerPromptAnswer& answer) {
  if (!answer.error_code) return "LocalAuthentication: unknown failure (null error)";
  return fmt::format("LAError code={}", *answer.error_code);
}

Outcome<MasterKey> prompt_then_read(const Item& item, OwnerPrompt& prompt, std::string reason,
                                    std::chrono::milliseconds deadline) {
  const auto asked_at = std::chrono::steady_clock::now();
  auto slot = std::make_shared<AnswerSlot>();
  OwnerPrompt::Withdraw withdraw =
      prompt.ask(std::move(reason), [slot](OwnerPromptAnswer answer) { slot->deliver(answer); });
  const std::optional<OwnerPromptAnswer> answer = slot->wait_until(asked_at + deadline);
  if (!answer) {
    withdraw();
    logging::warn(kBackendTarget, "Owner prompt timed out after 60s");
    return std::unexpected(MasterKeyError::keychain("biometric prompt timed out"));
  }
  if (!answer->confirmed) {
    const std::string text = failure_text(*answer);
    const long code = answer->error_code.value_or(0);
    if (code == OwnerPromptAnswer::kUserCancel || code == OwnerPromptAnswer::kSystemCancel) {
      logging::info(kBackendTarget, fmt::format("Owner prompt cancelled ({})", text));
      return std::unexpected(MasterKeyError::cancelled());
    }
    logging::warn(kBackendTarget, fmt::format("Owner prompt failed: {}", text));
    return std::unexpected(MasterKeyError::keychain("biometric: " + text));
  }
  logging::debug(kBackendTarget, "Owner prompt confirmed");
  return item.read();
}

// Runs `work` on the pool; a call that ends in an exception, or a wait that
// is cancelled, is a join error.
template <typename T, typename F>
core::MasterKeyStore::Result<T> run(core::BlockingPool& pool, F work) {
  try {
    auto call = core::start_blocking(pool, std::move(work));
    co_return co_await call.wait();
  } catch (const std::exception& error) {
    co_return std::unexpected(MasterKeyError::keychain(fmt::format("join error: {}", error.what())));
  }
}

}  // namespace

BiometricMasterKeyStore::BiometricMasterKeyStore(std::shared_ptr<os_keychain::KeychainAccess> keychain,
                                                 std::shared_ptr<OwnerPrompt> prompt, MasterKeyStoreOptions options)
    : keychain_(std::move(keychain)), prompt_(std::move(prompt)), options_(std::move(options)) {}

core::BlockingPool& BiometricMasterKeyStore::pool() const {
  return options_.pool != nullptr ? *options_.pool : core::BlockingPool::shared();
}

core::MasterKeyStore::Result<MasterKey> BiometricMasterKeyStore::unlock(std::string reason) {
  return run<MasterKey>(pool(), [item = Item{keychain_, options_.service}, prompt = prompt_, reason = std::move(reason),
                                 deadline = options_.prompt_deadline]() mutable {
    return prompt_then_read(item, *prompt, std::move(reason), deadline);
  });
}

core::MasterKeyStore::Result<MasterKey> BiometricMasterKeyStore::initialize() {
  return run<MasterKey>(pool(), [item = Item{keychain_, options_.service}] { return item.generate_and_store(); });
}

core::MasterKeyStore::Result<bool> BiometricMasterKeyStore::exists() {
  return run<bool>(pool(), [item = Item{keychain_, options_.service}] { return item.exists(); });
}

core::MasterKeyStore::Result<void> BiometricMasterKeyStore::delete_() {
  return run<void>(pool(), [item = Item{keychain_, options_.service}] { return item.remove(); });
}

}  // namespace zevrindb::desktop
