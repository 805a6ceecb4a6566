/*
 * Writes the audit trail of MCP clients: refused sessions, tools and writes, failed queries and
 * expired pairing requests; it also keeps the time of the last tool activity. The denial methods
 * narrow an error to the cases they know, then pass through mcp_audit_denial_with, where an error
 * without a label writes nothing, to mcp_audit_event, which fills the entry and logs it. Client
 * names and fingerprints come from the pairing state. Text taken from statements and database
 * messages goes through refusal_excerpt first.
 */
#include <cctype>
#include <chrono>
#include <mutex>
#include <string>
#include <utility>

#include "lib/engine_state.hpp"
#include "lib/mcp/mcp_common.hpp"
#include "zevrindb/core/mcp_fingerprint.hpp"
#include "zevrindb/core/query_redaction.hpp"
#include "zevrindb/sdk/master_key.hpp"
#include "zevrindb/sdk/mcp_state.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk {

using core::ZevrinDbError;

namespace {

// Counts characters, not bytes: an excerpt of 64 four-byte characters takes 256 bytes.
constexpr std::size_t kRefusalDetailChars = 64;

// The label a denial is written under; none for refusals that are not
// denials of an MCP client.
std::optional<std::string_view> denial_label(const ZevrinDbError& error) {
  // mcp_audit_failed_query spells this same prefix itself for writes the database refused, so the
  // two must stay in step.
  if (error.is<core::errors::ReadOnlyMode>()) return "read_only_mode";
  if (error.is<core::errors::McpClientRevoked>()) return "client_revoked";
  if (error.is<core::errors::McpNotAuthorized>()) return "not_authorized";
  if (error.is<core::errors::Locked>()) return "zevrindb_locked";
  return std::nullopt;
}

// Sequence length judged by the lead byte alone. A stray continuation byte (0x80 to 0xBF) counts
// as 1, so malformed text still moves the caller forward.
std::size_t utf8_length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// The first characters of a statement, one line: controls (C0, DEL, C1)
// become spaces so a refusal cannot forge lines in the log view.
std::string refusal_excerpt(std::string_view text) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t chars = 0; chars < kRefusalDetailChars && at < text.size(); ++chars) {
    const auto lead = static_cast<unsigned char>(text[at]);
    // A sequence cut off by the end of the text is shortened to what is left: a lead of 0xE2 with
    // two bytes remaining gives min(3, 2) = 2, which keeps the reads below in range.
    const std::size_t length = std::min(utf8_length(lead), text.size() - at);
    const bool c0 = length == 1 && (lead < 32 || lead == 127);
    // C1 controls are encoded as C2 80 to C2 9F: C2 85 becomes one space, while C2 A0, the
    // no-break space, is kept. Length 2 is tested first, so the byte at + 1 exists.
    const bool c1 = length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F;
    if (c0 || c1) {
      out.push_back(' ');
    } else {
      out.append(text.substr(at, length));
    }
    at += length;
  }
  return out;
}

}  // namespace

// An id the pairing state does not know is still recorded, with name and fingerprint left unset.
core::McpAuditInfo McpState::mcp_audit_info(std::string_view client_id, std::optional<std::string> grant) const {
  core::McpAuditInfo info;
  info.client_id = std::string(client_id);
  if (auto client = s_.mcp_pairing.client(client_id)) {
    info.client_name = std::move(client->name);
    info.pubkey_fingerprint = core::spki_fingerprint(client->pubkey);
  }
  info.policy_mode = core::McpMode::ReadOnly;
  info.grant = std::move(grant);
  info.while_locked = db_.master_key().is_locked();
  return info;
}

boost::asio::awaitable<void> McpState::mcp_audit_event(std::string session_id, core::AuditAction action,
                                                       std::string details, bool success, core::McpAuditInfo info) {
  core::AuditEntry entry;
  entry.timestamp = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  entry.session_id = std::move(session_id);
  entry.action = action;
  entry.details = std::move(details);
  entry.success = success;
  entry.mcp = std::move(info);
  // Whatever the write returns is dropped, so a failure reported that way does not change the
  // outcome of the audited call.
  auto logging = s_.audit->log(std::move(entry));
  (void)co_await std::move(logging);
}

