#pragma once

namespace zevrindb_desktop {

struct Shell;

// Whether a window toolkit display can be opened (initialises GTK when it can).
bool gtk_display_opens();

// The window program: one GtkApplication per data directory (a second launch
// on the same session bus focuses the running window), the set-up on first
// activation, the exit when the application ends. Returns the exit status.
int run_gtk_app(Shell& shell);

}  // namespace zevrindb_desktop
