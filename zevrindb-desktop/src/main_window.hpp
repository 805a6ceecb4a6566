#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string_view>

#include "app_windows.hpp"

namespace zevrindb_desktop {

struct Shell;

inline constexpr std::string_view kMainWindowLabel = "main";

// The window "main" (1440x900, at least 900x600) on the served front-end,
// created hidden and shown by the 2-second fallback.
void create_main_window(GtkApplication* app, Shell& shell);

// Raises a window event ("zevrindb-open-about") in the page of the main window.
void dispatch_window_event(std::string_view event_name);

// The main window and its view, or null before it exists or after it closed.
WebKitWebView* main_web_view();
GtkWindow* main_window();

}  // namespace zevrindb_desktop
