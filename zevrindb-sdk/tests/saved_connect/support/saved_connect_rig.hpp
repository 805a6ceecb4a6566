/*
 * Builds a complete engine around test doubles and lets a test drive its asynchronous calls as if
 * they were blocking. A test fills in records, passwords and resolver answers, then opens sessions
 * through run(), which starts the work on the rig's own threads and waits for the result. Each
 * driver creation goes through a shared hook and into a shared log, so a test can step in during a
 * connect and afterwards read what the driver was given. The destructor takes the parts down in a
 * fixed order, because engine, run time and pool threads depend on one another.
 */
#pragma once

// An engine for saved-connection connects, built the way start-up builds it
// on a run time of its own with two threads: settings in memory behind a
// scriptable back end, the real encrypted secrets file behind a wrapper that
// can fail calls, vaults the test sets up, a resolver whose answers the test
// chooses, and recording driver factories that can run a hook while a driver
// is being created (that is, while a connect is under way).

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "engine/support/engine_doubles.hpp"
#include "support/fake_vaults.hpp"
#include "support/scripted_backend.hpp"
#include "support/secret_stores.hpp"
#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/sdk/connector.hpp"
#include "zevrindb/sdk/engine_builder.hpp"
#include "zevrindb/sdk/secret_keys.hpp"
#include "zevrindb/sdk/target_checks.hpp"
#include "zevrindb/sdk/zevrindb.hpp"
#include "zevrindb/storage/memory_storage.hpp"

namespace zevrindb::sdk::saved_connect_tests {

namespace ip = boost::asio::ip;

// Answers from a table; every other name does not resolve.
class TableResolver final : public HostResolver {
 public:
  explicit TableResolver(std::map<std::string, std::vector<std::string>> answers = {}) : answers_(std::move(answers)) {}
  std::vector<ip::address> resolve(const std::string& host) const override {
    // Lookups may come from other threads than the test's, so the log is guarded. It and the mutex
    // are mutable because resolve() is const.
    std::lock_guard lock(mutex_);
    // Logged before the table is searched, so names without an answer are recorded too.
    asked_.push_back(host);
    std::vector<ip::address> out;
    if (const auto found = answers_.find(host); found != answers_.end()) {
      // make_address throws on anything but a numeric address, so the table must not map a name to
      // another name.
      for (const std::string& text : found->second) out.push_back(ip::make_address(text));
    }
    return out;
  }
  // Returns a copy made under the lock, which stays valid while further lookups append to the log.
  std::vector<std::string> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  std::map<std::string, std::vector<std::string>> answers_;
  mutable std::mutex mutex_;
  mutable std::vector<std::string> asked_;
};

// Runs `hook` (when set) on the blocking pool before delegating the create.
class HookedFactory final : public core::DriverFactory {
 public:
  using Hook = std::shared_ptr<std::function<void()>>;
  // The hook is shared and not copied, so a function assigned through the rig later also reaches
  // factories that are already registered.
  HookedFactory(std::shared_ptr<const core::DriverFactory> inner, Hook hook)
      : inner_(std::move(inner)), hook_(std::move(hook)) {}

  core::DatabaseType database_type() const override { return inner_->database_type(); }
  std::string_view display_name() const override { return inner_->display_name(); }
  std::optional<std::uint16_t> default_port() const override { return inner_->default_port(); }
  core::DbResult<std::unique_ptr<core::DatabaseDriver>> create(const core::ConnectionInfo& info) const override {
    // An empty function counts as not set. The hook finishes before the inner create starts, so
    // whatever it changes has happened by the time the driver exists. Reading it takes no lock, so
    // a test should assign it while no connect is running.
    if (*hook_) (*hook_)();
    return inner_->create(info);
  }
  core::DbResult<std::unique_ptr<core::DatabaseDriver>> create_read_only(
      const core::ConnectionInfo& info) const override {
    // Read-only drivers are created without running the hook.
    return inner_->create_read_only(info);
  }

 private:
  std::shared_ptr<const core::DriverFactory> inner_;
  Hook hook_;
};

// With with_storage off, the builder is given no storage back end.
struct SavedConnectRigOptions {
  bool with_storage = true;
};

class SavedConnectRig {
 public:
  explicit SavedConnectRig(SavedConnectRigOptions options = {}) {
    // The members are ready before this body runs, so the threads find a live run time, and the
    // work guard keeps run() from returning while nothing is queued.
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    drivers::DriverRegistry registry;
    for (const core::DatabaseType kind :
         {core::DatabaseType::Postgres, core::DatabaseType::Mysql, core::DatabaseType::Mssql,
          core::DatabaseType::Oracle, core::DatabaseType::Sqlite}) {
      // The factories share one log and one hook, so created() lists connects of different kinds
      // in one sequence. Kinds missing from the list above have no factory in this rig.
      auto recording = std::make_shared<testing::RecordingFactory>(kind, log);
      registry.register_(std::make_unique<HookedFactory>(std::move(recording), hook));
    }
    auto builder = ZevrinDb::builder()
                       .registry(std::move(registry))
                       .secret_store(secrets)
                       .vaults(vaults)
                       .flush_interval_secs(3600);  // writes happen when a test makes them
    if (options.with_storage) builder = std::move(builder).storage(backend);
    engine = std::move(builder).build(io_.get_executor());
    // Installed before a test can connect, so host names get the table's answers and not those of
    // the system resolver.
    engine->connector().set_host_resolver(resolver);
  }
  ~SavedConnectRig() {
    *hook = nullptr;
    // The engine goes first, while the threads can still run work it has left. Then the guard is
    // released and the run time stopped, so that run() returns and the joins can finish.
    // Destroying a thread that was not joined would end the program.
    engine.reset();
    work_.reset();
    io_.stop();
    for (auto& thread : threads_) thread.join();
    // A pool thread that has just answered still holds work on the run time.
    (void)core::BlockingPool::shared().wait_idle(std::chrono::seconds(10));
  }
  SavedConnectRig(const SavedConnectRig&) = delete;
  SavedConnectRig& operator=(const SavedConnectRig&) = delete;

