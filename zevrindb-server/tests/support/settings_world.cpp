/*
 * Runs an engine over a temporary data directory and serves it through the real router on
 * loopback. start() builds the parts in order of need: run time, storage, secrets, engine, server
 * state, server. stop() drops them from the server down. Directory, scripted stores and approval
 * token belong to the world itself, so restart() meets the same files and the same token. Requests
 * go out through send(), with headers from as() or approved().
 */
#include "support/settings_world.hpp"

#include <stdexcept>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "middleware/engine_auth_view.hpp"
#include "zevrindb/auth/audit.hpp"
#include "zevrindb/auth/mcp_activity.hpp"
#include "zevrindb/auth/session.hpp"
#include "zevrindb/auth/store.hpp"
#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/core/secrets_vault/lockable_vault.hpp"
#include "zevrindb/drivers/registry.hpp"
#include "zevrindb/sdk/engine_builder.hpp"
#include "zevrindb/sdk/master_key.hpp"
#include "zevrindb/server/router.hpp"
#include "zevrindb/server/ui_approval.hpp"
#include "zevrindb/storage/filesystem_storage.hpp"
#include "zevrindb/testing/manual_clock.hpp"

namespace zevrindb::server::testing {

namespace asio = boost::asio;

namespace {

// Shared by the scripted store and the direct unlock in start(), so a key answered later matches
// the one the secrets file was opened with.
constexpr std::array<std::uint8_t, 32> kMasterKey = {7,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                                     16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};

core::MasterKeyBytes key_bytes(const std::array<std::uint8_t, 32>& key) {
  return core::MasterKeyBytes(std::span<const std::uint8_t, 32>(key));
}

}  // namespace

// The prompt is counted before the delay, so prompts() already shows one that is still waiting.
// The answer is read after the delay, so a test may change it meanwhile.
ScriptedMasterKeyStore::Result<core::MasterKey> ScriptedMasterKeyStore::unlock(std::string) {
  ++prompts_;
  const auto wait = delay_.load();
  if (wait.count() > 0) {
    // The timer suspends only this coroutine; the thread stays free for other work.
    asio::steady_timer timer(co_await asio::this_coro::executor, wait);
    co_await timer.async_wait(asio::use_awaitable);
  }
  switch (answer_.load()) {
    case Answer::Ok:
      co_return core::MasterKey{key_bytes(key_)};
    case Answer::Cancel:
      co_return std::unexpected(core::MasterKeyError::cancelled());
    case Answer::NotInitialised:
      co_return std::unexpected(core::MasterKeyError::not_initialised());
    case Answer::KeychainError:
      co_return std::unexpected(core::MasterKeyError::keychain("collection is locked"));
  }
  // The cases above return for every enumerator; this ends the coroutine with a result for a value
  // outside them.
  co_return std::unexpected(core::MasterKeyError::not_initialised());
}

// Hands back the scripted key, not a fresh one, so a secrets file written under it still opens.
ScriptedMasterKeyStore::Result<core::MasterKey> ScriptedMasterKeyStore::initialize() {
  stored_ = true;
  co_return core::MasterKey{key_bytes(key_)};
}

ScriptedMasterKeyStore::Result<bool> ScriptedMasterKeyStore::exists() { co_return stored_.load(); }

// Clears only the flag that exists() reports; key_ stays, and unlock() goes by the chosen answer
// alone.
ScriptedMasterKeyStore::Result<void> ScriptedMasterKeyStore::delete_() {
  stored_ = false;
  co_return std::expected<void, core::MasterKeyError>{};
}

std::expected<std::optional<core::SecretString>, core::ZevrinDbError> RecordingSecretStore::get_secret(
    std::string_view name) const {
  std::lock_guard lock(mutex_);
  // Noted before the lookup, so reads of absent names are listed too. An absent name yields an
  // empty optional, not an error.
  reads_.emplace_back(name);
  const auto found = values_.find(name);
  if (found == values_.end()) return std::nullopt;
  return core::SecretString(found->second);
}

std::expected<void, core::ZevrinDbError> RecordingSecretStore::set_secret(std::string_view name,
                                                                          const core::SecretString& value) {
  std::lock_guard lock(mutex_);
  values_.insert_or_assign(std::string(name), std::string(value.expose_secret()));
  return {};
}

std::expected<void, core::ZevrinDbError> RecordingSecretStore::delete_secret(std::string_view name) {
  std::lock_guard lock(mutex_);
  // Noted even when the name is not held; deleting an absent name succeeds.
  deletes_.emplace_back(name);
  if (const auto found = values_.find(name); found != values_.end()) values_.erase(found);
  return {};
}

std::vector<std::string> RecordingSecretStore::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

std::vector<std::string> RecordingSecretStore::deletes() const {
  std::lock_guard lock(mutex_);
  return deletes_;
}

// Names come in the map's sorted order, not in the order they were set.
std::vector<std::string> RecordingSecretStore::names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& [name, value] : values_) names.push_back(name);
  return names;
}

