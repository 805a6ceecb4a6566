#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "support/http_client.hpp"
#include "support/test_server.hpp"
#include "zevrindb/core/traits/master_key_store.hpp"
#include "zevrindb/core/traits/secret_store.hpp"
#include "zevrindb/sdk/zevrindb.hpp"
#include "zevrindb/server/desktop_hooks.hpp"
#include "zevrindb/testing/test_env.hpp"
#include "zevrindb/auth/auth_mode.hpp"

namespace zevrindb::core {
class LockableVault;
}

namespace zevrindb::server {
class UiApprovalTokens;
}

namespace zevrindb::server::testing {

// A master-key store whose answers the test chooses; it counts its prompts.
class ScriptedMasterKeyStore final : public core::MasterKeyStore {
 public:
  enum class Answer { Ok, Cancel, NotInitialised, KeychainError };

  explicit ScriptedMasterKeyStore(std::array<std::uint8_t, 32> key) : key_(key) {}

  void answer(Answer answer) { answer_ = answer; }
  // Each prompt waits this long (off the calling thread) before it answers.
  void delay(std::chrono::milliseconds delay) { delay_ = delay; }
  int prompts() const { return prompts_; }
  bool key_stored() const { return stored_; }

  Result<core::MasterKey> unlock(std::string reason) override;
  Result<core::MasterKey> initialize() override;
  Result<bool> exists() override;
  Result<void> delete_() override;
  bool has_biometric() const override { return false; }

 private:
  std::array<std::uint8_t, 32> key_;
  std::atomic<Answer> answer_{Answer::Ok};
  std::atomic<std::chrono::milliseconds> delay_{std::chrono::milliseconds(0)};
  std::atomic<int> prompts_{0};
  std::atomic<bool> stored_{true};
};

// Named secrets in memory; remembers every key read and deleted, in order.
class RecordingSecretStore final : public core::SecretStore {
 public:
  std::expected<std::optional<core::SecretString>, core::ZevrinDbError> get_secret(
      std::string_view name) const override;
  std::expected<void, core::ZevrinDbError> set_secret(std::string_view name, const core::SecretString& value) override;
  std::expected<void, core::ZevrinDbError> delete_secret(std::string_view name) override;

  std::vector<std::string> reads() const;
  std::vector<std::string> deletes() const;
  std::vector<std::string> names() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> values_;
  mutable std::vector<std::string> reads_;
  std::vector<std::string> deletes_;
};

struct WorldOptions {
  bool standalone = true;
  std::optional<auth::AuthConfig> auth_config;  // none: the builder's default (plain)
  // Adds to (or replaces in) the built-in driver registry.
  std::function<void(drivers::DriverRegistry&)> drivers;
  std::vector<std::filesystem::path> extra_paths;  // the factory reset's extra folders
  DesktopHooks hooks;
  bool mcp_available = false;  // MCP runs in this process
  // The clock of the pairing lifetimes (pending 120 s, challenge 60 s, token 900 s).
  std::shared_ptr<const core::Clock> mcp_clock;
  // The browser sessions' idle clock (120 s limit); none: the system clock.
  std::shared_ptr<const core::Clock> session_clock;
  // An audit log feeding an MCP activity file, "mcp-activity.jsonl" in the
  // data directory, as the desktop program runs them.
  bool mcp_activity_file = false;
  RouterOptions router;
  std::function<void(AppState&)> state;  // last changes to the server state
  // The AI registry built at start, and whether each namespace may hold one
  // of its own (server mode).
  sdk::ZevrinDb::AIRegistry ai_registry;
  bool ai_registry_per_namespace = false;
  std::shared_ptr<core::AuditLog> audit;  // the engine's audit log, when given
  // false: the engine has no secret store, as in server mode.
  bool secret_store = true;
  // The engine's secret store made from the secrets file's own (failure
  // injection); the vault is the one the lock routes lock.
  std::function<std::shared_ptr<core::SecretStore>(std::shared_ptr<core::SecretStore>, const core::LockableVault&)>
      wrap_secrets;
};

// The desktop program's server as the settings, workspace, lock and reset
// routes meet it: the real router on loopback over an engine whose settings
// live in a temporary data directory (filesystem storage) and whose secrets
// live in the real encrypted secrets file there, unlocked at start, with a
// scripted master-key store and a recording legacy store. The browser
// sessions are the engine's own.
class SettingsWorld {
 public:
  explicit SettingsWorld(WorldOptions options = {});
  ~SettingsWorld();
  SettingsWorld(const SettingsWorld&) = delete;
  SettingsWorld& operator=(const SettingsWorld&) = delete;

  std::uint16_t port() const { return server_->port(); }
  // The running server's state, for calling a handler past the gate.
  const AppState& state() const { return server_->router().state(); }
  const std::filesystem::path& data_dir() const { return dir_.path(); }
  std::filesystem::path secrets_path() const { return dir_.path() / "secrets.enc"; }
  std::filesystem::path mcp_activity_path() const { return dir_.path() / "mcp-activity.jsonl"; }
  sdk::ZevrinDb& engine() { return *engine_; }
  ScriptedMasterKeyStore& master_keys() { return *master_keys_; }
  RecordingSecretStore& legacy() { return *legacy_; }
  core::SecretStore& secrets() { return *secrets_; }

  // A live browser session whose record names the namespace and workspace
  // given (neither key when absent).
  std::string open_session(std::optional<std::string> storage_namespace = std::nullopt,
                           std::optional<std::string> conn_hash = std::nullopt);
  // The session cookie and a live UI-approval token, after `more`.
  std::vector<Header> as(const std::string& token, std::vector<Header> more = {});
  // Only the approval token (the public paths of the window).
  std::vector<Header> approved(std::vector<Header> more = {});

  ClientResponse send(std::string_view method, std::string_view target, std::vector<Header> headers,
                      std::string_view body = {});

  // Runs `work` on the engine's run time and waits for it.
  template <typename T>
  T run(boost::asio::awaitable<T> work) {
    return boost::asio::co_spawn(runtime_->io, std::move(work), boost::asio::use_future).get();
  }
  // Writes every dirty document to the data directory.
  void flush();
  // Stops server and engine and starts both again over the same directory;
  // sessions do not survive it.
  void restart();

 private:
  struct Runtime {
    boost::asio::io_context io;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
    std::vector<std::thread> threads;
    Runtime();
    ~Runtime();
  };

  void start();
  void stop();

  WorldOptions options_;
  zevrindb::testing::TempDir dir_;
  std::shared_ptr<ScriptedMasterKeyStore> master_keys_;
  std::shared_ptr<RecordingSecretStore> legacy_;
  std::shared_ptr<core::SecretStore> secrets_;
  std::shared_ptr<UiApprovalTokens> approvals_;
  std::string approval_token_;  // its clock never moves: it stays live
  std::unique_ptr<Runtime> runtime_;
  std::shared_ptr<sdk::ZevrinDb> engine_;
  std::unique_ptr<TestServer> server_;
};

}  // namespace zevrindb::server::testing
