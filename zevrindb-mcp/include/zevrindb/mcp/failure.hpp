#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The sidecar's closed set of failures. Each has a stable snake_case code an
// agent can act on and a fixed message that says what to do next.
namespace zevrindb::mcp {

enum class FailureKind : std::uint8_t {
  ZevrinDbNotRunning,
  McpDisabledOrUnavailable,
  TokenExpiredOrRevoked,
  ClientRevoked,
  NotAuthorized,
  NoSession,
  ActivityLogFull,
  ZevrinDbLocked,
  ReadOnlyMode,
  WriteNotPermittedV1,
  DatabaseUnreachable,
  PairingDenied,
  PairingPending,
  ZevrinDbVersionMismatch,
  ZevrinDbClientUnidentified,
  ZevrinDbError,
};

class McpFailure {
 public:
  // For the kinds without a payload; the others take theirs below.
  explicit McpFailure(FailureKind kind) : kind_(kind) {}

  static McpFailure not_authorized(std::string explanation);
  static McpFailure read_only_mode(std::string explanation);
  static McpFailure database_unreachable(std::string explanation);
  static McpFailure version_mismatch(std::string sidecar_version, std::string desktop_version);
  static McpFailure client_unidentified(std::string why);
  static McpFailure error(std::string message);
  // A discovery file was found but did not lead to a running ZevrinDB; `why`
  // says what did not match.
  static McpFailure not_reachable(std::string why);
  // No discovery file at `path`.
  static McpFailure not_running_at(std::string path);
  // The user has not yet answered the approval dialog for the key whose
  // fingerprint this is.
  static McpFailure pairing_pending(std::string fingerprint);

  FailureKind kind() const noexcept { return kind_; }
  std::string_view code() const noexcept;
  std::string message() const;
  // The variable text (the second version for a version mismatch is `extra`).
  const std::string& payload() const noexcept { return payload_; }
  const std::string& extra() const noexcept { return extra_; }

  friend bool operator==(const McpFailure&, const McpFailure&) = default;

 private:
  McpFailure(FailureKind kind, std::string payload, std::string extra = {})
      : kind_(kind), payload_(std::move(payload)), extra_(std::move(extra)) {}

  FailureKind kind_;
  std::string payload_;
  std::string extra_;
};

}  // namespace zevrindb::mcp
