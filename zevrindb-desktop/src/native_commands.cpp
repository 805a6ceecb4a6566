#include "native_commands.hpp"

#include <libnotify/notify.h>

#include "build_info.hpp"
#include "pairing_notification.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/server/ui_approval.hpp"

namespace zevrindb_desktop {

namespace logging = zevrindb::core::logging;

std::string mint_ui_approval_token(zevrindb::server::UiApprovalTokens& store) { return store.mint(); }

void mcp_notify_pairing_request(std::string_view client_name) {
  if (!notify_is_initted() && !notify_init("ZevrinDB")) {
    logging::warn(kLogTarget, "MCP pairing notification failed",
                  {logging::field("error", "notification service unavailable")});
    return;
  }
  const std::string title(kPairingTitle);
  const std::string body = pairing_body(client_name);
  NotifyNotification* note = notify_notification_new(title.c_str(), body.c_str(), nullptr);
  GError* error = nullptr;
  if (!notify_notification_show(note, &error)) {
    logging::warn(kLogTarget, "MCP pairing notification failed",
                  {logging::field("error", error != nullptr ? error->message : "unknown")});
    g_clear_error(&error);
  }
  g_object_unref(note);
}

}  // namespace zevrindb_desktop
