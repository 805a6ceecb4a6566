#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <string_view>

namespace zevrindb_desktop {

// The menu bar: ZevrinDB, Edit, View, Window, Help. Custom items are
// application actions (so they can also be activated over D-Bus); both About
// items raise the same page event.
void build_app_menu(GtkApplication* app, const std::filesystem::path& log_dir);

// What a custom item does, by its menu id ("about", "settings", "show_logs", ...).
void handle_menu_event(std::string_view id);

}  // namespace zevrindb_desktop
