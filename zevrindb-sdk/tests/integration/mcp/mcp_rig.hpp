#pragma once

// An engine set up as the program runs MCP, for tests against the real
// database servers: settings in a temporary data folder, passwords in the
// real secrets file (lockable), the audit log feeding a real activity file,
// browser sessions on an idle clock the test moves, and a run time of three
// threads so that work started from inside a secret read can finish.

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "support/mcp_engine_test.hpp"
#include "teardown/support/engine_rig.hpp"
#include "zevrindb/auth/store.hpp"
#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/sdk/engine_builder.hpp"
#include "zevrindb/sdk/mcp_sessions.hpp"
#include "zevrindb/sdk/mcp_state.hpp"
#include "zevrindb/sdk/secret_keys.hpp"
#include "zevrindb/sdk/session_services.hpp"
#include "zevrindb/sdk/teardown.hpp"
#include "zevrindb/testing/manual_clock.hpp"

namespace zevrindb::sdk::testing {

// Keeps a copy of every entry, then hands it to the program's audit log.
class TeeAuditLog final : public core::AuditLog {
 public:
  explicit TeeAuditLog(std::shared_ptr<core::AuditLog> next) : next_(std::move(next)) {}
  boost::asio::awaitable<std::expected<void, core::ZevrinDbError>> log(core::AuditEntry entry) override {
    {
      std::lock_guard lock(mutex_);
      entries_.push_back(entry);
    }
    auto logging = next_->log(std::move(entry));
    co_return co_await std::move(logging);
  }
  std::vector<core::AuditEntry> entries(core::AuditAction action) const {
    std::lock_guard lock(mutex_);
    std::vector<core::AuditEntry> out;
    for (const auto& entry : entries_) {
      if (entry.action == action) out.push_back(entry);
    }
    return out;
  }

 private:
  std::shared_ptr<core::AuditLog> next_;
  mutable std::mutex mutex_;
  std::vector<core::AuditEntry> entries_;
};

// The secrets file, with a hook run once at the next read.
class HookedSecretStore final : public core::SecretStore {
 public:
  explicit HookedSecretStore(std::shared_ptr<core::SecretStore> inner) : inner_(std::move(inner)) {}
  std::expected<std::optional<core::SecretString>, core::ZevrinDbError> get_secret(
      std::string_view name) const override {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      hook = std::exchange(hook_, nullptr);
    }
    if (hook) hook();
    return inner_->get_secret(name);
  }
  std::expected<void, core::ZevrinDbError> set_secret(std::string_view name, const core::SecretString& value) override {
    return inner_->set_secret(name, value);
  }
  std::expected<void, core::ZevrinDbError> delete_secret(std::string_view name) override {
    return inner_->delete_secret(name);
  }
  void at_next_read(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }

 private:
  std::shared_ptr<core::SecretStore> inner_;
  mutable std::mutex mutex_;
  mutable std::function<void()> hook_;
};

class McpRig {
 public:
  static constexpr std::uint64_t kIdleSecs = 120;

  McpRig() : runner_(3) {
    const std::array<std::uint8_t, 32> key{kMcpKeyByte};
    EXPECT_TRUE(vault.unlock(dir.path() / "secrets.enc", core::MasterKeyBytes(key)));
    secrets = std::make_shared<HookedSecretStore>(vault.adapter());
    activity = run(auth::McpActivityStore::open(dir.path() / "mcp-activity.jsonl")).value();
    auto program_log = std::make_shared<auth::InMemoryAuditLog>();
    program_log->with_mcp_activity(activity);
    audit = std::make_shared<TeeAuditLog>(program_log);
    McpPairingLifetimes lifetimes;
    lifetimes.clock = clock;
    engine = ZevrinDb::builder()
                 .registry(drivers::with_builtin_factories())
                 .storage(storage::FilesystemStorage::create((dir.path() / "data").string()).value())
                 .secret_store(secrets)
                 .lockable_vault(vault)
                 .master_key_store(std::make_shared<FixedMasterKey>())
                 .secrets_vault_path(dir.path() / "secrets.enc")
                 .audit(audit)
                 .mcp_activity_store(activity)
                 .mcp_pairing_lifetimes(lifetimes)
                 .mcp_available(true)
                 .session_store(std::make_shared<auth::InMemorySessionStore>(kIdleSecs, clock))
                 .session_idle_timeout_secs(kIdleSecs)
                 .flush_interval_secs(3600)
                 .build(runner_.executor());
  }
  ~McpRig() {
    engine.reset();
    runner_.stop();
  }
  McpRig(const McpRig&) = delete;
  McpRig& operator=(const McpRig&) = delete;

  template <typename T>
  T run(boost::asio::awaitable<T> work) {
    return runner_.run(std::move(work));
  }
  template <typename T>
  std::future<T> start(boost::asio::awaitable<T> work) {
    return runner_.start(std::move(work));
  }

  // Saves the connection into "shared", with its password in the secrets file.
  void save(core::SavedConnection connection, std::optional<std::string> password) {
    connection.has_password = password.has_value();
    if (password) {
      ASSERT_TRUE(
          secrets->set_secret(saved_connection_secret_key("shared", connection.id), core::SecretString(*password)));
    }
    auto add = [connection](core::Profile& profile) -> std::expected<void, core::ZevrinDbError> {
      profile.saved_connections.push_back(connection);
      return {};
    };
    ASSERT_TRUE(run(engine->storage_repo()->update_profile("shared", std::move(add))));
  }

  // MCP on, with the given allowlist.
  void allow(std::vector<std::string> allowlist, const std::function<void(core::McpSettings&)>& more = {}) {
    core::McpSettings settings;
    settings.enabled = true;
    settings.connection_allowlist = std::move(allowlist);
    if (more) more(settings);
    auto stored = run(engine->mcp().mcp_set_settings(std::move(settings)));
    ASSERT_TRUE(stored) << stored.error().message();
  }

  // Pairs a client as the approval route does; MCP must be on.
  std::string pair(const std::string& name) {
    std::string client_id = approve_client(*engine, dir.path(), name);
    EXPECT_TRUE(run(engine->mcp().mcp_persist_paired()));
    return client_id;
  }

  // Past every session's idle limit, then the engine's expiry sweep.
  std::uint64_t reap() {
    clock->advance(std::chrono::seconds(2 * kIdleSecs));
    return run(engine->teardown().cleanup_expired_drivers());
  }

  std::string session_token(const std::string& client_id) const {
    auto entry = engine->mcp_sessions().mcp_session_entry(client_id);
    return entry ? entry->session_token : std::string();
  }

  // The rows the session's history recorded for its newest statement.
  std::uint64_t last_rows_read(const std::string& client_id) const {
    auto query_engine = engine->session_services().query_engine(session_token(client_id));
    if (!query_engine) return 0;
    const auto entries = query_engine->history_entries();
    return entries.empty() ? 0 : entries.front().row_count.value_or(0);
  }

  zevrindb::testing::TempDir dir;
  core::LockableVault vault;
  std::shared_ptr<HookedSecretStore> secrets;
  std::shared_ptr<zevrindb::testing::ManualClock> clock =
      std::make_shared<zevrindb::testing::ManualClock>(std::chrono::hours(1));
  std::shared_ptr<auth::McpActivityStore> activity;
  std::shared_ptr<TeeAuditLog> audit;
  std::unique_ptr<ZevrinDb> engine;

 private:
  teardown_tests::IoRunner runner_;
};

using teardown_tests::eventually;

}  // namespace zevrindb::sdk::testing
