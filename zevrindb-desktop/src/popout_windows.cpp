#include "popout_windows.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>

#include "app_windows.hpp"
#include "shell.hpp"

namespace zevrindb_desktop {

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 860;
constexpr std::size_t kMaxIdLength = 128;

// A page that has not even taken the close event after this long is stuck
// (busy script, blocking dialog): the next close request goes through.
constexpr gint64 kStuckAfterUs = 2 * G_USEC_PER_SEC;

// A close request whose page has not answered yet. Numbered, so that a late
// answer meant for a window gone since cannot decide for a new one.
struct CloseAsk {
  std::string label;
  GtkWidget* widget;
  std::uint64_t number;
};

struct Asking {
  std::uint64_t number;
  gint64 since;
};
std::map<GtkWidget*, Asking> g_asking;
std::uint64_t g_asks = 0;

void close_if_still_there(const CloseAsk& ask) {
  auto* entry = find_app_window(ask.label);
  if (entry != nullptr && GTK_WIDGET(entry->window) == ask.widget) gtk_widget_destroy(ask.widget);
}

void on_close_answer(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<CloseAsk> ask(static_cast<CloseAsk*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  const bool page_keeps_it = value != nullptr && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
  if (value != nullptr) g_object_unref(value);
  g_clear_error(&error);
  const auto asking = g_asking.find(ask->widget);
  if (asking == g_asking.end() || asking->second.number != ask->number) return;  // the window went meanwhile
  g_asking.erase(asking);
  if (!page_keeps_it) close_if_still_there(*ask);
}

gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer) {
  AppWindow* entry = window_of(GTK_WINDOW(widget));
  // A page still loading has no say yet, and a script sent to it now may only
  // run once it has loaded, if ever.
  if (entry == nullptr || webkit_web_view_is_loading(entry->view) ||
      !webkit_web_view_get_is_web_process_responsive(entry->view)) {
    return FALSE;
  }
  const gint64 now = g_get_monotonic_time();
  if (auto asked = g_asking.find(widget); asked != g_asking.end()) {
    return now - asked->second.since < kStuckAfterUs ? TRUE : FALSE;
  }
  const std::uint64_t number = ++g_asks;
  g_asking.emplace(widget, Asking{number, now});
  const std::string script = "(() => { const e = new CustomEvent('" + std::string(kCloseRequestedEvent) +
                             "', {cancelable: true}); window.dispatchEvent(e); return e.defaultPrevented; })()";
  webkit_web_view_evaluate_javascript(entry->view, script.c_str(), -1, nullptr, nullptr, nullptr, on_close_answer,
                                      new CloseAsk{entry->label, widget, number});
  return TRUE;
}

void on_destroy(GtkWidget* widget, gpointer) { g_asking.erase(widget); }

bool id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

std::expected<std::string, std::string> popout_label(std::string_view id) {
  if (id.empty() || id.size() > kMaxIdLength || !std::ranges::all_of(id, id_char)) {
    return std::unexpected(std::string("invalid pop-out window id"));
  }
  return std::string(kPopoutPrefix) + std::string(id);
}

bool is_own_page_path(std::string_view path) {
  if (!path.starts_with('/') || path.starts_with("//")) return false;
  return std::ranges::none_of(path, [](unsigned char c) { return c <= 0x20 || c == 0x7f || c == '\\'; });
}

std::expected<PopoutOpened, std::string> open_popout_window(GtkApplication* app, Shell& shell, std::string_view id,
                                                            std::string_view path, std::string_view title) {
  auto label = popout_label(id);
  if (!label) return std::unexpected(label.error());
  if (auto* existing = find_app_window(*label)) {
    present_window(existing->window);
    return PopoutOpened::Focused;
  }
  if (!is_own_page_path(path)) return std::unexpected(std::string("invalid pop-out window path"));
  auto& created =
      create_app_window(app, shell, {*label, std::string(title), shell.origin() + std::string(path), kWidth, kHeight});
  g_signal_connect(created.window, "delete-event", G_CALLBACK(on_delete), nullptr);
  g_signal_connect(created.window, "destroy", G_CALLBACK(on_destroy), nullptr);
  present_window(created.window);
  return PopoutOpened::Created;
}

}  // namespace zevrindb_desktop
