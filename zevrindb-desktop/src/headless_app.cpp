#include "headless_app.hpp"

#include <glib.h>

#include <cstdio>
#include <memory>
#include <string>

#include "headless_bridge.hpp"
#include "launch_url.hpp"
#include "logging_setup.hpp"
#include "orderly_exit.hpp"
#include "paths.hpp"
#include "shell.hpp"
#include "zevrindb/server/desktop_routes.hpp"

namespace zevrindb_desktop {

int run_headless(Shell& shell) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  set_main_loop_quit([loop] { g_main_loop_quit(loop); });
  install_exit_signals();

  std::unique_ptr<HeadlessBridge> bridge;
  bool wrote_address = false;
  std::string address;
  SetupHooks hooks;
  hooks.another_instance = [] {
    release_console_log();
    std::fprintf(stderr, "ZevrinDB is already running. Its address is in %s\n", launch_url_path(data_dir()).c_str());
    request_orderly_exit();
  };
  hooks.before_server_start = [&] {
    bridge = std::make_unique<HeadlessBridge>(shell.ui_approval);
    zevrindb::server::set_desktop_routes({bridge->route()});
  };
  hooks.open_window = [&]() -> std::expected<void, std::string> {
    bridge->set_origin(shell.origin());
    address = shell.origin() + "/#launch=" + bridge->launch_key();
    // The file first: whoever reads the printed line finds the file in place.
    write_launch_url(data_dir(), address);
    wrote_address = true;
    print_address(address);
    release_console_log();
    return {};
  };

  if (auto setup = set_up(shell, hooks); !setup) {
    release_console_log();
    std::fprintf(stderr, "Failed to setup app: %s\n", setup.error().c_str());
    shut_down(shell);
    if (wrote_address) remove_launch_url(data_dir());
    return 101;
  }
  if (!orderly_exit_requested()) {
    repeat_address(address);
    g_main_loop_run(loop);
  }
  shut_down(shell);
  if (wrote_address) remove_launch_url(data_dir());
  set_main_loop_quit(nullptr);
  g_main_loop_unref(loop);
  return 0;
}

}  // namespace zevrindb_desktop
