#include <string>

#include "app_windows.hpp"
#include "bridge_args.hpp"
#include "bridge_command.hpp"
#include "popout_windows.hpp"

namespace zevrindb_desktop {

namespace {

// The calling page's window; answers the page itself when it is gone.
GtkWindow* calling_window(BridgeCall& call) {
  auto* entry = window_of(call.view);
  if (entry == nullptr) call.respond(std::unexpected(std::string("no window")));
  return entry != nullptr ? entry->window : nullptr;
}

template <void (*Act)(GtkWindow*)>
void on_window(BridgeCall call) {
  if (GtkWindow* window = calling_window(call)) {
    Act(window);
    call.respond(nullptr);
  }
}

void show(GtkWindow* window) { gtk_widget_show(GTK_WIDGET(window)); }
void unminimize(GtkWindow* window) { gtk_window_deiconify(window); }
void focus(GtkWindow* window) { gtk_window_present(window); }

void is_focused(BridgeCall call) {
  if (GtkWindow* window = calling_window(call)) call.respond(static_cast<bool>(gtk_window_is_active(window)));
}

// Destroys the window without asking its page again (the page asked already).
// The answer goes out first; the window goes once the handler has returned.
void close(BridgeCall call) {
  if (GtkWindow* window = calling_window(call)) {
    call.respond(nullptr);
    g_idle_add(
        [](gpointer data) -> gboolean {
          if (window_of(static_cast<GtkWindow*>(data)) != nullptr) gtk_widget_destroy(GTK_WIDGET(data));
          return G_SOURCE_REMOVE;
        },
        window);
  }
}

void open_popout(BridgeCall call) {
  const auto* id = string_arg(call, "id");
  const auto* path = string_arg(call, "path");
  const auto* title = string_arg(call, "title");
  if (id == nullptr) return call.respond(std::unexpected(invalid_arg(call.command, "id")));
  if (path == nullptr) return call.respond(std::unexpected(invalid_arg(call.command, "path")));
  GtkWindow* caller = calling_window(call);
  if (caller == nullptr) return;
  auto opened = open_popout_window(gtk_window_get_application(caller), *call.shell, *id, *path,
                                   title != nullptr ? *title : std::string("ZevrinDB"));
  if (!opened) return call.respond(std::unexpected(opened.error()));
  call.respond(*opened == PopoutOpened::Created ? "created" : "focused");
}

constexpr BridgeCommand kCommands[] = {
    {"show_window", on_window<show>},
    {"unminimize_window", on_window<unminimize>},
    {"focus_window", on_window<focus>},
    {"is_window_focused", is_focused},
    {"close_window", close},
    {"open_popout_window", open_popout},
};

}  // namespace

std::span<const BridgeCommand> window_commands() { return kCommands; }

}  // namespace zevrindb_desktop
