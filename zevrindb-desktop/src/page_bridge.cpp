#include "page_bridge.hpp"

#include <memory>
#include <span>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "app_windows.hpp"
#include "bridge_args.hpp"
#include "bridge_command.hpp"
#include "build_info.hpp"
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

void mint(BridgeCall call) { call.respond(mint_ui_approval_token(*call.shell->ui_approval)); }

void notify_pairing(BridgeCall call) {
  const auto* name = string_arg(call, "clientName");
  if (name == nullptr) return call.respond(std::unexpected(invalid_arg(call.command, "clientName")));
  mcp_notify_pairing_request(*name);
  call.respond(nullptr);
}

constexpr BridgeCommand kNativeCommands[] = {
    {"mint_ui_approval_token", mint},
    {"mcp_notify_pairing_request", notify_pairing},
};

const BridgeCommand* find_command(std::string_view name) {
  for (auto commands : {std::span<const BridgeCommand>(kNativeCommands), window_commands(), file_commands()}) {
    for (const auto& command : commands) {
      if (command.name == name) return &command;
    }
  }
  return nullptr;
}

// Holds the page's reply slot until the command answers, once.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() {
    if (!answered_) webkit_script_message_reply_return_error_message(reply_, "no answer");
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(const BridgeAnswer& answer) {
    if (std::exchange(answered_, true)) return;
    if (!answer) {
      webkit_script_message_reply_return_error_message(reply_, answer.error().c_str());
      return;
    }
    // Text from files and dialogs may hold anything; replace rather than throw.
    const auto text = answer->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    JSCValue* result = jsc_value_new_string(context_, text.c_str());
    webkit_script_message_reply_return_value(reply_, result);
    g_object_unref(result);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  bool answered_ = false;
};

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
  auto message = nlohmann::json::parse(text != nullptr ? text : "", nullptr, false);
  g_free(text);
  if (!message.is_object() || !message.contains("command") || !message["command"].is_string()) {
    webkit_script_message_reply_return_error_message(reply, "malformed bridge message");
    return TRUE;
  }
  const auto name = message["command"].get<std::string>();
  const auto* command = find_command(name);
  if (command == nullptr) {
    webkit_script_message_reply_return_error_message(reply, ("unknown command " + name).c_str());
    return TRUE;
  }
  auto args = message.contains("args") ? std::move(message["args"]) : nlohmann::json::object();
  if (!args.is_object()) {
    webkit_script_message_reply_return_error_message(reply, invalid_arg(name, "args").c_str());
    return TRUE;
  }
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  command->run(
      {command->name, std::move(args), view, g_shell, [pending](BridgeAnswer answer) { pending->answer(answer); }});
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
