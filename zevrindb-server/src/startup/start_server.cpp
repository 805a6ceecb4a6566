#include "zevrindb/server/startup.hpp"

#include <openssl/rand.h>
#include <sys/resource.h>

#include <array>
#include <exception>
#include <thread>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "zevrindb/server/download_stash.hpp"
#include "lib/random_uuid.hpp"

#include "middleware/engine_auth_view.hpp"
#include "middleware/rate_limit.hpp"
#include "startup/background_tasks.hpp"
#include "startup/engine_ops.hpp"
#include "startup/error_text.hpp"
#include "startup/legacy_session_file.hpp"
#include "startup/start_options.hpp"
#include "startup/startup_env.hpp"
#include "startup/tasks.hpp"
#include "zevrindb/ai/config.hpp"
#include "zevrindb/ai/factory.hpp"
#include "zevrindb/ai/retry.hpp"
#include "zevrindb/auth/audit.hpp"
#include "zevrindb/auth/auth_mode.hpp"
#include "zevrindb/auth/entra.hpp"
#include "zevrindb/auth/mcp_activity.hpp"
#include "zevrindb/core/app_version.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/core/traits/audit_log.hpp"
#include "zevrindb/drivers/registry.hpp"
#include "zevrindb/ops/ai/provider.hpp"
#include "zevrindb/sdk/engine_builder.hpp"
#include "zevrindb/sdk/session_services.hpp"
#include "zevrindb/sdk/zevrindb.hpp"
#include "zevrindb/server/router.hpp"
#include "zevrindb/server/serve.hpp"
#include "zevrindb/storage/storage_config.hpp"

namespace zevrindb::server {

namespace asio = boost::asio;
namespace logging = core::logging;

namespace {

constexpr std::string_view kTarget = "zevrindb_server";

// The back end is built on a thread of its own (S3 runs a private run time
// while it builds). A back end that cannot be built leaves the engine
// without storage, and the reason is logged: otherwise every later settings
// save fails without a word on why.
std::expected<std::shared_ptr<core::StorageBackend>, std::string> build_storage_backend() {
  const auto config = storage::StorageConfig::from_env();
  std::shared_ptr<core::StorageBackend> backend;
  std::optional<std::string> failure;
  try {
    std::thread builder([&] {
      try {
        auto built = config.build();
        if (built) {
          backend = std::move(*built);
        } else {
          failure = log_text(built.error());
        }
      } catch (const std::exception& thrown) {
        failure = thrown.what();
      } catch (...) {
        failure = "the storage thread ended abnormally";
      }
    });
    builder.join();
  } catch (const std::system_error& no_thread) {
    return std::unexpected(fmt::format("could not start the storage thread: {}", no_thread.what()));
  }
  if (failure) {
    logging::error(kTarget, "Storage back end could not be built; settings will not be saved",
                   {logging::field("error", *failure)});
  }
  return backend;
}

// The usual soft limit of 1,024 descriptors is far below what the hard limit
// allows; the connection cap is set below whichever limit holds.
void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  const rlim_t before = limit.rlim_cur;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    logging::warn(kTarget, "Could not raise the open-file limit", {logging::field("limit", std::to_string(before))});
    return;
  }
  logging::debug(
      kTarget, "Raised the open-file limit",
      {logging::field("from", std::to_string(before)), logging::field("to", std::to_string(limit.rlim_cur))});
}

// A random version-4 UUID in its hyphenated lower-case form.
std::string new_instance_id() { return random_uuid_v4(true); }

std::string kinds_text(const std::vector<core::DatabaseType>& kinds) {
  std::string text = "[";
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (i > 0) text += ", ";
    text += core::debug_name(kinds[i]);
  }
  return text + "]";
}

