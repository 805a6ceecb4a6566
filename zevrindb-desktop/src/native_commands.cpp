#include "native_commands.hpp"

#include <dlfcn.h>
#include <glib-object.h>
#include <glib.h>

#include <mutex>

#include "build_info.hpp"
#include "pairing_notification.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/server/ui_approval.hpp"

namespace zevrindb_desktop {

namespace logging = zevrindb::core::logging;

namespace {

// libnotify pulls in the image toolkit, so it is loaded only for the first
// notification rather than at every start.
struct Notify {
  gboolean (*is_initted)() = nullptr;
  gboolean (*init)(const char*) = nullptr;
  GObject* (*notification_new)(const char*, const char*, const char*) = nullptr;
  gboolean (*show)(GObject*, GError**) = nullptr;
};

const Notify* notify_library() {
  static std::once_flag once;
  static Notify notify;
  static bool loaded = false;
  std::call_once(once, [] {
    void* handle = ::dlopen("libnotify.so.4", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return;
    notify.is_initted = reinterpret_cast<gboolean (*)()>(::dlsym(handle, "notify_is_initted"));
    notify.init = reinterpret_cast<gboolean (*)(const char*)>(::dlsym(handle, "notify_init"));
    notify.notification_new = reinterpret_cast<GObject* (*)(const char*, const char*, const char*)>(
        ::dlsym(handle, "notify_notification_new"));
    notify.show = reinterpret_cast<gboolean (*)(GObject*, GError**)>(::dlsym(handle, "notify_notification_show"));
    loaded = notify.is_initted != nullptr && notify.init != nullptr && notify.notification_new != nullptr &&
             notify.show != nullptr;
  });
  return loaded ? &notify : nullptr;
}

}  // namespace

std::string mint_ui_approval_token(zevrindb::server::UiApprovalTokens& store) { return store.mint(); }

void mcp_notify_pairing_request(std::string_view client_name) {
  const Notify* notify = notify_library();
  if (notify == nullptr || (!notify->is_initted() && !notify->init("ZevrinDB"))) {
    logging::warn(kLogTarget, "MCP pairing notification failed",
                  {logging::field("error", "notification service unavailable")});
    return;
  }
  const std::string title(kPairingTitle);
  const std::string body = pairing_body(client_name);
  GObject* note = notify->notification_new(title.c_str(), body.c_str(), nullptr);
  GError* error = nullptr;
  if (!notify->show(note, &error)) {
    logging::warn(kLogTarget, "MCP pairing notification failed",
                  {logging::field("error", error != nullptr ? error->message : "unknown")});
    g_clear_error(&error);
  }
  g_object_unref(note);
}

}  // namespace zevrindb_desktop
