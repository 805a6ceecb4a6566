#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace zevrindb_desktop {

struct Shell;

// One window of the program: a WebKit view of a page on the program's own
// origin, known by its label ("main", "zevrindb-popout-<id>").
struct AppWindow {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};

struct WindowSpec {
  std::string label;
  std::string title;
  std::string uri;  // on the program's origin
  int width = 0;
  int height = 0;
  int min_width = 0;  // 0: no minimum
  int min_height = 0;
};

// Builds the window, hidden, with its page loading. Every window shares one
// web context (cookies and storage), carries the page bridge, paints #121212
// behind the page and keeps its pages on the program's origin: links
// elsewhere open in the system browser. The window leaves the registry when
// it is destroyed.
AppWindow& create_app_window(GtkApplication* app, Shell& shell, const WindowSpec& spec);

// The window by label, or null.
AppWindow* find_app_window(std::string_view label);
// The entry of `view` or `window`, or null once it is gone.
AppWindow* window_of(WebKitWebView* view);
AppWindow* window_of(GtkWindow* window);

// Un-minimise, show, focus.
void present_window(GtkWindow* window);

// Raises a window event ("zevrindb-open-about") in the page of `view`.
void dispatch_page_event(WebKitWebView* view, std::string_view event_name);

// Hands `target` to the system's default handler (xdg-open); false when that
// cannot be started, with the reason in `error`.
bool open_with_system(const std::string& target, std::string& error);

// Whether `uri` is on `origin` ("http://127.0.0.1:5173") exactly.
bool same_origin(std::string_view uri, std::string_view origin);

}  // namespace zevrindb_desktop
