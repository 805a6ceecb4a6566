#include "zevrindb/core/traits/audit_log.hpp"

#include "zevrindb/core/json/record.hpp"

namespace zevrindb::core {

namespace {

constexpr auto kAuditActions = json::enum_spellings<AuditAction>(
    "AuditAction", "connect", "disconnect", "query", "query_confirmed", "select_rows", "insert_row", "update_row",
    "delete_row", "export", "import", "schema_discovery", "session_expired", "mcp_reconnect", "mcp_pair_approved",
    "mcp_pair_denied", "mcp_pair_expired", "mcp_pair_verified", "mcp_connect", "mcp_revoke", "mcp_revoke_all",
    "mcp_activity_cleared", "mcp_denied", "vault_protection_disabled", "app_session_created",
    "ai_panel_write_approval_granted", "ai_panel_write_approval_revoked", "ai_panel_write_approval_query");

constexpr std::string_view kAuditDebugNames[] = {"Connect",
                                                 "Disconnect",
                                                 "Query",
                                                 "QueryConfirmed",
                                                 "SelectRows",
                                                 "InsertRow",
                                                 "UpdateRow",
                                                 "DeleteRow",
                                                 "Export",
                                                 "Import",
                                                 "SchemaDiscovery",
                                                 "SessionExpired",
                                                 "McpReconnect",
                                                 "McpPairApproved",
                                                 "McpPairDenied",
                                                 "McpPairExpired",
                                                 "McpPairVerified",
                                                 "McpConnect",
                                                 "McpRevoke",
                                                 "McpRevokeAll",
                                                 "McpActivityCleared",
                                                 "McpDenied",
                                                 "VaultProtectionDisabled",
                                                 "AppSessionCreated",
                                                 "AiPanelWriteApprovalGranted",
                                                 "AiPanelWriteApprovalRevoked",
                                                 "AiPanelWriteApprovalQuery"};

static_assert(kAuditActions.spellings.size() == kAuditActionCount);
static_assert(std::size(kAuditDebugNames) == kAuditActionCount);

constexpr auto kMcpAuditInfoShape =
    json::record("McpAuditInfo",                                                                 //
                 json::skip_if_absent("client_id", &McpAuditInfo::client_id),                    //
                 json::skip_if_absent("client_name", &McpAuditInfo::client_name),                //
                 json::skip_if_absent("pubkey_fingerprint", &McpAuditInfo::pubkey_fingerprint),  //
                 json::skip_if_absent("policy_mode", &McpAuditInfo::policy_mode),                //
                 json::skip_if_absent("grant", &McpAuditInfo::grant),                            //
                 json::skip_if_false("while_locked", &McpAuditInfo::while_locked));

constexpr auto kAuditEntryShape =
    json::record("AuditEntry",                                                                                  //
                 json::required<json::DateTimeCodec<json::UtcSuffix::Z>>("timestamp", &AuditEntry::timestamp),  //
                 json::required("session_id", &AuditEntry::session_id),                                         //
                 json::required("action", &AuditEntry::action),                                                 //
                 json::required("details", &AuditEntry::details),                                               //
                 json::required("duration_ms", &AuditEntry::duration_ms),                                       //
                 json::required("success", &AuditEntry::success),                                               //
                 json::skip_if_absent("mcp", &AuditEntry::mcp));

}  // namespace

std::string_view json_form(AuditAction action) noexcept { return kAuditActions[action]; }
std::string_view debug_name(AuditAction action) noexcept { return kAuditDebugNames[static_cast<std::size_t>(action)]; }

void write_json(json::Writer& w, AuditAction action) { json::write_enum(w, action, kAuditActions); }
void read_json(json::Reader& r, AuditAction& action) { json::read_enum(r, action, kAuditActions); }
void write_json(json::Writer& w, const McpAuditInfo& info) { json::write_record(w, info, kMcpAuditInfoShape); }
void read_json(json::Reader& r, McpAuditInfo& info) { json::read_record(r, info, kMcpAuditInfoShape); }
void write_json(json::Writer& w, const AuditEntry& entry) { json::write_record(w, entry, kAuditEntryShape); }
void read_json(json::Reader& r, AuditEntry& entry) { json::read_record(r, entry, kAuditEntryShape); }

}  // namespace zevrindb::core
