#pragma once

#include <string>
#include <vector>

#include "support/http_client.hpp"
#include "zevrindb/server/state.hpp"

namespace zevrindb::server::testing {

// A desktop state whose authentication gate knows one live session and one
// UI-approval token that never expires: a request carrying
// `signed_in_headers()` passes the gate on every path, as the app window's
// requests do. For tests of what lies behind the gate.
AppState signed_in_desktop_state();

// The session cookie and the approval header, after `more`.
std::vector<Header> signed_in_headers(std::vector<Header> more = {});
// The same as raw header lines, each ending in CRLF.
std::string signed_in_header_lines();

}  // namespace zevrindb::server::testing
