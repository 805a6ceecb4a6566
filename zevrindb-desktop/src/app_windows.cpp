#include "app_windows.hpp"

#include <algorithm>
#include <csignal>
#include <memory>
#include <vector>

#include "build_info.hpp"
#include "page_bridge.hpp"
#include "paths.hpp"
#include "shell.hpp"
#include "zevrindb/core/child_env.hpp"
#include "zevrindb/core/logging.hpp"

namespace zevrindb_desktop {

namespace logging = zevrindb::core::logging;

namespace {

std::vector<std::unique_ptr<AppWindow>> g_windows;
std::string g_origin;
WebKitWebContext* g_context = nullptr;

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

void on_destroy(GtkWidget* widget, gpointer) {
  std::erase_if(g_windows, [widget](const auto& w) { return GTK_WIDGET(w->window) == widget; });
}

// One context for all windows, so a pop-out shares the main window's session.
WebKitWebContext* web_context() {
  if (g_context != nullptr) return g_context;
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", web_view_data_dir().c_str(), "base-cache-directory",
                                      web_view_cache_dir().c_str(), nullptr);
  g_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
#ifdef ZEVRINDB_TEST_CONTROLS
  // Test runs as root in a container cannot build the sandbox's namespaces.
  const bool sandbox = !env_value("ZEVRINDB_TEST_NO_WEB_SANDBOX");
#else
  const bool sandbox = true;
#endif
  webkit_web_context_set_sandbox_enabled(g_context, sandbox);
  return g_context;  // lives for the process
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
  // The program ignores SIGPIPE; the opener and what it starts expect the default.
  const GSpawnChildSetupFunc default_sigpipe = [](gpointer) { std::signal(SIGPIPE, SIG_DFL); };
  zevrindb::core::ChildEnvironment environment;
  if (!g_spawn_async(nullptr, argv, environment.envp(), G_SPAWN_SEARCH_PATH, default_sigpipe, nullptr, nullptr,
                     &failure)) {
    error = failure->message;
    g_error_free(failure);
    return false;
  }
  return true;
}

AppWindow& create_app_window(GtkApplication* app, Shell& shell, const WindowSpec& spec) {
  g_origin = shell.origin();
  GtkWidget* window = gtk_application_window_new(app);
  gtk_widget_set_name(window, "zevrindb-window");
  gtk_window_set_role(GTK_WINDOW(window), spec.label.c_str());
  gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
  if (spec.min_width > 0 || spec.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = spec.min_width;
    hints.min_height = spec.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }

  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window#zevrindb-window { background-color: #121212; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  install_page_bridge(content, shell);
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(), "user-content-manager", content, nullptr));
  connect_page_bridge(content, view);
  g_object_unref(content);
  const GdkRGBA background{18.0 / 255.0, 18.0 / 255.0, 18.0 / 255.0, 1.0};
  webkit_web_view_set_background_color(view, &background);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), nullptr);

  auto& entry = *g_windows.emplace_back(std::make_unique<AppWindow>(AppWindow{spec.label, GTK_WINDOW(window), view}));
  webkit_web_view_load_uri(view, spec.uri.c_str());
  return entry;
}

AppWindow* find_app_window(std::string_view label) {
  const auto it = std::ranges::find_if(g_windows, [label](const auto& w) { return w->label == label; });
  return it != g_windows.end() ? it->get() : nullptr;
}

AppWindow* window_of(WebKitWebView* view) {
  const auto it = std::ranges::find_if(g_windows, [view](const auto& w) { return w->view == view; });
  return it != g_windows.end() ? it->get() : nullptr;
}

AppWindow* window_of(GtkWindow* window) {
  const auto it = std::ranges::find_if(g_windows, [window](const auto& w) { return w->window == window; });
  return it != g_windows.end() ? it->get() : nullptr;
}

void present_window(GtkWindow* window) {
  gtk_window_deiconify(window);
  gtk_widget_show(GTK_WIDGET(window));
  gtk_window_present(window);
}

void dispatch_page_event(WebKitWebView* view, std::string_view event_name) {
  if (view == nullptr) return;
  const std::string script = "window.dispatchEvent(new CustomEvent('" + std::string(event_name) + "'))";
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace zevrindb_desktop