boost::asio::awaitable<void> McpState::mcp_audit_denial(std::string client_id, std::string details,
                                                        std::optional<std::string> grant, ZevrinDbError error) {
  core::McpAuditInfo info = mcp_audit_info(client_id, std::move(grant));
  auto writing = mcp_audit_denial_with(std::move(details), std::move(info), std::move(error));
  co_await std::move(writing);
}

// The label leads the details: a Locked error on a saved connection reads "zevrindb_locked: saved
// connection has no password kept while ZevrinDB is locked".
boost::asio::awaitable<void> McpState::mcp_audit_denial_with(std::string details, core::McpAuditInfo info,
                                                             ZevrinDbError error) {
  const auto label = denial_label(error);
  if (!label) co_return;
  auto writing = mcp_audit_event("system", core::AuditAction::McpDenied, std::string(*label) + ": " + details, false,
                                 std::move(info));
  co_await std::move(writing);
}

boost::asio::awaitable<void> McpState::mcp_audit_locked_open(std::string client_id, std::string connection_id,
                                                             ZevrinDbError error) {
  if (!error.is<core::errors::Locked>()) co_return;
  auto writing =
      mcp_audit_denial(std::move(client_id), "saved connection has no password kept while ZevrinDB is locked",
                       std::move(connection_id), std::move(error));
  co_await std::move(writing);
}

// Writes nothing for a key no client is found by. The revoked flag is not tested here, so the
// caller must have established it. The info is filled from the client found by key, which saves
// the second lookup by id that mcp_audit_denial would make.
boost::asio::awaitable<void> McpState::mcp_audit_revoked_pair(std::string pubkey) {
  auto client = s_.mcp_pairing.client_by_pubkey(pubkey);
  if (!client) co_return;
  core::McpAuditInfo info;
  info.client_id = std::move(client->client_id);
  info.client_name = std::move(client->name);
  info.pubkey_fingerprint = core::spki_fingerprint(client->pubkey);
  info.while_locked = db_.master_key().is_locked();
  auto writing = mcp_audit_denial_with("pair attempt presented a revoked client's key", std::move(info),
                                       core::errors::McpClientRevoked{});
  co_await std::move(writing);
}

boost::asio::awaitable<void> McpState::mcp_audit_session_denial(std::string client_id, std::string connection_id,
                                                                ZevrinDbError error) {
  std::string details;
  if (error.is<core::errors::McpClientRevoked>()) {
    details = "client is revoked";
  } else if (const auto* refused = error.get_if<core::errors::McpNotAuthorized>()) {
    // Copied out, because refused points into error, which is moved into the audit call at the
    // end.
    details = refused->message;
  } else {
    co_return;
  }

  // The connection id goes into the entry only if it names a connection on the allowlist or in the
  // stored profile; otherwise the grant stays empty. The allowlist is tried first, which can spare
  // loading the profile, and a profile that fails to load leaves the id unknown.
  bool known = false;
  for (const auto& id : s_.mcp_pairing.settings().connection_allowlist) known = known || id == connection_id;
  if (!known && s_.storage_repo) {
    auto loading = s_.storage_repo->load_profile(std::string(detail::kMcpNamespace));
    auto profile = co_await std::move(loading);
    if (profile) {
      for (const auto& saved : profile->saved_connections) known = known || saved.id == connection_id;
    }
  }
  std::optional<std::string> grant;
  if (known) grant = std::move(connection_id);
  auto writing = mcp_audit_denial(std::move(client_id), std::move(details), std::move(grant), std::move(error));
  co_await std::move(writing);
}

