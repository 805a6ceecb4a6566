#include "server_mode_app.hpp"

#include <glib.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "build_info.hpp"
#include "launch_url.hpp"
#include "logging_setup.hpp"
#include "orderly_exit.hpp"
#include "shell.hpp"
#include "zevrindb/auth/auth_mode.hpp"
#include "zevrindb/base/settings.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/server/startup.hpp"

namespace zevrindb_desktop {

namespace logging = zevrindb::core::logging;
namespace server = zevrindb::server;
namespace auth = zevrindb::auth;
namespace base = zevrindb::base;

namespace {

constexpr int kStartupFailure = 101;

std::optional<std::string> env_text(base::Setting setting) {
  const char* raw = base::raw(setting);
  if (raw == nullptr || *raw == '\0') return std::nullopt;
  return std::string(raw);
}

std::string url_host(const std::string& host) { return host.find(':') != std::string::npos ? "[" + host + "]" : host; }

}  // namespace

std::expected<server::ServerConfig, std::string> server_mode_config() {
  server::ServerConfig config;
  config.host = env_text("ZEVRINDB_HOST").value_or("127.0.0.1");
  if (auto port = env_text("ZEVRINDB_PORT")) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), value);
    if (error != std::errc() || end != port->data() + port->size() || value > 65535) {
      return std::unexpected("ZEVRINDB_PORT must be a port number from 0 to 65535");
    }
    config.port = static_cast<std::uint16_t>(value);
  }

  auth::AuthConfig auth_config;  // plain, 30-second hand-offs, at most 100
  // Read once: the key text stays in the configuration (which wipes it) and
  // is checked here so a bad key stops the start, not the first sign-in.
  if (const char* key = base::raw("ZEVRINDB_URL_LOGIN_KEY"); key != nullptr) {
    if (auto checked = auth::AuthMode::decode_key(key); !checked) {
      const auto* reason = checked.error().get_if<zevrindb::core::errors::Auth>();
      return std::unexpected("ZEVRINDB_URL_LOGIN_KEY cannot be used: " +
                             (reason != nullptr ? reason->message : checked.error().message()));
    }
    auth_config.mode = auth::AuthMode::Symmetric{zevrindb::core::SecretString(key)};
  }
  config.auth_config = std::make_shared<const auth::AuthConfig>(std::move(auth_config));
  config.standalone = false;
  config.desktop_app = false;
  config.mcp_available = false;
  return config;
}

int run_server_mode(Shell& shell) {
  auto config = server_mode_config();
  if (!config) {
    release_console_log();
    std::fprintf(stderr, "zevrindb: %s\n", config.error().c_str());
    return kStartupFailure;
  }
  const std::string host = config->host;
  const std::string_view mode = config->auth_config->mode.name();
  config->log_controller = shell.log_controller;
  config->log_dir = shell.log_dir;

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  set_main_loop_quit([loop] { g_main_loop_quit(loop); });
  install_exit_signals();

  auto started = shell.runtime.run(server::start_server(std::move(*config)), DesktopRuntime::Wait::Blocked);
  if (!started || !*started) {
    const std::string reason = started ? started->error() : std::string("the run time stopped");
    logging::error(kLogTarget, "Server startup failed: " + reason);
    release_console_log();
    std::fprintf(stderr, "Failed to setup app: %s\n", reason.c_str());
    set_main_loop_quit(nullptr);
    g_main_loop_unref(loop);
    return kStartupFailure;
  }
  server::ServerHandle handle = std::move(**started);
  shell.port = handle.local_addr.port;
  print_address("http://" + url_host(host) + ":" + std::to_string(shell.port));
  release_console_log();
  logging::info(kLogTarget, "ZevrinDB server-mode server ready",
                {logging::field("port", shell.port), logging::field("url_login", mode)});
  {
    std::lock_guard guard(shell.server_mutex);
    shell.server_state_managed = true;
    shell.server = std::move(handle);
  }

  if (!orderly_exit_requested()) g_main_loop_run(loop);
  shut_down(shell);
  set_main_loop_quit(nullptr);
  g_main_loop_unref(loop);
  return 0;
}

}  // namespace zevrindb_desktop
