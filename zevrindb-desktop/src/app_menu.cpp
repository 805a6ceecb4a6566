/*
 * Builds the application's menu bar and carries out its items. Menu entries name "app." actions,
 * and three handlers serve groups of them by looking at the action's name. Custom actions are
 * mapped to a menu id and go through handle_menu_event, which sends an event to a window or opens
 * the log directory; editing and window actions work directly on the active window; quit asks for
 * an orderly exit. build_app_menu stores the application and log directory that the handlers read
 * later, so it has to run before them.
 */
#include "app_menu.hpp"

#include <webkit2/webkit2.h>

#include <string>

#include "build_info.hpp"
#include "main_window.hpp"
#include "orderly_exit.hpp"
#include "zevrindb/core/logging.hpp"

namespace zevrindb_desktop {

namespace logging = zevrindb::core::logging;

namespace {

std::filesystem::path g_log_dir;
GtkApplication* g_app = nullptr;

// Edit and Window items act on the window the user works in, a pop-out too.
AppWindow* active_window() {
  // Null before build_app_menu has run or while no window is active; then, as for a GTK window
  // that has no AppWindow entry, the main window is used. That can be missing too, so callers
  // check for null.
  GtkWindow* active = g_app != nullptr ? gtk_application_get_active_window(g_app) : nullptr;
  AppWindow* entry = active != nullptr ? window_of(active) : nullptr;
  return entry != nullptr ? entry : find_app_window(kMainWindowLabel);
}

struct PageEvent {
  std::string_view id;
  std::string_view event;
};

// An id listed here only forwards an event; "show_logs" is left out because handle_menu_event does
// that work itself.
constexpr PageEvent kPageEvents[] = {
    {"about", "zevrindb-open-about"}, {"settings", "zevrindb-open-settings"}, {"reset", "zevrindb-open-reset"},
    {"zoom_in", "zevrindb-zoom-in"},  {"zoom_out", "zevrindb-zoom-out"},
};

// Action name -> menu id. The Help menu's About is its own action with the same id.
struct CustomAction {
  const char* action;
  std::string_view id;
};
// Each action name here gets registered by build_app_menu, and on_custom searches the same table.
// Choosing Help > About activates "help_about", which becomes id "about" and then the event
// "zevrindb-open-about".
constexpr CustomAction kCustomActions[] = {
    {"about", "about"},     {"help_about", "about"},  {"settings", "settings"},   {"reset", "reset"},
    {"zoom_in", "zoom_in"}, {"zoom_out", "zoom_out"}, {"show_logs", "show_logs"},
};

void on_custom(GSimpleAction* action, GVariant*, gpointer) {
  const std::string_view name = g_action_get_name(G_ACTION(action));
  for (const auto& custom : kCustomActions) {
    if (name == custom.action) handle_menu_event(custom.id);
  }
}

void on_quit(GSimpleAction*, GVariant*, gpointer) { request_orderly_exit(); }

void on_editing(GSimpleAction* action, GVariant*, gpointer) {
  static constexpr std::pair<std::string_view, const char*> kCommands[] = {
      {"undo", WEBKIT_EDITING_COMMAND_UNDO},   {"redo", WEBKIT_EDITING_COMMAND_REDO},
      {"cut", WEBKIT_EDITING_COMMAND_CUT},     {"copy", WEBKIT_EDITING_COMMAND_COPY},
      {"paste", WEBKIT_EDITING_COMMAND_PASTE}, {"select_all", WEBKIT_EDITING_COMMAND_SELECT_ALL},
  };
  auto* entry = active_window();
  if (entry == nullptr) return;
  auto* view = entry->view;
  const std::string_view name = g_action_get_name(G_ACTION(action));
  // The names must match those registered in build_app_menu; a name without a pair here does
  // nothing.
  for (const auto& [action_name, command] : kCommands) {
    if (name == action_name) webkit_web_view_execute_editing_command(view, command);
  }
}

void on_window(GSimpleAction* action, GVariant*, gpointer) {
  auto* entry = active_window();
  if (entry == nullptr) return;
  GtkWindow* window = entry->window;
  const std::string_view name = g_action_get_name(G_ACTION(action));
  if (name == "minimize") gtk_window_iconify(window);
  // Asks the window to close as its title-bar button would, so its delete-event handlers still run
  // and may refuse.
  if (name == "close_window") gtk_window_close(window);
  if (name == "fullscreen") {
    // The state is read from the GDK window on each activation, so the toggle stays right when the
    // window manager changed it in between.
    const bool full = (gdk_window_get_state(gtk_widget_get_window(GTK_WIDGET(window))) & GDK_WINDOW_STATE_FULLSCREEN);
    full ? gtk_window_unfullscreen(window) : gtk_window_fullscreen(window);
  }
}

// The caller owns the returned menu and hands it to append_sections or add_submenu, which release
// it.
GMenu* section(std::initializer_list<std::pair<const char*, const char*>> items) {
  GMenu* menu = g_menu_new();
  for (const auto& [label, action] : items) g_menu_append(menu, label, action);
  return menu;
}

void append_sections(GMenu* menu, std::initializer_list<GMenu*> sections) {
  for (GMenu* s : sections) {
    g_menu_append_section(menu, nullptr, G_MENU_MODEL(s));
    // The parent menu holds its own reference by now, so the one from g_menu_new is dropped; the
    // caller must not use the section afterwards.
    g_object_unref(s);
  }
}

void add_submenu(GMenu* bar, const char* label, GMenu* menu) {
  g_menu_append_submenu(bar, label, G_MENU_MODEL(menu));
  // Takes over the caller's reference in the same way: add items to `menu` before this call, not
  // after.
  g_object_unref(menu);
}

}  // namespace

void handle_menu_event(std::string_view id) {
  for (const auto& page_event : kPageEvents) {
    if (page_event.id == id) {
      // Page events end here. An id that is neither in the table nor "show_logs" is ignored.
      dispatch_window_event(page_event.event);
      return;
    }
  }
  if (id == "show_logs") {
    std::string error;
    // A failure to open the directory is only logged; the user sees no message.
    if (!open_with_system(g_log_dir.string(), error)) {
      logging::warn(kLogTarget, "Failed to open log directory: " + error);
    }
  }
}

void build_app_menu(GtkApplication* app, const std::filesystem::path& log_dir) {
  g_log_dir = log_dir;
  // A plain pointer without a reference of its own: the application must outlive any use of the
  // menu handlers.
  g_app = app;
  for (const auto& custom : kCustomActions) {
    GSimpleAction* action = g_simple_action_new(custom.action, nullptr);
    g_signal_connect(action, "activate", G_CALLBACK(on_custom), nullptr);
    g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action));
    // The action map keeps its own reference, so the action lives on with the application.
    g_object_unref(action);
  }
  const GActionEntry entries[] = {
      {"quit", on_quit, nullptr, nullptr, nullptr, {}},
      {"undo", on_editing, nullptr, nullptr, nullptr, {}},
      {"redo", on_editing, nullptr, nullptr, nullptr, {}},
      {"cut", on_editing, nullptr, nullptr, nullptr, {}},
      {"copy", on_editing, nullptr, nullptr, nullptr, {}},
      {"paste", on_editing, nullptr, nullptr, nullptr, {}},
      {"select_all", on_editing, nullptr, nullptr, nullptr, {}},
      {"minimize", on_window, nullptr, nullptr, nullptr, {}},
      {"close_window", on_window, nullptr, nullptr, nullptr, {}},
      {"fullscreen", on_window, nullptr, nullptr, nullptr, {}},
  };
  // These entries have no parameter type and no state; "fullscreen" is therefore a plain action,
  // and on_window works out the current state itself.
  g_action_map_add_action_entries(G_ACTION_MAP(app), entries, G_N_ELEMENTS(entries), nullptr);

  struct Accel {
    const char* action;
    // One shortcut and the null that ends the list GTK reads.
    const char* keys[2];
  };
  const Accel accels[] = {
      {"app.settings", {"<Control>comma", nullptr}}, {"app.zoom_in", {"<Control>equal", nullptr}},
      {"app.zoom_out", {"<Control>minus", nullptr}}, {"app.quit", {"<Control>q", nullptr}},
      {"app.fullscreen", {"F11", nullptr}},
  };
  for (const auto& accel : accels) gtk_application_set_accels_for_action(app, accel.action, accel.keys);

  GMenu* bar = g_menu_new();
  GMenu* app_menu = g_menu_new();
  append_sections(app_menu, {section({{"About ZevrinDB", "app.about"}}), section({{"Settings...", "app.settings"}}),
                             section({{"Quit ZevrinDB", "app.quit"}})});
  add_submenu(bar, "ZevrinDB", app_menu);
  GMenu* edit = g_menu_new();
  append_sections(
      edit,
      {section({{"Undo", "app.undo"}, {"Redo", "app.redo"}}),
       section({{"Cut", "app.cut"}, {"Copy", "app.copy"}, {"Paste", "app.paste"}, {"Select All", "app.select_all"}})});
  add_submenu(bar, "Edit", edit);
  GMenu* view = g_menu_new();
  append_sections(view, {section({{"Zoom In", "app.zoom_in"}, {"Zoom Out", "app.zoom_out"}}),
                         section({{"Full Screen", "app.fullscreen"}})});
  add_submenu(bar, "View", view);
  // The items sit directly in the submenu here, since one group needs no separators; add_submenu
  // releases the menu that section returns.
  add_submenu(bar, "Window", section({{"Minimize", "app.minimize"}, {"Close Window", "app.close_window"}}));
  GMenu* help = g_menu_new();
  append_sections(help,
                  {section({{"Show Log Files...", "app.show_logs"}}), section({{"Reset ZevrinDB...", "app.reset"}}),
                   section({{"About ZevrinDB", "app.help_about"}})});
  add_submenu(bar, "Help", help);
  // The application takes its own reference to the model, so the local one can go.
  gtk_application_set_menubar(app, G_MENU_MODEL(bar));
  g_object_unref(bar);
}

}  // namespace zevrindb_desktop
