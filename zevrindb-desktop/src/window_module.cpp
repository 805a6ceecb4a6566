/*
 * Loads the window object and forwards calls through the table of function pointers it hands back.
 * The first caller that needs the table finds the path, opens the object and looks up its one
 * symbol. Later callers, on whatever thread, get the same stored pointer. A failed load is logged
 * once and stays null for the rest of the process, so nobody tries again.
 */
#include "window_module.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "build_info.hpp"
#include "window_entry.hpp"
#include "zevrindb/base/settings.hpp"
#include "zevrindb/core/logging.hpp"

namespace zevrindb_desktop {

namespace base = zevrindb::base;

namespace logging = zevrindb::core::logging;

namespace {

// Beside the running program, wherever it was installed or copied to.
std::filesystem::path module_path() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  // The bare name has no slash, so dlopen then looks through its usual library search path instead
  // of one folder.
  if (error) return kWindowModuleName;
  return self.parent_path() / kWindowModuleName;
}

struct Loaded {
  const WindowEntryPoints* entry = nullptr;
};

const WindowEntryPoints* entry_points() {
  static std::once_flag once;
  static Loaded loaded;
  std::call_once(once, [] {
    const std::string path = module_path().string();
    // RTLD_NOW: a symbol the object lacks fails here, not in the middle of a window.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = ::dlerror();
      logging::error(kLogTarget, "Window module failed to load",
                     {logging::field("path", path), logging::field("error", why != nullptr ? why : "unknown")});
      return;
    }
    auto* get = reinterpret_cast<WindowEntryPointsFn>(::dlsym(handle, kWindowEntrySymbol));
    if (get == nullptr) {
      logging::error(kLogTarget, "Window module has no entry point", {logging::field("path", path)});
      return;
    }
    // The handle is never closed, because the table and the functions it points to live inside the
    // object.
    loaded.entry = get();
  });
  return loaded.entry;
}

bool display_named() {
  for (const base::Setting setting : {base::Setting("DISPLAY"), base::Setting("WAYLAND_DISPLAY")}) {
    const char* value = base::raw(setting);
    // A variable set to an empty string counts as unset.
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

}  // namespace

bool window_display_opens() {
  // GTK opens no display without one of these; nothing is loaded then.
  if (!display_named()) return false;
  const WindowEntryPoints* entry = entry_points();
  return entry != nullptr && entry->display_opens();
}

// Relies on window_display_opens having found the table: a null pointer is not checked for here.
int run_window_app(Shell& shell) { return entry_points()->run(shell); }

std::shared_ptr<zevrindb::desktop::OwnerPrompt> load_dialog_owner_prompt() {
  const WindowEntryPoints* entry = entry_points();
  return entry != nullptr ? entry->owner_prompt() : nullptr;
}

}  // namespace zevrindb_desktop
