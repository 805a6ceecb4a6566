#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "instance_lock.hpp"
#include "launch_options.hpp"
#include "runtime.hpp"
#include "zevrindb/server/log_controller.hpp"
#include "zevrindb/server/state.hpp"

namespace zevrindb::server {
class UiApprovalTokens;
}

namespace zevrindb_desktop {

// What the program keeps from set-up until exit, whether it shows a window or not.
struct Shell {
  LaunchOptions launch;
  bool headless = false;
  std::filesystem::path log_dir;
  zevrindb::server::LogController log_controller;
  DesktopRuntime runtime;
  std::optional<InstanceLock> instance_lock;
  std::shared_ptr<zevrindb::server::UiApprovalTokens> ui_approval;

  // The server handle until the first exit takes it.
  std::mutex server_mutex;
  bool server_state_managed = false;
  std::optional<zevrindb::server::ServerHandle> server;
  std::uint16_t port = 0;

  Shell(LaunchOptions launch, bool headless, std::filesystem::path log_dir, zevrindb::server::LogController controller);
  // "http://127.0.0.1:<port>"
  std::string origin() const;
};

// The pieces that differ between the window and the headless run.
struct SetupHooks {
  // Another process holds the data directory: tell the user, then exit 0.
  std::function<void()> another_instance;
  std::function<std::expected<void, std::string>()> build_menu;
  // Routes added to the server for this run (before it starts).
  std::function<void()> before_server_start;
  // The server listens on `shell.port`: open the window or print the address.
  std::function<std::expected<void, std::string>()> open_window;
};

// The set-up hook: instance lock, menu, server, discovery file, window,
// start-up unlock. An error is the text after "Failed to setup app: ".
std::expected<void, std::string> set_up(Shell& shell, const SetupHooks& hooks);

// The exit: takes the server handle once, removes the discovery file and
// stops the server within 3 seconds. Later calls do nothing.
void shut_down(Shell& shell);

}  // namespace zevrindb_desktop
