// The window object's one exported entry: GTK, the web view and the owner's
// dialog, for the program to call once it has loaded this object.

#include "window_entry.hpp"

#include "gtk_app.hpp"
#include "zevrindb/desktop/gtk_owner_prompt.hpp"

namespace {

const zevrindb_desktop::WindowEntryPoints kEntryPoints{
    .display_opens = zevrindb_desktop::gtk_display_opens,
    .run = zevrindb_desktop::run_gtk_app,
    .owner_prompt = zevrindb::desktop::make_gtk_owner_prompt,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const zevrindb_desktop::WindowEntryPoints*
zevrindb_window_entry_points() {
  return &kEntryPoints;
}
