#include "middleware/auth_responses.hpp"

#include <string>

namespace zevrindb::server {

Response fixed_error_response(unsigned status, std::string_view code, std::string_view message) {
  std::string body = R"({"error":{"code":")";
  body.append(code).append(R"(","message":")").append(message).append(R"(","status":)");
  body.append(std::to_string(status)).append("}}");
  return Response::json(status, std::move(body));
}

Response unauthorized_response() {
  return fixed_error_response(401, "SESSION_NOT_FOUND", "Session not found or expired");
}

Response locked_response() { return fixed_error_response(423, "LOCKED", "App is locked"); }

Response ui_approval_required_response() {
  return fixed_error_response(403, "UI_APPROVAL_REQUIRED",
                              "This action can only be performed from the ZevrinDB app window");
}

Response auth_failed_response() {
  return fixed_error_response(401, "AUTH_FAILED", "No session \u2014 missing cookie or Authorization header");
}

}  // namespace zevrindb::server