SettingsWorld::Runtime::Runtime() {
  // The guard comes before the threads: run() returns at once on a context without work.
  work.emplace(io.get_executor());
  for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
}

SettingsWorld::Runtime::~Runtime() {
  work.reset();
  // Handlers still queued are dropped unrun; the joins then make sure no thread uses io any more.
  io.stop();
  for (auto& thread : threads) thread.join();
  // A blocking call of this run time's engine (the background flush, a
  // replaced session closing its driver) hands its result back here when it
  // ends: the run time must outlive it.
  (void)core::BlockingPool::shared().wait_idle(std::chrono::seconds(10));
}

// The members set here outlive a restart. approval_token_ is minted from approvals_, which must
// therefore be declared before it.
SettingsWorld::SettingsWorld(WorldOptions options)
    : options_(std::move(options)),
      master_keys_(std::make_shared<ScriptedMasterKeyStore>(kMasterKey)),
      legacy_(std::make_shared<RecordingSecretStore>()),
      approvals_(std::make_shared<UiApprovalTokens>(std::make_shared<zevrindb::testing::ManualClock>())),
      approval_token_(approvals_->mint()) {
  start();
}

SettingsWorld::~SettingsWorld() { stop(); }

// Copies from options_ and never moves out of it, since restart() reads the same options again.
// Any part that fails to open throws.
void SettingsWorld::start() {
  runtime_ = std::make_unique<Runtime>();
  auto storage = storage::FilesystemStorage::create(dir_.path().string());
  if (!storage) throw std::runtime_error("storage: " + storage.error().message());
  core::LockableVault vault;
  // Unlocks with the key itself and not through master_keys_, so this step adds nothing to
  // prompts().
  if (!vault.unlock(secrets_path(), key_bytes(kMasterKey))) throw std::runtime_error("the secrets file did not open");
  secrets_ = vault.adapter();
  // The wrapper takes the place of secrets_, so secrets() and the engine both see the wrapped
  // store. Without options_.secret_store the engine gets neither store nor vault, while secrets()
  // still works.
  if (options_.wrap_secrets) secrets_ = options_.wrap_secrets(secrets_, vault);

  drivers::DriverRegistry registry = drivers::with_builtin_factories();
  if (options_.drivers) options_.drivers(registry);
  auto builder = sdk::ZevrinDb::builder()
                     .registry(std::move(registry))
                     .storage(*storage)
                     .master_key_store(master_keys_)
                     .secrets_vault_path(secrets_path())
                     .legacy_secret_store(legacy_)
                     .mcp_available(options_.mcp_available)
                     .ai_registry(options_.ai_registry)
                     .ai_registry_per_namespace(options_.ai_registry_per_namespace);
  if (options_.secret_store) builder = std::move(builder).secret_store(secrets_).lockable_vault(vault);
  if (options_.audit) builder = std::move(builder).audit(options_.audit);
  if (options_.auth_config) builder = std::move(builder).auth_config(*options_.auth_config);
  if (options_.mcp_clock) builder = std::move(builder).mcp_pairing_lifetimes({.clock = options_.mcp_clock});
  if (options_.session_clock) {
    // The store and the engine are given the same 120 s idle limit; change both together.
    builder = std::move(builder)
                  .session_store(std::make_shared<auth::InMemorySessionStore>(120, options_.session_clock))
                  .session_idle_timeout_secs(120);
  }
  std::shared_ptr<auth::InMemoryAuditLog> audit;
  if (options_.mcp_activity_file) {
    // run() blocks this thread until the file is open, which works because the run time's threads
    // were started first.
    auto store = run(auth::McpActivityStore::open(mcp_activity_path()));
    if (!store) throw std::runtime_error("activity file: " + store.error().message());
    audit = std::make_shared<auth::InMemoryAuditLog>();
    audit->with_mcp_activity(*store);
    builder = std::move(builder).audit(audit).mcp_activity_store(*store);
  }
  for (const auto& path : options_.extra_paths) builder = std::move(builder).factory_reset_extra_path(path);
  // The engine works on this run time's executor, which is why stop() drops the engine before the
  // run time.
  engine_ = std::shared_ptr<sdk::ZevrinDb>(std::move(builder).build(runtime_->io.get_executor()));

  AppState state = desktop_state();
  state.standalone = options_.standalone;
  state.engine = engine_;
  state.auth_engine = std::make_shared<EngineAuthView>(engine_);
  state.ui_approval = approvals_;
  state.desktop_hooks = std::make_shared<const DesktopHooks>(options_.hooks);
  // The log that feeds the activity file goes to both engine and server state. Without that option
  // this is null, even when options_.audit gave the engine a log.
  state.audit = audit;
  // Runs after every other assignment, so a test can override any field set above.
  if (options_.state) options_.state(state);
  // TestServer has an io_context of its own, so its 4 threads are apart from the engine's 2.
  server_ = std::make_unique<TestServer>(build_router(std::move(state), options_.router), 4);
}