boost::asio::awaitable<void> McpState::mcp_audit_read_only_refusal(std::string client_id, ZevrinDbError error) {
  const auto* refused = error.get_if<core::errors::ReadOnlyMode>();
  if (refused == nullptr) co_return;
  // The excerpt must be made before error is moved below, since refused points into it.
  std::string details = refusal_excerpt(refused->operation);
  auto writing = mcp_audit_denial(std::move(client_id), std::move(details), std::nullopt, std::move(error));
  co_await std::move(writing);
}

namespace {

// The databases' own words for a write refused inside a read-only
// transaction or on a read-only handle: PostgreSQL (25006), MySQL and
// MariaDB (1792), SQLite (SQLITE_READONLY, query_only). Driver errors keep
// only the message, so the text is what is left to tell them by.
bool refused_as_read_only(std::string_view message) {
  // The needles are lower case, so the message is lowered first: "READ ONLY transaction" matches
  // the second needle, "attempt to write a readonly database" the third.
  std::string lower(message);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (std::string_view needle : {"read-only transaction", "read only transaction", "readonly database"}) {
    if (lower.find(needle) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

boost::asio::awaitable<void> McpState::mcp_audit_failed_query(std::string client_id, std::string statement,
                                                              ZevrinDbError error) {
  // Refusals of the rail and of MCP policy have their own entries.
  if (error.is<core::errors::ReadOnlyMode>() || denial_label(error)) co_return;
  // Credentials are redacted before the cut: shortening first could split one so that it is no
  // longer recognised and its beginning is logged.
  const std::string excerpt = refusal_excerpt(core::redact_credentials(statement));
  const std::string reason = refusal_excerpt(error.message());
  if (const auto* failed = error.get_if<core::errors::Query>();
      failed != nullptr && refused_as_read_only(failed->message)) {
    // Goes straight to mcp_audit_event: the error is a Query error, for which denial_label has no
    // label, so mcp_audit_denial would write nothing.
    core::McpAuditInfo info = mcp_audit_info(client_id, std::nullopt);
    auto writing = mcp_audit_event("system", core::AuditAction::McpDenied,
                                   "read_only_mode: " + excerpt + " (refused by the database: " + reason + ")", false,
                                   std::move(info));
    co_await std::move(writing);
    co_return;
  }
  auto writing = mcp_audit_event("system", core::AuditAction::Query, excerpt + " (failed: " + reason + ")", false,
                                 mcp_audit_info(client_id, std::nullopt));
  co_await std::move(writing);
}

// Takes the expired requests out of the pairing state and writes one entry for each. The entries
// carry the name given in the request but no client id.
boost::asio::awaitable<void> McpState::mcp_flush_expired_pairings() {
  for (auto& expired : s_.mcp_pairing.take_expired_unanswered()) {
    core::McpAuditInfo info;
    // Copied, not moved, because the name is used again in the details below.
    info.client_name = expired.client_name;
    if (!expired.pubkey_fingerprint.empty()) info.pubkey_fingerprint = std::move(expired.pubkey_fingerprint);
    info.while_locked = db_.master_key().is_locked();
    std::string details = "MCP pairing request from '" + expired.client_name + "' expired unanswered";
    auto writing =
        mcp_audit_event("system", core::AuditAction::McpPairExpired, std::move(details), false, std::move(info));
    co_await std::move(writing);
  }
}

void McpState::mcp_record_tool_activity() {
  const auto now = s_.mcp_clock->now();
  std::lock_guard lock(s_.mcp_tool_activity_mutex);
  s_.mcp_last_tool_activity = now;
}

// Empty until the first tool activity is recorded; after that, seconds with a fraction, so 1500 ms
// gives 1.5. The clock is read under the lock and is the same one that stamped the activity, so
// the two times can be subtracted.
std::optional<double> McpState::mcp_last_activity_secs_ago() const {
  std::lock_guard lock(s_.mcp_tool_activity_mutex);
  if (!s_.mcp_last_tool_activity) return std::nullopt;
  const auto elapsed = s_.mcp_clock->now() - *s_.mcp_last_tool_activity;
  return std::chrono::duration<double>(elapsed).count();
}

}  // namespace zevrindb::sdk
