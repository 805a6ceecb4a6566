#pragma once

namespace zevrindb_desktop {

struct Shell;

// Everything but window and menu: serves the front-end, prints its address
// with the launch key before any log line and keeps it in launch-url, runs
// until SIGINT, SIGTERM or the quit hook. Returns the exit status.
int run_headless(Shell& shell);

}  // namespace zevrindb_desktop
