#pragma once

// The audit trail: one `AuditEntry` per event, handed to the engine's single
// `AuditLog` sink. An entry's compact JSON is also one line of the MCP
// activity log (followed by a line feed), so its form is fixed:
//   {"timestamp":"2024-05-01T12:30:45.120Z","session_id":"…","action":"query",
//    "details":"…","duration_ms":0,"success":true,"mcp":{…}}
// "mcp" appears only when present (never as null). Inside it each optional key
// appears only when present and "while_locked" only when true, so an empty
// context is {}.
// Reading takes keys in any order, skips unknown keys, refuses a repeated key,
// requires the six keys before "mcp", and reads "mcp": null as no context.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/core/entities/mcp.hpp"
#include "zevrindb/core/error.hpp"
#include "zevrindb/core/json/date_time.hpp"
#include "zevrindb/core/json/fwd.hpp"

namespace zevrindb::core {

// What happened. The JSON form is the name in lower case with underscores
// ("query_confirmed"); the Debug form is the name itself.
enum class AuditAction : std::uint8_t {
  Connect,
  Disconnect,
  Query,
  QueryConfirmed,
  SelectRows,
  InsertRow,
  UpdateRow,
  DeleteRow,
  Export,
  Import,
  SchemaDiscovery,
  SessionExpired,
  McpReconnect,
  McpPairApproved,
  McpPairDenied,
  McpPairExpired,
  McpPairVerified,
  McpConnect,
  McpRevoke,
  McpRevokeAll,
  McpActivityCleared,
  McpDenied,
  VaultProtectionDisabled,
  AppSessionCreated,
  AiPanelWriteApprovalGranted,
  AiPanelWriteApprovalRevoked,
  AiPanelWriteApprovalQuery,
};

inline constexpr std::size_t kAuditActionCount = 27;

std::string_view json_form(AuditAction action) noexcept;
std::string_view debug_name(AuditAction action) noexcept;

// The MCP client and policy behind an event.
struct McpAuditInfo {
  std::optional<std::string> client_id;
  std::optional<std::string> client_name;
  std::optional<std::string> pubkey_fingerprint;
  std::optional<McpMode> policy_mode;
  std::optional<std::string> grant;
  bool while_locked = false;  // the application was locked at the time

  friend bool operator==(const McpAuditInfo&, const McpAuditInfo&) = default;
};

struct AuditEntry {
  UtcTimestamp timestamp;  // written to the nanosecond, "Z" suffix
  std::string session_id;  // "system" for producers acting without a session
  AuditAction action = AuditAction::Connect;
  std::string details;            // statement texts only after credential redaction
  std::uint64_t duration_ms = 0;  // 0 for events that are not timed
  bool success = false;
  std::optional<McpAuditInfo> mcp;  // only for events that came from an MCP client

  friend bool operator==(const AuditEntry&, const AuditEntry&) = default;
};

void write_json(json::Writer& w, AuditAction action);
void read_json(json::Reader& r, AuditAction& action);
void write_json(json::Writer& w, const McpAuditInfo& info);
void read_json(json::Reader& r, McpAuditInfo& info);
void write_json(json::Writer& w, const AuditEntry& entry);
void read_json(json::Reader& r, AuditEntry& entry);

// The audit sink, shared by the engine and the server and called from any
// thread at once; implementations serialise their own state. The outcome goes
// back to the producer, which decides whether a failure matters; a sink does
// not retry. The awaited operation may resume on another thread.
class AuditLog {
 public:
  virtual ~AuditLog() = default;
  virtual boost::asio::awaitable<std::expected<void, ZevrinDbError>> log(AuditEntry entry) = 0;
};

}  // namespace zevrindb::core
