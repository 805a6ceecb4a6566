#include "test_control.hpp"

#ifdef ZEVRINDB_TEST_CONTROLS

#include <gio/gunixinputstream.h>

#include <cstdio>
#include <string>

#include "app_windows.hpp"
#include "paths.hpp"

namespace zevrindb_desktop {
namespace {

void print_line(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Each answer names its request by number (counted from 1 in input order),
// since scripts in several windows may finish in any order.
unsigned g_requests = 0;

void on_result(GObject* source, GAsyncResult* result, gpointer data) {
  const auto number = std::to_string(GPOINTER_TO_UINT(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    print_line("control-error " + number + ": " + error->message);
    g_error_free(error);
    return;
  }
  gchar* json = jsc_value_is_undefined(value) ? g_strdup("null") : jsc_value_to_json(value, 0);
  print_line("control " + number + ": " + (json != nullptr ? json : "null"));
  g_free(json);
  g_object_unref(value);
}

void read_next(GDataInputStream* input);

void on_line(GObject* source, GAsyncResult* result, gpointer) {
  auto* input = G_DATA_INPUT_STREAM(source);
  gsize length = 0;
  gchar* line = g_data_input_stream_read_line_finish_utf8(input, result, &length, nullptr);
  if (line == nullptr) return;  // end of input
  const std::string text(line, length);
  g_free(line);
  const unsigned number = ++g_requests;
  const auto fail = [number](const std::string& message) {
    print_line("control-error " + std::to_string(number) + ": " + message);
  };
  // "<verb> <rest>"; for eval-in and close the rest starts with a window label.
  const auto verb_end = text.find(' ');
  const std::string verb = text.substr(0, verb_end);
  std::string rest = verb_end == std::string::npos ? "" : text.substr(verb_end + 1);
  std::string label = "main";
  if (verb == "eval-in" || verb == "close") {
    const auto label_end = rest.find(' ');
    label = rest.substr(0, label_end);
    rest = label_end == std::string::npos ? "" : rest.substr(label_end + 1);
  }
  auto* window = find_app_window(label);
  if (verb != "eval" && verb != "eval-in" && verb != "close") {
    fail("unknown control line");
  } else if (window == nullptr) {
    fail("no window " + label);
  } else if (verb == "close") {
    // What the window manager's close button does.
    gtk_window_close(window->window);
    print_line("control " + std::to_string(number) + ": null");
  } else {
    webkit_web_view_call_async_javascript_function(window->view, rest.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                   on_result, GUINT_TO_POINTER(number));
  }
  read_next(input);
}

void read_next(GDataInputStream* input) {
  g_data_input_stream_read_line_async(input, G_PRIORITY_DEFAULT, nullptr, on_line, nullptr);
}

}  // namespace

void start_test_control() {
  if (env_value("ZEVRINDB_TEST_CONTROL") != "stdin") return;
  GInputStream* raw = g_unix_input_stream_new(0, FALSE);
  GDataInputStream* input = g_data_input_stream_new(raw);
  g_object_unref(raw);
  read_next(input);  // lives for the process
}

}  // namespace zevrindb_desktop

#else

namespace zevrindb_desktop {
void start_test_control() {}
}  // namespace zevrindb_desktop

#endif
