#pragma once

#include <string_view>

#include "zevrindb/server/http.hpp"

namespace zevrindb::server {

// {"error":{"code":…,"message":…,"status":…}} with the JSON content type and
// nothing else; for the fixed answers of the gate and the rate limits, whose
// texts hold no character that needs escaping.
Response fixed_error_response(unsigned status, std::string_view code, std::string_view message);

// 401 SESSION_NOT_FOUND.
Response unauthorized_response();
// 423 LOCKED.
Response locked_response();
// 403 UI_APPROVAL_REQUIRED.
Response ui_approval_required_response();
// 401 AUTH_FAILED: the request carried no token at all.
Response auth_failed_response();

}  // namespace zevrindb::server
