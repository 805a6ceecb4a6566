#include "page_bridge.hpp"

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "build_info.hpp"
#include "main_window.hpp"
#include "native_commands.hpp"
#include "shell.hpp"
#include "zevrindb/core/logging.hpp"

namespace zevrindb_desktop {

namespace logging = zevrindb::core::logging;

namespace {

constexpr const char* kWorld = "zevrindb-bridge";
constexpr const char* kHandler = "zevrindb";

// Runs only where `location.origin` is the program's own (passed in as ORIGIN).
constexpr const char* kBridgeScript = R"JS((() => {
  if (location.origin !== ORIGIN) return;
  const handler = window.webkit.messageHandlers.zevrindb;
  window.addEventListener('zevrindb:invoke', async (event) => {
    let request;
    try { request = JSON.parse(event.detail); } catch { return; }
    let reply;
    try {
      const text = await handler.postMessage(JSON.stringify({ command: request.command, args: request.args ?? {} }));
      reply = { id: request.id, ok: true, value: JSON.parse(text) };
    } catch (error) {
      reply = { id: request.id, ok: false, error: String((error && error.message) || error) };
    }
    window.dispatchEvent(new CustomEvent('zevrindb:reply', { detail: JSON.stringify(reply) }));
  });
  const mark = () => { document.documentElement.dataset.zevrindbBridge = 'window'; };
  if (document.documentElement) mark(); else document.addEventListener('DOMContentLoaded', mark, { once: true });
})();)JS";

Shell* g_shell = nullptr;

// The answer as JSON text, or an error message.
std::expected<std::string, std::string> run_command(const nlohmann::json& message) {
  if (!message.is_object() || !message.contains("command") || !message["command"].is_string()) {
    return std::unexpected(std::string("malformed bridge message"));
  }
  const auto command = message["command"].get<std::string>();
  const auto& args = message.contains("args") ? message["args"] : nlohmann::json::object();
  if (command == "mint_ui_approval_token") {
    return nlohmann::json(mint_ui_approval_token(*g_shell->ui_approval)).dump();
  }
  if (command == "mcp_notify_pairing_request") {
    if (!args.is_object() || !args.contains("clientName") || !args["clientName"].is_string()) {
      return std::unexpected(std::string("invalid args `clientName` for command `mcp_notify_pairing_request`"));
    }
    mcp_notify_pairing_request(args["clientName"].get<std::string>());
    return std::string("null");
  }
  if (command == "show_window") {
    if (auto* window = main_window()) present_window(window);
    return std::string("null");
  }
  return std::unexpected("unknown command " + command);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer view_ptr) {
  auto* view = static_cast<WebKitWebView*>(view_ptr);
  const char* uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
  if (uri == nullptr || !same_origin(uri, g_shell->origin())) {
    logging::warn(kLogTarget, "Refused page bridge call from a foreign page",
                  {logging::quoted_field("uri", uri != nullptr ? uri : "")});
    webkit_script_message_reply_return_error_message(reply, "not allowed");
    return TRUE;
  }
  gchar* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  const auto message = nlohmann::json::parse(text != nullptr ? text : "", nullptr, false);
  g_free(text);
  auto answer = run_command(message);
  if (!answer) {
    webkit_script_message_reply_return_error_message(reply, answer.error().c_str());
    return TRUE;
  }
  JSCValue* result = jsc_value_new_string(jsc_value_get_context(value), answer->c_str());
  webkit_script_message_reply_return_value(reply, result);
  g_object_unref(result);
  return TRUE;
}

}  // namespace

void install_page_bridge(WebKitUserContentManager* content, Shell& shell) {
  g_shell = &shell;
  // URL patterns cannot name a port; the script and the handler check it.
  const gchar* allow_list[] = {"http://127.0.0.1/*", nullptr};
  const std::string source =
      "const ORIGIN = " + nlohmann::json(shell.origin()).dump() + ";\n" + std::string(kBridgeScript);
  WebKitUserScript* script =
      webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandler, kWorld);
}

void connect_page_bridge(WebKitUserContentManager* content, WebKitWebView* view) {
  g_signal_connect(content, "script-message-with-reply-received::zevrindb", G_CALLBACK(on_message), view);
}

}  // namespace zevrindb_desktop