// The server goes first because its state shares ownership of the engine; only then can the engine
// go, and last the run time it works on.
void SettingsWorld::stop() {
  server_.reset();
  engine_.reset();
  runtime_.reset();
}

void SettingsWorld::restart() {
  stop();
  start();
}

void SettingsWorld::flush() {
  auto flushed = run(engine_->storage_repo()->flush_now());
  if (!flushed) throw std::runtime_error("flush: " + flushed.error().message());
}

// An argument that is absent leaves its key out of the record instead of storing a null. The token
// returned is what as() expects.
std::string SettingsWorld::open_session(std::optional<std::string> storage_namespace,
                                        std::optional<std::string> conn_hash) {
  core::json::JsonObject record{{"user_id", "tester"}};
  if (storage_namespace) record.set("storage_namespace", *storage_namespace);
  if (conn_hash) record.set("conn_hash", *conn_hash);
  auto token = run(engine_->session_manager()->create_session_with_ttl(core::json::JsonValue(std::move(record)), 600));
  if (!token) throw std::runtime_error("session: " + token.error().message());
  return std::string(token->value());
}

std::vector<Header> SettingsWorld::approved(std::vector<Header> more) {
  more.push_back({"x-zevrindb-ui-approval", approval_token_});
  return more;
}

// With token "abc" and no other headers the result is the cookie "zevrindb_session=abc", then the
// approval header.
std::vector<Header> SettingsWorld::as(const std::string& token, std::vector<Header> more) {
  more.push_back({"cookie", "zevrindb_session=" + token});
  return approved(std::move(more));
}

ClientResponse SettingsWorld::send(std::string_view method, std::string_view target, std::vector<Header> headers,
                                   std::string_view body) {
  // A request without a body carries no content type unless the caller adds one.
  if (!body.empty()) headers.push_back({"content-type", "application/json"});
  return fetch(port(), method, target, std::move(headers), body);
}

}  // namespace zevrindb::server::testing
