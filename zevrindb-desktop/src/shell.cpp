#include "shell.hpp"

#include <boost/asio/use_awaitable.hpp>

#include "build_info.hpp"
#include "discovery_file.hpp"
#include "logging_setup.hpp"
#include "orderly_exit.hpp"
#include "paths.hpp"
#include "startup_unlock.hpp"
#include "window_module.hpp"
#include "zevrindb/auth/auth_mode.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/core/secrets_vault/lockable_vault.hpp"
#include "zevrindb/desktop/desktop_secrets.hpp"
#include "zevrindb/desktop/startup_unlock.hpp"
#include "zevrindb/drivers/driver_facts.hpp"
#include "zevrindb/keychain/keychain.hpp"
#include "zevrindb/server/env_switches.hpp"
#include "zevrindb/server/startup.hpp"
#include "zevrindb/server/ui_approval.hpp"

namespace zevrindb_desktop {

namespace logging = zevrindb::core::logging;
namespace server = zevrindb::server;

namespace {

constexpr auto kShutdownBudget = std::chrono::seconds(3);
// Past the budget the server itself keeps, the exit stops waiting for it.
constexpr auto kShutdownGrace = std::chrono::milliseconds(500);

constexpr std::string_view kMcpActivityFile = "mcp-activity.jsonl";

// What the program itself writes into the data directory beside the engine's
// files: the factory reset removes these and leaves anything else there.
std::vector<std::filesystem::path> app_data_entries(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> entries = {
      std::filesystem::path(zevrindb::desktop::kMigrationMarkerName),
      zevrindb::os_keychain::file_keychain_path(dir).parent_path().lexically_relative(dir),
      std::filesystem::path(kMcpActivityFile)};
  for (auto& entry : zevrindb::drivers::driver_data_entries()) entries.push_back(std::move(entry));
  return entries;
}

server::DesktopHooks desktop_hooks(const zevrindb::desktop::DesktopSecrets& secrets, const std::filesystem::path& dir) {
  server::DesktopHooks hooks;
  hooks.quit = [] { request_orderly_exit(); };
  hooks.reset_data_entries = app_data_entries(dir);
  hooks.delete_keychain_items = [secrets]() -> std::expected<std::uint64_t, zevrindb::core::ZevrinDbError> {
    auto deleted = secrets.delete_service_items();
    if (!deleted) return std::unexpected(deleted.error());
    return static_cast<std::uint64_t>(*deleted);
  };
  return hooks;
}

std::expected<server::ServerConfig, std::string> build_server_config(Shell& shell) {
  const auto dir = data_dir();
  const bool mcp_off =
      server::mcp_runtime_disable_requested(server::env_var("ZEVRINDB_DISABLE_MCP"), shell.launch.args);

  server::ServerConfig config;
  config.host = "127.0.0.1";
  config.port = 0;
  config.mcp_sidecar_path =
      resolve_mcp_sidecar_path(std::nullopt, executable_path());  // no resource folder outside a bundle
  config.mcp_activity_path = dir / kMcpActivityFile;
  shell.ui_approval = std::make_shared<server::UiApprovalTokens>();
  config.ui_approval = shell.ui_approval;

  const bool display = !shell.headless && zevrindb::desktop::display_available();
  auto settings = zevrindb::desktop::read_secrets_settings(display);
  if (!settings) return std::unexpected(settings.error());
  zevrindb::desktop::log_secrets_protection(*settings, dir);
  const auto secrets = zevrindb::desktop::make_desktop_secrets(*settings, dir, load_dialog_owner_prompt);
  auto vault = std::make_shared<zevrindb::core::LockableVault>();
  config.secret_store = vault->adapter();
  config.lockable_vault = vault;
  config.master_key_store = secrets.master_key_store;
  config.legacy_secret_store = secrets.make_secret_store();
  config.secrets_vault_path = dir / "secrets.enc";
  config.factory_reset_extra_paths = factory_reset_extra_paths();
  auto hooks = desktop_hooks(secrets, dir);
  hooks.keychain_kind = std::string(zevrindb::desktop::to_string(settings->keychain));
  if (settings->keychain == zevrindb::os_keychain::KeychainChoice::SecretService) {
    hooks.keychain_missing = [] { return zevrindb::os_keychain::secret_service_missing(); };
  }
  config.desktop_hooks = std::make_shared<const server::DesktopHooks>(std::move(hooks));
  config.log_dir = shell.log_dir;
  config.log_controller = shell.log_controller;
  config.auth_config = std::make_shared<const zevrindb::auth::AuthConfig>(
      zevrindb::auth::AuthConfig{zevrindb::auth::AuthMode::Plain{}, 30, 100});
  config.mcp_available = !mcp_off;
  config.standalone = true;
  config.desktop_app = true;
  config.vault_protection_disabled = false;
  return config;
}

// Owns the handle for as long as the shutdown runs, even past the exit's wait.
boost::asio::awaitable<void> shut_down_owned(std::shared_ptr<server::ServerHandle> handle,
                                             std::chrono::nanoseconds budget) {
  co_await std::move(*handle).shutdown_within(budget);
}

}  // namespace

Shell::Shell(LaunchOptions launch_options, bool run_headless, std::filesystem::path logs,
             zevrindb::server::LogController controller)
    : launch(std::move(launch_options)),
      headless(run_headless),
      log_dir(std::move(logs)),
      log_controller(std::move(controller)),
      runtime(std::max(2u, std::thread::hardware_concurrency())) {}

std::string Shell::origin() const { return "http://127.0.0.1:" + std::to_string(port); }

std::expected<void, std::string> set_up(Shell& shell, const SetupHooks& hooks) {
  auto lock = try_acquire_instance_lock(data_dir());
  if (auto* error = std::get_if<std::string>(&lock)) {
    logging::warn(kLogTarget, "Could not acquire the single-instance lock: " + *error);
  } else if (std::holds_alternative<HeldElsewhere>(lock)) {
    logging::warn(kLogTarget, "Another ZevrinDB instance is running (instance lock held); exiting");
    {
      std::lock_guard guard(shell.server_mutex);
      shell.server_state_managed = true;
    }
    hooks.another_instance();
    return {};
  } else {
    shell.instance_lock.emplace(std::move(std::get<InstanceLock>(lock)));
  }

  if (hooks.build_menu) {
    if (auto menu = hooks.build_menu(); !menu) return menu;
  }

  auto config = build_server_config(shell);
  if (!config) return std::unexpected(config.error());
  const bool mcp_on = config->mcp_available;
  logging::debug(kLogTarget, "Server configuration",
                 {logging::field("mcp", mcp_on), logging::field("data_dir", data_dir().string()),
                  logging::field("sidecar", config->mcp_sidecar_path ? config->mcp_sidecar_path->string() : "none")});

  // The sidecar reads the key-store choice from the discovery record.
  const std::string keychain = config->desktop_hooks ? config->desktop_hooks->keychain_kind : std::string();
  if (hooks.before_server_start) hooks.before_server_start();
  auto started = shell.runtime.run(server::start_server(std::move(*config)), DesktopRuntime::Wait::Blocked);
  if (!*started) {
    logging::error(kLogTarget, "Server startup failed: " + started->error());
    return std::unexpected(started->error());
  }
  server::ServerHandle handle = std::move(**started);
  shell.port = handle.local_addr.port;
  logging::info(kLogTarget, "ZevrinDB desktop server ready", {logging::field("port", shell.port)});

  if (mcp_on) write_mcp_discovery_file(shell.port, handle.instance_id, keychain);

  if (auto window = hooks.open_window(); !window) {
    // The server is up; leave it to the exit like any other run.
    std::lock_guard guard(shell.server_mutex);
    shell.server_state_managed = true;
    shell.server = std::move(handle);
    return window;
  }

  run_startup_unlock_and_migration(shell.runtime, handle.engine, data_dir());

  std::lock_guard guard(shell.server_mutex);
  shell.server_state_managed = true;
  shell.server = std::move(handle);
  return {};
}

void shut_down(Shell& shell) {
  std::optional<server::ServerHandle> handle;
  {
    std::lock_guard guard(shell.server_mutex);
    if (!shell.server_state_managed) return;
    handle = std::exchange(shell.server, std::nullopt);
  }
  if (!handle) return;
  // The settings flush comes before any terminal write: a terminal that went
  // away (Ctrl-C ends a `| tee` too) must not stand between a change and the disk.
  hold_console_log();
  logging::info(kLogTarget,
                shell.headless ? "Shutting down server..." : "Window closed \u2014 shutting down server...");
  remove_mcp_discovery_file();
  auto owned = std::make_shared<server::ServerHandle>(std::move(*handle));
  if (!shell.runtime.run(shut_down_owned(std::move(owned), kShutdownBudget), DesktopRuntime::Wait::Blocked,
                         kShutdownBudget + kShutdownGrace)) {
    logging::warn(kLogTarget, "Server did not stop in time; exiting anyway");
  }
  release_console_log();
}

}  // namespace zevrindb_desktop
