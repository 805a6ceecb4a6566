#pragma once

// The window toolkit and the web view live in a shared object of their own
// (libzevrindb-window.so, beside the program), loaded only when a window is
// about to open, so that headless and server runs never map them.

#include <memory>

namespace zevrindb::desktop {
class OwnerPrompt;
}

namespace zevrindb_desktop {

struct Shell;

inline constexpr const char* kWindowModuleName = "libzevrindb-window.so";

// Whether a window can open: a display is named, the window object loads and
// GTK opens the display (GTK is then initialised). A missing or broken
// object is logged and answers false, so the program runs headless.
bool window_display_opens();

// The window program; only after window_display_opens answered true.
int run_window_app(Shell& shell);

// The owner's confirmation dialog from the window object, loaded on the
// first question; null when it cannot load.
std::shared_ptr<zevrindb::desktop::OwnerPrompt> load_dialog_owner_prompt();

}  // namespace zevrindb_desktop
