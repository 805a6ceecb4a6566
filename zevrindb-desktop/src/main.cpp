// zevrindb: the desktop program. Logging, data directory and Oracle client
// come first; then a window on the local API server, or with --headless (or
// without a display) the same server and its address on standard error.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "build_info.hpp"
#include "headless_app.hpp"
#include "launch_options.hpp"
#include "logging_setup.hpp"
#include "oracle_discovery.hpp"
#include "paths.hpp"
#include "server_mode_app.hpp"
#include "shell.hpp"
#include "window_module.hpp"
#include "zevrindb/base/heap.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/core/logging_sinks.hpp"

namespace {

constexpr int kStartupFailure = 101;
constexpr int kUsageError = 2;

// Ends the process without running static destructors: a server task stuck
// past its shutdown budget must not hold the exit.
[[noreturn]] void finish(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  namespace desktop = zevrindb_desktop;
  namespace logging = zevrindb::core::logging;

  // Before the first large block is freed: the memory of a large result
  // goes back to the system once the result is gone.
  zevrindb::base::keep_heap_thresholds_fixed();

  // A closed terminal or pipe (`| head`, a killed `tee`) must fail the write,
  // not end the process before the settings are flushed.
  std::signal(SIGPIPE, SIG_IGN);

  auto launch = desktop::read_launch_options(argc, argv);
  switch (launch.action) {
    case desktop::LaunchOptions::Action::Help:
      std::fputs(desktop::usage_text().c_str(), stdout);
      finish(0);
    case desktop::LaunchOptions::Action::Version:
      std::printf("zevrindb %s\n", std::string(desktop::kAppVersion).c_str());
      finish(0);
    case desktop::LaunchOptions::Action::Refuse:
      std::fprintf(stderr, "zevrindb: unknown argument '%s'\n\n%s", launch.refused.c_str(),
                   desktop::usage_text().c_str());
      finish(kUsageError);
    case desktop::LaunchOptions::Action::Run:
      break;
  }
  auto logs = desktop::init_logging();
  if (!logs) {
    std::fprintf(stderr, "%s\n", logs.error().c_str());
    return kStartupFailure;
  }
  desktop::resolve_data_dir();
  logging::info(desktop::kLogTarget, "Log files directory", {logging::field("path", logs->log_dir.string())});
  desktop::oracle_discovery::discover_and_preload(launch.args);
  if (launch.server_mode) {
    desktop::Shell shell(std::move(launch), true, logs->log_dir, logs->controller);
    finish(desktop::run_server_mode(shell));
  }

  const bool window = !launch.headless && desktop::window_display_opens();
  // Headless start-up lets its log lines out once the address is printed.
  if (window) desktop::release_console_log();
  if (!window && !launch.headless) {
    logging::info(desktop::kLogTarget, "No display; running headless");
  }
  desktop::Shell shell(std::move(launch), !window, logs->log_dir, logs->controller);
  finish(window ? desktop::run_window_app(shell) : desktop::run_headless(shell));
}
