// zevrindb: the desktop program. Logging, data directory and Oracle client
// come first; then a window on the local API server, or with --headless (or
// without a display) the same server and its address on standard output.
#include <cstdio>
#include <cstdlib>

#include "build_info.hpp"
#include "gtk_app.hpp"
#include "headless_app.hpp"
#include "launch_options.hpp"
#include "logging_setup.hpp"
#include "oracle_discovery.hpp"
#include "paths.hpp"
#include "shell.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/core/logging_sinks.hpp"

namespace {

constexpr int kStartupFailure = 101;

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

  auto launch = desktop::read_launch_options(argc, argv);
  auto logs = desktop::init_logging();
  if (!logs) {
    std::fprintf(stderr, "%s\n", logs.error().c_str());
    return kStartupFailure;
  }
  desktop::resolve_data_dir();
  logging::info(desktop::kLogTarget, "Log files directory", {logging::field("path", logs->log_dir.string())});
  desktop::oracle_discovery::discover_and_preload(launch.args);

  const bool window = !launch.headless && desktop::gtk_display_opens();
  if (!window && !launch.headless) {
    logging::info(desktop::kLogTarget, "No display; running headless");
  }
  desktop::Shell shell(std::move(launch), !window, logs->log_dir, logs->controller);
  finish(window ? desktop::run_gtk_app(shell) : desktop::run_headless(shell));
}
