#include "main_window.hpp"

#include <string>

#include "shell.hpp"

namespace zevrindb_desktop {

namespace {

constexpr int kWidth = 1440;
constexpr int kHeight = 900;
constexpr int kMinWidth = 900;
constexpr int kMinHeight = 600;
constexpr guint kShowFallbackMs = 2000;

gboolean show_fallback(gpointer) {
  GtkWindow* window = main_window();
  if (window != nullptr && !gtk_widget_get_visible(GTK_WIDGET(window))) present_window(window);
  return G_SOURCE_REMOVE;
}

}  // namespace

void create_main_window(GtkApplication* app, Shell& shell) {
  create_app_window(
      app, shell, {std::string(kMainWindowLabel), "ZevrinDB", shell.origin(), kWidth, kHeight, kMinWidth, kMinHeight});
  // Not g_timeout_add_seconds: its coarse grouping may fire up to a second late.
  g_timeout_add(kShowFallbackMs, show_fallback, nullptr);
}

void dispatch_window_event(std::string_view event_name) { dispatch_page_event(main_web_view(), event_name); }

WebKitWebView* main_web_view() {
  auto* main = find_app_window(kMainWindowLabel);
  return main != nullptr ? main->view : nullptr;
}

GtkWindow* main_window() {
  auto* main = find_app_window(kMainWindowLabel);
  return main != nullptr ? main->window : nullptr;
}

}  // namespace zevrindb_desktop
