#include "test_control.hpp"

#ifdef ZEVRINDB_TEST_CONTROLS

#include <gio/gunixinputstream.h>

#include <cstdio>
#include <string>

#include "main_window.hpp"
#include "paths.hpp"

namespace zevrindb_desktop {
namespace {

void print_line(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void on_result(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    print_line(std::string("control-error: ") + error->message);
    g_error_free(error);
    return;
  }
  gchar* json = jsc_value_is_undefined(value) ? g_strdup("null") : jsc_value_to_json(value, 0);
  print_line(std::string("control: ") + (json != nullptr ? json : "null"));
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
  if (text.starts_with("eval ")) {
    if (auto* view = main_web_view()) {
      const std::string body = text.substr(5);
      webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                     on_result, nullptr);
    } else {
      print_line("control-error: no main window");
    }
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