// The provider the environment configures, wrapped in retries, as the only
// entry of a new registry; none when the environment configures none or the
// provider cannot be built (the server then starts without AI).
asio::awaitable<sdk::ZevrinDb::AIRegistry> startup_ai_registry() {
  const std::optional<ai::AIConfig> config = ai::AIConfig::from_env();
  if (!config) co_return nullptr;
  const ai::ProviderFactoryRegistry factories = ai::default_factory();
  auto creating = factories.create(*config);
  ai::ProviderCreation created = co_await std::move(creating);
  if (std::holds_alternative<ai::UnknownProvider>(created)) {
    logging::warn(kTarget, "Unknown AI provider; starting without AI", {logging::field("provider", config->provider)});
    co_return nullptr;
  }
  if (auto* failed = std::get_if<core::ZevrinDbError>(&created)) {
    logging::error(kTarget, "AI provider could not be built; starting without AI",
                   {logging::field("provider", config->provider), logging::field("error", failed->message())});
    co_return nullptr;
  }
  auto registry = std::make_shared<ops::ai::AIProviderRegistry>();
  const ai::RetryPolicy policy{std::chrono::milliseconds(200), std::chrono::milliseconds(10'000), 1.5, 3};
  registry->register_provider(
      std::make_unique<ai::RetryDecorator>(std::move(std::get<std::unique_ptr<ops::ai::AIProvider>>(created)), policy));
  co_return registry;
}

std::shared_ptr<sdk::ZevrinDb> build_engine(const ServerConfig& config, drivers::DriverRegistry registry,
                                            sdk::ZevrinDb::AIRegistry ai_registry, std::uint64_t idle_secs,
                                            const std::shared_ptr<core::StorageBackend>& storage,
                                            std::shared_ptr<core::AuditLog> audit,
                                            std::shared_ptr<auth::McpActivityStore> activity,
                                            asio::any_io_executor executor) {
  auto builder = sdk::ZevrinDb::builder()
                     .registry(std::move(registry))
                     .session_idle_timeout_secs(idle_secs)
                     .audit(std::move(audit))
                     .mcp_activity_store(std::move(activity))
                     .ai_registry(std::move(ai_registry))
                     // Server mode serves many namespaces from one process.
                     .ai_registry_per_namespace(!config.standalone);
  if (config.auth_config) builder = std::move(builder).auth_config(*config.auth_config);
  builder = std::move(builder).mcp_available(config.standalone && config.mcp_available && config.desktop_app);
  if (storage) builder = std::move(builder).storage(storage);
  if (config.secret_store) builder = std::move(builder).secret_store(config.secret_store);
  if (config.lockable_vault) builder = std::move(builder).lockable_vault(*config.lockable_vault);
  if (config.master_key_store) builder = std::move(builder).master_key_store(config.master_key_store);
  if (config.secrets_vault_path) builder = std::move(builder).secrets_vault_path(*config.secrets_vault_path);
  if (config.legacy_secret_store) builder = std::move(builder).legacy_secret_store(config.legacy_secret_store);
  for (const auto& path : config.factory_reset_extra_paths) {
    builder = std::move(builder).factory_reset_extra_path(path);
  }
  return std::shared_ptr<sdk::ZevrinDb>(std::move(builder).build(std::move(executor)));
}

struct OpenedActivity {
  std::shared_ptr<auth::McpActivityStore> store;
  bool file_backed = false;  // only a file has anything to prune on a schedule
};

// The configured activity file, or memory when there is none or it cannot be
// opened: the server starts either way.
asio::awaitable<OpenedActivity> open_mcp_activity(std::optional<std::filesystem::path> path) {
  if (!path) co_return OpenedActivity{auth::McpActivityStore::in_memory()};
  auto opening = auth::McpActivityStore::open(std::move(*path));
  auto opened = co_await std::move(opening);
  if (opened) co_return OpenedActivity{std::move(*opened), true};
  const auto* internal = opened.error().get_if<core::errors::Internal>();
  logging::error(kTarget, "MCP activity file unavailable; keeping MCP activity in memory only",
                 {logging::field("error", internal ? internal->message : opened.error().message())});
  co_return OpenedActivity{auth::McpActivityStore::in_memory()};
}

asio::awaitable<void> note_vault_protection_disabled(std::shared_ptr<sdk::ZevrinDb> engine) {
  core::AuditEntry entry;
  entry.timestamp = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  entry.session_id = "system";
  entry.action = core::AuditAction::VaultProtectionDisabled;
  entry.details =
      "Desktop started with ZEVRINDB_DISABLE_VAULT_LOCK \u2014 no secrets vault, no Windows Hello unlock. "
      "Testing/automation only.";
  entry.success = true;
  auto writing = engine->audit()->log(std::move(entry));
  (void)co_await std::move(writing);
}

}  // namespace

asio::awaitable<std::expected<ServerHandle, std::string>> start_server(ServerConfig config) {
  auto started = start_server(std::move(config), StartOptions{});
  co_return co_await std::move(started);
}

asio::awaitable<std::expected<ServerHandle, std::string>> start_server(ServerConfig config, StartOptions options) {
  raise_descriptor_limit();
  auto executor = co_await asio::this_coro::executor;
  auto clock = options.clock ? options.clock : core::system_clock();

  auto registry = drivers::with_builtin_factories();
  auto opening = open_mcp_activity(config.mcp_activity_path);
  const OpenedActivity activity = co_await std::move(opening);
  auto audit = std::make_shared<auth::InMemoryAuditLog>();
  audit->with_mcp_activity(activity.store);

  auto storage = build_storage_backend();
  if (!storage) co_return std::unexpected(std::move(storage.error()));
  if (options.wrap_storage) *storage = options.wrap_storage(std::move(*storage));

  const std::uint64_t idle_secs = session_idle_secs_from_env(config.standalone);
  auto ai_building = startup_ai_registry();
  sdk::ZevrinDb::AIRegistry ai_registry = co_await std::move(ai_building);
  auto engine = build_engine(config, std::move(registry), std::move(ai_registry), idle_secs, *storage, audit,
                             activity.store, executor);

  auto cleaning = cleanup_legacy_session_file(*storage);
  co_await std::move(cleaning);

  auto limiters = build_rate_limiters(config.standalone);

  if (config.vault_protection_disabled) {
    auto noting = note_vault_protection_disabled(engine);
    co_await std::move(noting);
  }
  if (config.mcp_available) {
    logging::warn(kTarget,
                  "the MCP runtime switch is satisfied on this instance; the /api/mcp/* surface is available, still "
                  "subject to the MCP master toggle in settings, the connection allowlist and pairing approval");
  }

  const std::string instance_id = new_instance_id();

  AppState state;
  state.engine = engine;
  state.audit = audit;
  state.auth_engine = std::make_shared<EngineAuthView>(engine);
  state.instance_id = instance_id;
  state.log_controller = config.log_controller;
  state.log_dir = config.log_dir;
  state.connect_limiter = limiters.connect;
  state.pairing_limiter = limiters.pairing;
  state.pairing_key_limiter = limiters.pairing_key;
  state.app_session_limiter = limiters.app_session;
  state.general_limiter = limiters.general;
  state.mcp_limiter = limiters.mcp;
  state.mcp_sidecar_path = config.mcp_sidecar_path;
  state.ui_approval = config.ui_approval;
  state.download_stash = std::make_shared<DownloadStash>();
  state.entra = std::make_shared<auth::EntraFlowManager>(auth::EntraConfig::from_env());
  state.session_idle_secs = idle_secs;
  state.standalone = config.standalone;
  state.desktop_app = config.desktop_app;
  state.vault_protection_disabled = config.vault_protection_disabled;
  state.mcp_available = config.mcp_available;
  state.desktop_hooks = config.desktop_hooks;
  logging::info(kTarget, "Registered database drivers",
                {logging::field("drivers", kinds_text(engine->session_services().supported_databases()))});

  auto sweep = expired_driver_sweep(engine);
  auto first_sweep = sweep();
  (void)co_await std::move(first_sweep);

  ServerHandle handle;
  handle.sweep_task = TaskHandle::spawn(executor, driver_sweep_loop(clock, std::move(sweep)));
  // Nothing holds the wake detector: it runs as long as the run time does.
  TaskHandle::spawn(executor, wake_detector_loop(clock, vault_lock(engine)));
  if (activity.file_backed) {
    handle.prune_task = TaskHandle::spawn(executor, activity_prune_loop(clock, mcp_activity_prune(engine)));
  }

  auto router = build_router(std::move(state), std::move(options.router));

  const std::string bind_address = fmt::format("{}:{}", config.host, config.port);
  logging::info(kTarget, fmt::format("ZevrinDB v{} ({}) built {} \u2014 binding to {}", core::kAppVersion,
                                     core::kBuildCommit, core::kBuildTime, bind_address));
  auto server = HttpServer::bind(executor, config.host, config.port, std::move(router));
  if (!server) co_return std::unexpected(std::move(server.error()));

  handle.local_addr = (*server)->local_address();
  handle.server = *server;
  logging::info(kTarget, "ZevrinDB listening on " + handle.local_addr.to_string());
  auto shutdown = std::make_shared<ShutdownSignal>();
  handle.serve_task = TaskHandle::spawn(
      executor, serve_until_shutdown(std::move(*server), shutdown->receiver(), storage_flush(engine)));
  handle.shutdown_tx = std::move(shutdown);
  handle.engine = std::move(engine);
  handle.instance_id = instance_id;
  co_return handle;
}

}  // namespace zevrindb::server
