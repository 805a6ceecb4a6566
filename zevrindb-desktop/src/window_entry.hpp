#pragma once

// What the window object (libzevrindb-window.so) hands the program: one C
// symbol giving a table of its entry points, looked up with dlsym.

#include <memory>

namespace zevrindb::desktop {
class OwnerPrompt;
}

namespace zevrindb_desktop {

struct Shell;

struct WindowEntryPoints {
  bool (*display_opens)();
  int (*run)(Shell& shell);
  std::shared_ptr<zevrindb::desktop::OwnerPrompt> (*owner_prompt)();
};

inline constexpr const char* kWindowEntrySymbol = "zevrindb_window_entry_points";
using WindowEntryPointsFn = const WindowEntryPoints* (*)();

}  // namespace zevrindb_desktop
