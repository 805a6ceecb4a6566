#include "zevrindb/mcp/failure.hpp"

namespace zevrindb::mcp {

McpFailure McpFailure::not_authorized(std::string explanation) {
  return {FailureKind::NotAuthorized, std::move(explanation)};
}
McpFailure McpFailure::read_only_mode(std::string explanation) {
  return {FailureKind::ReadOnlyMode, std::move(explanation)};
}
McpFailure McpFailure::database_unreachable(std::string explanation) {
  return {FailureKind::DatabaseUnreachable, std::move(explanation)};
}
McpFailure McpFailure::version_mismatch(std::string sidecar_version, std::string desktop_version) {
  return {FailureKind::ZevrinDbVersionMismatch, std::move(sidecar_version), std::move(desktop_version)};
}
McpFailure McpFailure::client_unidentified(std::string why) {
  return {FailureKind::ZevrinDbClientUnidentified, std::move(why)};
}
McpFailure McpFailure::error(std::string message) { return {FailureKind::ZevrinDbError, std::move(message)}; }
McpFailure McpFailure::not_reachable(std::string why) { return {FailureKind::ZevrinDbNotRunning, std::move(why)}; }
McpFailure McpFailure::not_running_at(std::string path) {
  return {FailureKind::ZevrinDbNotRunning, {}, std::move(path)};
}
McpFailure McpFailure::pairing_pending(std::string fingerprint) {
  return {FailureKind::PairingPending, std::move(fingerprint)};
}

std::string_view McpFailure::code() const noexcept {
  switch (kind_) {
    case FailureKind::ZevrinDbNotRunning:
      return "zevrindb_not_running";
    case FailureKind::McpDisabledOrUnavailable:
      return "mcp_disabled_or_unavailable";
    case FailureKind::TokenExpiredOrRevoked:
      return "token_expired_or_revoked";
    case FailureKind::ClientRevoked:
      return "client_revoked";
    case FailureKind::NotAuthorized:
      return "not_authorized";
    case FailureKind::NoSession:
      return "no_session";
    case FailureKind::ActivityLogFull:
      return "activity_log_full";
    case FailureKind::ZevrinDbLocked:
      return "zevrindb_locked";
    case FailureKind::ReadOnlyMode:
      return "read_only_mode";
    case FailureKind::WriteNotPermittedV1:
      return "write_not_permitted_v1";
    case FailureKind::DatabaseUnreachable:
      return "database_unreachable";
    case FailureKind::PairingDenied:
      return "pairing_denied";
    case FailureKind::PairingPending:
      return "pairing_pending";
    case FailureKind::ZevrinDbVersionMismatch:
      return "zevrindb_version_mismatch";
    case FailureKind::ZevrinDbClientUnidentified:
      return "zevrindb_client_unidentified";
    case FailureKind::ZevrinDbError:
      return "zevrindb_error";
  }
  return "zevrindb_error";
}

std::string McpFailure::message() const {
  switch (kind_) {
    case FailureKind::ZevrinDbNotRunning:
      if (!payload_.empty()) return "ZevrinDB could not be reached: " + payload_;
      if (!extra_.empty()) {
        return "ZevrinDB is not running \u2014 start the ZevrinDB desktop app (there is no discovery file at " +
               extra_ +
               "; when ZevrinDB keeps its data in another folder, give zevrindb-mcp the same ZEVRINDB_DATA_DIR)";
      }
      return "ZevrinDB is not running \u2014 start the ZevrinDB desktop app";
    case FailureKind::McpDisabledOrUnavailable:
      return "MCP access is not available on this ZevrinDB instance \u2014 the user can switch MCP on in ZevrinDB "
             "\u2192 Settings \u2192 MCP";
    case FailureKind::TokenExpiredOrRevoked:
      return "MCP authorization expired or was revoked \u2014 re-pair with ZevrinDB";
    case FailureKind::ClientRevoked:
      return "this MCP client was revoked in ZevrinDB Settings \u2014 the user must re-approve it";
    case FailureKind::NotAuthorized:
      if (payload_.empty()) {
        return "ZevrinDB refused this action under its current MCP settings \u2014 re-pairing will not help; the "
               "user must change Settings \u2192 MCP";
      }
      return "ZevrinDB refused this action under its current MCP settings (" + payload_ +
             ") \u2014 re-pairing will not help; the user must change Settings \u2192 MCP";
    case FailureKind::NoSession:
      return "no database session is open \u2014 call the `connect` tool with a connection_id from "
             "`list_connections` first";
    case FailureKind::ActivityLogFull:
      return "ZevrinDB's MCP activity log is full, so tool calls are paused. Ask the user to clear MCP activity or "
             "raise the size limit in ZevrinDB \u2192 Settings \u2192 MCP.";
    case FailureKind::ZevrinDbLocked:
      return "ZevrinDB is locked \u2014 unlock it in the desktop app";
    case FailureKind::ReadOnlyMode:
      // ZevrinDB says why in one sentence; an older answer without one still reads plainly.
      if (payload_.empty()) return "Refused: the statement is not read-only, and MCP access is read-only";
      return payload_;
    case FailureKind::WriteNotPermittedV1:
      return "refused: write statements are not permitted over MCP";
    case FailureKind::DatabaseUnreachable:
      return "ZevrinDB could not reach the database: " + payload_;
    case FailureKind::PairingDenied:
      return "pairing was denied (or timed out) in the ZevrinDB approval dialog";
    case FailureKind::PairingPending:
      return "ZevrinDB is waiting for the user to approve this MCP client in its approval dialog, which shows the "
             "fingerprint " +
             payload_ + ". Ask the user to approve it in ZevrinDB, then call this tool again.";
    case FailureKind::ZevrinDbVersionMismatch:
      return "version mismatch: zevrindb-mcp " + payload_ + " cannot talk to ZevrinDB desktop " + extra_ +
             " \u2014 both must be on the same major.minor version. Update whichever is older so the two match.";
    case FailureKind::ZevrinDbClientUnidentified:
      return "ZevrinDB could not identify this MCP client: " + payload_ +
             ". Each MCP client application needs its own name (clientInfo.name) to be paired and approved "
             "separately \u2014 update or reconfigure the client";
    case FailureKind::ZevrinDbError:
      return payload_;
  }
  return payload_;
}

}  // namespace zevrindb::mcp
