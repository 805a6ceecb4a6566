#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace zevrindb::server {
class UiApprovalTokens;
}

namespace zevrindb_desktop {

// The two commands a page of the program may invoke, by the page bridge in
// the window or by the bridge route of a headless run.
std::string mint_ui_approval_token(zevrindb::server::UiApprovalTokens& store);

// Shows the pairing notification; a failure is logged, never returned.
void mcp_notify_pairing_request(std::string_view client_name);

}  // namespace zevrindb_desktop