  template <typename T>
  T run(boost::asio::awaitable<T> work) {
    // Blocks the caller until the coroutine is done and rethrows an exception that escaped it.
    // Calling it on one of the rig's own two threads would take that thread out of service while
    // it waits.
    return boost::asio::co_spawn(io_, std::move(work), boost::asio::use_future).get();
  }

  // Puts the record into the namespace's profile as it is.
  void store(const core::SavedConnection& record, std::string storage_namespace = "shared") {
    // Appends without looking for an existing id. After storing the same id twice, stored() finds
    // the first record.
    auto add = [record](core::Profile& profile) -> std::expected<void, core::ZevrinDbError> {
      profile.saved_connections.push_back(record);
      return {};
    };
    auto added = run(engine->storage_repo()->update_profile(std::move(storage_namespace), std::move(add)));
    if (!added) throw std::runtime_error(added.error().debug());
  }
  void store_password(const std::string& id, const std::string& password,
                      std::string_view storage_namespace = "shared") {
    // Writes to the file's store directly and not through the fault-injecting wrapper, so faults
    // set up there do not apply and the write is not among its logged calls. It leaves the
    // record's has_password flag alone, so a test sets that itself.
    if (!file.store().set_secret(saved_connection_secret_key(storage_namespace, id), core::SecretString(password))) {
      throw std::runtime_error("could not store the password");
    }
  }
  // Gives nullopt both when the profile cannot be loaded and when the id is not in it, so a test
  // cannot tell the two apart.
  std::optional<core::SavedConnection> stored(const std::string& id, std::string storage_namespace = "shared") {
    auto profile = run(engine->storage_repo()->load_profile(std::move(storage_namespace)));
    if (!profile) return std::nullopt;
    for (auto& c : profile->saved_connections) {
      if (c.id == id) return c;
    }
    return std::nullopt;
  }

  std::expected<std::string, core::ZevrinDbError> connect_saved(std::string conn_id, bool for_mcp = false,
                                                                std::optional<std::string> password = std::nullopt,
                                                                std::string storage_namespace = "shared") {
    std::optional<core::SecretString> override;
    // Only an absent password means no override; an empty string still counts as one.
    if (password) override.emplace(*password);
    return run(engine->connector().connect_saved_inner(std::move(storage_namespace), std::move(conn_id), std::nullopt,
                                                       std::move(override), for_mcp));
  }
  // A desktop session to that target, opened directly.
  std::string open(const core::ConnectionInfo& info, ConnectContext context) {
    // Throws on failure, so the tests that use it for set-up can take the returned session token
    // as valid.
    auto token = run(engine->connector().connect_with_context_inner(info, std::move(context)));
    if (!token) throw std::runtime_error("connect failed: " + token.error().debug());
    return *token;
  }

  std::vector<core::ConnectionInfo> created() {
    // Drivers are created on other threads, so the log is copied under its own mutex.
    std::lock_guard lock(log->mutex);
    return log->created;
  }

  std::shared_ptr<testing::RecordingFactory::Log> log = std::make_shared<testing::RecordingFactory::Log>();
  HookedFactory::Hook hook = std::make_shared<std::function<void()>>();
  std::shared_ptr<testing::ScriptedBackend> backend =
      std::make_shared<testing::ScriptedBackend>(std::make_shared<storage::InMemoryStorage>());
  testing::SecretsFile file;
  // Needs "file" to be constructed already. Members are initialised in the order of declaration,
  // so the two lines must not be swapped.
  std::shared_ptr<testing::FaultySecretStore> secrets = std::make_shared<testing::FaultySecretStore>(file.shared());
  std::shared_ptr<testing::FakeVaults> vaults = std::make_shared<testing::FakeVaults>();
  std::shared_ptr<TableResolver> resolver = std::make_shared<TableResolver>();
  std::unique_ptr<ZevrinDb> engine;

 private:
  boost::asio::io_context io_;
  // Declared after the run time it refers to, and held in an optional so that the destructor can
  // release it early.
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_{io_.get_executor()};
  std::vector<std::thread> threads_;
};

inline core::SavedConnection saved(std::string id, std::string kind, std::string host, std::string database = "app") {
  core::SavedConnection record;
  record.id = std::move(id);
  // Reads the id back from the record because the parameter has been moved from. Tests rely on
  // this form of the name in expected messages: id "c" gives "Name of c".
  record.name = "Name of " + record.id;
  record.database_type = std::move(kind);
  record.host = std::move(host);
  record.database = std::move(database);
  record.username = "app_user";
  record.created_at = "2024-01-02T03:04:05+00:00";
  record.updated_at = record.created_at;
  return record;
}

// The refusal text of a Connection error, the message of an Internal one,
// else the display text.
inline std::string message_of(const core::ZevrinDbError& error) {
  if (const auto* connection = error.get_if<core::errors::Connection>()) return connection->message;
  if (const auto* internal = error.get_if<core::errors::Internal>()) return internal->message;
  return error.message();
}

}  // namespace zevrindb::sdk::saved_connect_tests
