#include "orderly_exit.hpp"

#include <glib-unix.h>
#include <glib.h>

#include <atomic>
#include <csignal>
#include <mutex>

#include "build_info.hpp"
#include "zevrindb/core/logging.hpp"

namespace zevrindb_desktop {
namespace {

std::atomic<bool> exit_requested{false};
std::mutex quit_mutex;
std::function<void()> quit_loop;

gboolean quit_on_main(gpointer) {
  std::function<void()> quit;
  {
    std::lock_guard lock(quit_mutex);
    quit = quit_loop;
  }
  if (quit) quit();
  return G_SOURCE_REMOVE;
}

gboolean on_exit_signal(gpointer) {
  zevrindb::core::logging::info(kLogTarget, "Received SIGTERM/SIGINT \u2014 shutting down");
  request_orderly_exit();
  return G_SOURCE_CONTINUE;
}

}  // namespace

// Always through a source: a loop told to quit before it runs would run on.
// The flag covers a request whose source ran while start-up iterated the
// context by hand, before the loop existed to be told.
void request_orderly_exit() {
  exit_requested = true;
  g_idle_add_full(G_PRIORITY_HIGH, quit_on_main, nullptr, nullptr);
}

bool orderly_exit_requested() { return exit_requested; }

void set_main_loop_quit(std::function<void()> quit) {
  std::lock_guard lock(quit_mutex);
  quit_loop = std::move(quit);
}

void install_exit_signals() {
  g_unix_signal_add(SIGINT, on_exit_signal, nullptr);
  g_unix_signal_add(SIGTERM, on_exit_signal, nullptr);
}

}  // namespace zevrindb_desktop
