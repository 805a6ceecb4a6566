#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace zevrindb_desktop {

struct Shell;

// The window "main": a WebKit view of the served front-end on #121212,
// created hidden and shown by the 2-second fallback. Its pages may only stay
// on `origin`; links elsewhere open in the system browser.
struct MainWindow {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};

MainWindow create_main_window(GtkApplication* app, Shell& shell);

// Un-minimise, show, focus.
void present_window(GtkWindow* window);

// Raises a window event ("zevrindb-open-about") in the page of the main window.
void dispatch_window_event(std::string_view event_name);

// The main window's view, or null before it exists or after it closed.
WebKitWebView* main_web_view();
GtkWindow* main_window();

// Hands `target` to the system's default handler (xdg-open); false when that
// cannot be started, with the reason in `error`.
bool open_with_system(const std::string& target, std::string& error);

// Whether `uri` is on `origin` ("http://127.0.0.1:5173") exactly.
bool same_origin(std::string_view uri, std::string_view origin);

}  // namespace zevrindb_desktop
