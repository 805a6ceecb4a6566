#include "main_window.hpp"

#include "build_info.hpp"
#include "page_bridge.hpp"
#include "paths.hpp"
#include "shell.hpp"
#include "zevrindb/core/logging.hpp"

namespace zevrindb_desktop {

namespace logging = zevrindb::core::logging;

namespace {

constexpr int kWidth = 1440;
constexpr int kHeight = 900;
constexpr int kMinWidth = 900;
constexpr int kMinHeight = 600;
constexpr guint kShowFallbackMs = 2000;

GtkWindow* g_main_window = nullptr;
WebKitWebView* g_main_view = nullptr;
std::string g_origin;

bool is_web_uri(std::string_view uri) { return uri.starts_with("http://") || uri.starts_with("https://"); }

void open_elsewhere(const char* uri) {
  if (uri == nullptr || !is_web_uri(uri)) return;  // only web addresses leave the window
  std::string error;
  if (!open_with_system(uri, error)) {
    logging::warn(kLogTarget, "Failed to open link in the system browser", {logging::field("error", error)});
  }
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const bool foreign = uri == nullptr || !same_origin(uri, g_origin);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
      (foreign && webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED)) {
    webkit_policy_decision_ignore(decision);
    if (foreign) open_elsewhere(uri);
    return TRUE;
  }
  return FALSE;  // frames may load other pages; the main frame is held below
}

// The main frame never leaves the program's origin, whatever moved it.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_REDIRECTED && event != WEBKIT_LOAD_COMMITTED) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (uri == nullptr || same_origin(uri, g_origin)) return;
  logging::warn(kLogTarget, "Kept the window on its own origin", {logging::quoted_field("uri", uri)});
  webkit_web_view_stop_loading(view);
  open_elsewhere(uri);
  webkit_web_view_load_uri(view, (g_origin + "/").c_str());
}

void on_destroy(GtkWidget*, gpointer) {
  g_main_window = nullptr;
  g_main_view = nullptr;
}

gboolean show_fallback(gpointer) {
  if (g_main_window != nullptr && !gtk_widget_get_visible(GTK_WIDGET(g_main_window))) present_window(g_main_window);
  return G_SOURCE_REMOVE;
}

WebKitWebContext* make_web_context() {
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", web_view_data_dir().c_str(), "base-cache-directory", web_view_cache_dir().c_str(),
      nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
#ifdef ZEVRINDB_TEST_CONTROLS
  // Test runs as root in a container cannot build the sandbox's namespaces.
  const bool sandbox = !env_value("ZEVRINDB_TEST_NO_WEB_SANDBOX");
#else
  const bool sandbox = true;
#endif
  webkit_web_context_set_sandbox_enabled(context, sandbox);
  return context;
}

}  // namespace

bool same_origin(std::string_view uri, std::string_view origin) {
  if (origin.empty() || !uri.starts_with(origin)) return false;
  const auto rest = uri.substr(origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool open_with_system(const std::string& target, std::string& error) {
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(target.c_str()), nullptr};
  GError* failure = nullptr;
  if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &failure)) {
    error = failure->message;
    g_error_free(failure);
    return false;
  }
  return true;
}

MainWindow create_main_window(GtkApplication* app, Shell& shell) {
  g_origin = shell.origin();
  GtkWidget* window = gtk_application_window_new(app);
  gtk_widget_set_name(window, "main");
  gtk_window_set_role(GTK_WINDOW(window), "main");
  gtk_window_set_title(GTK_WINDOW(window), "ZevrinDB");
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  GdkGeometry hints{};
  hints.min_width = kMinWidth;
  hints.min_height = kMinHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);

  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window#main { background-color: #121212; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  WebKitWebContext* context = make_web_context();
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  install_page_bridge(content, shell);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, nullptr));
  connect_page_bridge(content, view);
  g_object_unref(content);
  g_object_unref(context);
  const GdkRGBA background{18.0 / 255.0, 18.0 / 255.0, 18.0 / 255.0, 1.0};
  webkit_web_view_set_background_color(view, &background);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), nullptr);

  g_main_window = GTK_WINDOW(window);
  g_main_view = view;
  webkit_web_view_load_uri(view, g_origin.c_str());
  // Not g_timeout_add_seconds: its coarse grouping may fire up to a second late.
  g_timeout_add(kShowFallbackMs, show_fallback, nullptr);
  return {GTK_WINDOW(window), view};
}

void present_window(GtkWindow* window) {
  gtk_window_deiconify(window);
  gtk_widget_show(GTK_WIDGET(window));
  gtk_window_present(window);
}

void dispatch_window_event(std::string_view event_name) {
  if (g_main_view == nullptr) return;
  const std::string script = "window.dispatchEvent(new CustomEvent('" + std::string(event_name) + "'))";
  webkit_web_view_evaluate_javascript(g_main_view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

WebKitWebView* main_web_view() { return g_main_view; }
GtkWindow* main_window() { return g_main_window; }

}  // namespace zevrindb_desktop
