#include "headless_app.hpp"

#include <glib.h>

#include <cstdio>
#include <memory>

#include "headless_bridge.hpp"
#include "orderly_exit.hpp"
#include "shell.hpp"
#include "zevrindb/server/desktop_routes.hpp"

namespace zevrindb_desktop {

int run_headless(Shell& shell) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  set_main_loop_quit([loop] { g_main_loop_quit(loop); });
  install_exit_signals();

  std::unique_ptr<HeadlessBridge> bridge;
  SetupHooks hooks;
  hooks.another_instance = [] {
    std::fputs("ZevrinDB is already running. Switch to the open ZevrinDB window.\n", stderr);
    request_orderly_exit();
  };
  hooks.before_server_start = [&] {
    bridge = std::make_unique<HeadlessBridge>(shell.ui_approval);
    zevrindb::server::set_desktop_routes({bridge->route()});
  };
  hooks.open_window = [&]() -> std::expected<void, std::string> {
    bridge->set_origin(shell.origin());
    std::printf("%s/#launch=%s\n", shell.origin().c_str(), bridge->launch_key().c_str());
    std::fflush(stdout);
    return {};
  };

  if (auto setup = set_up(shell, hooks); !setup) {
    std::fprintf(stderr, "Failed to setup app: %s\n", setup.error().c_str());
    shut_down(shell);
    return 101;
  }
  if (!orderly_exit_requested()) g_main_loop_run(loop);
  shut_down(shell);
  set_main_loop_quit(nullptr);
  g_main_loop_unref(loop);
  return 0;
}

}  // namespace zevrindb_desktop
