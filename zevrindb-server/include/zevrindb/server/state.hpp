#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/server/desktop_hooks.hpp"
#include "zevrindb/server/http.hpp"
#include "zevrindb/server/log_controller.hpp"

// Parts that other components build. The server holds them by shared handle
// and never looks inside, so declarations suffice here.
namespace zevrindb::core {
class SecretStore;
class LockableVault;
class MasterKeyStore;
}  // namespace zevrindb::core
namespace zevrindb::auth {
struct AuthConfig;
class InMemoryAuditLog;
class EntraFlowManager;
}  // namespace zevrindb::auth
namespace zevrindb::sdk {
class ZevrinDb;
}  // namespace zevrindb::sdk

namespace zevrindb::server {

class AuthEngineView;
class RateLimiter;
class UiApprovalTokens;
class DownloadStash;
class ShutdownSignal;
class TaskHandle;
class HttpServer;

// What the desktop shell hands to `start_server`.
struct ServerConfig {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;  // 0: the system picks one
  std::shared_ptr<core::SecretStore> secret_store;
  std::optional<LogController> log_controller;
  std::optional<std::filesystem::path> log_dir;
  std::shared_ptr<core::LockableVault> lockable_vault;
  std::shared_ptr<core::MasterKeyStore> master_key_store;
  std::optional<std::filesystem::path> secrets_vault_path;
  std::shared_ptr<core::SecretStore> legacy_secret_store;
  std::vector<std::filesystem::path> factory_reset_extra_paths;
  // Handed unchanged to the engine builder.
  std::shared_ptr<const auth::AuthConfig> auth_config;
  std::optional<std::filesystem::path> mcp_sidecar_path;
  std::optional<std::filesystem::path> mcp_activity_path;
  std::shared_ptr<UiApprovalTokens> ui_approval;
  // The quit and factory-reset routes' reach into the desktop program.
  std::shared_ptr<const DesktopHooks> desktop_hooks;
  bool standalone = false;  // clear: server mode behind the gateway
  bool desktop_app = false;
  bool vault_protection_disabled = false;
  bool mcp_available = false;
};

// The state every route and layer receives. Built once after the engine and
// never changed: each field is a value or a handle to an object that does its
// own locking, so copies are cheap and share everything behind the handles.
struct AppState {
  std::shared_ptr<sdk::ZevrinDb> engine;
  // The engine as the authentication gate sees it (lock state, session
  // lookup, connection groups); start-up fills it with an adapter over
  // `engine`. Without one the gate finds no session.
  std::shared_ptr<AuthEngineView> auth_engine;
  std::shared_ptr<auth::InMemoryAuditLog> audit;
  std::string instance_id;  // random version-4 UUID, new at every start
  std::optional<LogController> log_controller;
  std::optional<std::filesystem::path> log_dir;
  std::shared_ptr<RateLimiter> connect_limiter;
  std::shared_ptr<RateLimiter> pairing_limiter;      // per address, for keys no paired client holds
  std::shared_ptr<RateLimiter> pairing_key_limiter;  // per client key (public key text)
  std::shared_ptr<RateLimiter> app_session_limiter;
  std::shared_ptr<RateLimiter> general_limiter;
  std::shared_ptr<RateLimiter> mcp_limiter;
  std::optional<std::filesystem::path> mcp_sidecar_path;
  std::shared_ptr<UiApprovalTokens> ui_approval;
  std::shared_ptr<DownloadStash> download_stash;
  std::shared_ptr<auth::EntraFlowManager> entra;
  std::shared_ptr<const DesktopHooks> desktop_hooks;
  std::uint64_t session_idle_secs = 120;
  bool standalone = false;
  bool desktop_app = false;
  bool vault_protection_disabled = false;
  bool mcp_available = false;
};

// What `start_server` returns to the desktop shell.
struct ServerHandle {
  std::shared_ptr<ShutdownSignal> shutdown_tx;  // fired (and taken) by shutdown
  std::shared_ptr<TaskHandle> serve_task;
  std::shared_ptr<TaskHandle> sweep_task;
  std::shared_ptr<TaskHandle> prune_task;  // none while MCP activity stays in memory
  // Lets shutdown tell open sockets that the server goes away before it
  // cancels the statements they wait on.
  std::weak_ptr<HttpServer> server;
  std::shared_ptr<sdk::ZevrinDb> engine;
  std::string instance_id;
  SocketAddress local_addr;

  // Flushes settings, then stops serving and the background tasks, both
  // under one budget; whatever has not ended by then is left running.
  boost::asio::awaitable<void> shutdown_within(std::chrono::nanoseconds budget) &&;

  // The second phase of `shutdown_within`, without a deadline of its own:
  // fires the shutdown signal, waits for the serve task to drain, flush and
  // end, then aborts the sweep and prune tasks. Cancelled while it waits, it
  // aborts nothing.
  boost::asio::awaitable<void> shutdown() &&;
};

}  // namespace zevrindb::server
