#include "zevrindb/server/api_error.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "zevrindb/core/logging.hpp"

namespace zevrindb::server {
namespace {

using core::ErrorKind;
using Json = nlohmann::ordered_json;

struct KindInfo {
  std::string_view code;
  unsigned status;
};

// In the declared order of the variants.
constexpr std::array<KindInfo, std::variant_size_v<core::ZevrinDbError::Variant>> kKinds = {{
    {"CONNECTION_FAILED", 502},
    {"AZURE_DATABASE_UNAVAILABLE", 503},
    {"ORACLE_CLIENT_MISSING", 502},
    {"INVALID_CREDENTIALS", 401},
    {"PASSWORD_REQUIRED", 428},
    {"DATABASE_NOT_FOUND", 404},
    {"MISSING_DATABASE", 400},
    {"HOST_NOT_FOUND", 502},
    {"HOST_UNREACHABLE", 502},
    {"CONNECT_TIMEOUT", 504},
    {"TLS_ERROR", 502},
    {"QUERY_FAILED", 400},
    {"QUERY_TOO_LONG", 413},
    // Not 408: a browser that gets 408 on a reused keep-alive connection takes
    // it for an idle-connection close and sends the POST again, so a timed-out
    // statement would run again, several times over.
    {"QUERY_TIMEOUT", 504},
    {"READ_ONLY_MODE", 403},
    {"CONFIRMATION_REQUIRED", 409},
    {"CONNECTION_LIMIT_REACHED", 409},
    {"AUTH_FAILED", 401},
    {"SESSION_NOT_FOUND", 401},
    {"UNSUPPORTED_DATABASE", 400},
    {"NOT_FOUND", 404},
    {"EXPORT_FAILED", 500},
    {"IMPORT_FAILED", 400},
    {"RATE_LIMITED", 429},
    {"AI_SERVICE_ERROR", 502},
    {"INTERNAL_ERROR", 500},
    {"BAD_REQUEST", 400},
    {"NOT_SUPPORTED", 501},
    {"VAULT_ACCESS_DENIED", 403},
    {"CLIENT_REVOKED", 403},
    {"MCP_NOT_AUTHORIZED", 403},
    {"MCP_NO_SESSION", 403},
    {"INVALID_CLIENT_IDENTITY", 400},
    {"MCP_STATE_UNAVAILABLE", 503},
    {"MCP_ACTIVITY_LOG_FULL", 403},
    {"MCP_ACTIVITY_LIMIT_BELOW_CURRENT_SIZE", 409},
    {"LOCKED", 423},
    {"STORAGE_WRITE_FAILED", 507},
    {"SECRETS_UNREADABLE", 409},
    {"REQUEST_TOO_LARGE", 413},
}};

const KindInfo& info(ErrorKind kind) noexcept { return kKinds[static_cast<std::size_t>(kind)]; }

std::string ai_message(const core::errors::AIServiceError& e) {
  if (e.action.empty()) return e.reason;
  std::string_view reason = e.reason;
  while (reason.ends_with('.')) reason.remove_suffix(1);
  return std::string(reason) + ". " + e.action;
}

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

std::string_view api_error_code(ErrorKind kind) noexcept { return info(kind).code; }
unsigned api_error_status(ErrorKind kind) noexcept { return info(kind).status; }

std::string_view ApiError::code() const noexcept { return api_error_code(error_.kind()); }
unsigned ApiError::status() const noexcept { return api_error_status(error_.kind()); }

std::string ApiError::message() const {
  if (const auto* ai = error_.get_if<core::errors::AIServiceError>()) return ai_message(*ai);
  return error_.message();
}

std::string ApiError::body() const {
  Json inner = Json::object();
  inner["code"] = code();
  inner["message"] = message();
  if (const auto* ai = error_.get_if<core::errors::AIServiceError>()) {
    inner["reason"] = ai->reason;
    inner["action"] = ai->action;
  }
  inner["status"] = status();
  if (const auto* missing = error_.get_if<core::errors::MissingDatabase>()) {
    inner["db_type"] = core::json_form(missing->db_type);
    inner["record_title"] = optional_text(missing->record_title);
    inner["vault_name"] = optional_text(missing->vault_name);
    if (missing->record_type) {
      inner["record_type"] =
          *missing->record_type == core::MissingDatabaseRecordType::PamDatabase ? "pamDatabase" : "databaseCredentials";
    } else {
      inner["record_type"] = nullptr;
    }
  } else if (const auto* confirm = error_.get_if<core::errors::ConfirmationRequired>()) {
    inner["operations"] = confirm->operations;
    inner["confirmation_token"] = confirm->confirmation_token;
  }
  Json outer = Json::object();
  outer["error"] = std::move(inner);
  // Texts may carry bytes from the client or a driver that are not UTF-8;
  // the answer must still be valid JSON.
  return outer.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Response ApiError::into_response() const {
  namespace logging = core::logging;
  constexpr std::string_view kTarget = "zevrindb_server::error";
  const unsigned code_status = status();
  const bool server_failure = code_status >= 500;
  const auto level = server_failure ? logging::Level::Error : logging::Level::Debug;
  if (logging::enabled(level, kTarget)) {
    const logging::Field fields[] = {logging::field("error", error_.debug())};
    logging::emit(level, kTarget, server_failure ? "API error \u2192 5xx response" : "API error \u2192 4xx response",
                  fields);
  }
  return Response::json(code_status, body());
}

}  // namespace zevrindb::server
