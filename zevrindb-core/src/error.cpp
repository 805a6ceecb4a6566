/*
 * Turns an error value into text in three forms: a sentence for people, a structural dump for
 * diagnostics, and the bare name of its variant. The error holds a std::variant, and std::visit
 * picks the overload for the alternative it holds, in MessageVisitor for the sentence and in
 * DebugVisitor for the dump. The dump is collected in a DebugWriter that the visitor only refers
 * to, so the text is taken after the visit. A new alternative needs an overload in both visitors
 * and a name at the matching place in the name array.
 */
#include "zevrindb/core/error.hpp"

#include <array>

#include <fmt/format.h>

#include "debug_writer.hpp"

namespace zevrindb::core {
namespace {

// Indexed by ErrorKind's numeric value, so the order here has to follow the enum: value 0 gives
// "Connection" and value 3 gives "InvalidCredentials". The size comes from the variant, so one
// name too many does not compile, but one too few does and leaves an empty view at the end.
constexpr std::array<std::string_view, std::variant_size_v<ZevrinDbError::Variant>> kVariantNames = {
    "Connection",
    "AzureDatabaseUnavailable",
    "OracleClientMissing",
    "InvalidCredentials",
    "PasswordRequired",
    "DatabaseNotFound",
    "MissingDatabase",
    "HostNotFound",
    "HostUnreachable",
    "ConnectTimeout",
    "TlsError",
    "Query",
    "QueryTooLong",
    "QueryTimeout",
    "ReadOnlyMode",
    "ConfirmationRequired",
    "ConnectionLimitReached",
    "Auth",
    "SessionNotFound",
    "UnsupportedDatabase",
    "NotFound",
    "Export",
    "Import",
    "RateLimited",
    "AIServiceError",
    "Internal",
    "BadRequest",
    "NotSupported",
    "VaultAccessDenied",
    "McpClientRevoked",
    "McpNotAuthorized",
    "McpNoSession",
    "McpInvalidClientIdentity",
    "McpStateUnavailable",
    "McpActivityLogFull",
    "McpActivityLimitBelowCurrentSize",
    "Locked",
    "StorageWrite",
    "SecretsUnreadable",
    "RequestTooLarge",
};

// Builds the sentence shown to people; std::visit does not compile if an alternative has no
// overload. Overloads that leave their parameter unnamed answer with fixed text even where the
// error carries data, as ConfirmationRequired does with its operations.
struct MessageVisitor {
  std::string operator()(const errors::Connection& e) const { return "Connection failed: " + e.message; }
  std::string operator()(const errors::AzureDatabaseUnavailable& e) const {
    return fmt::format(
        "Azure SQL database '{}' is currently unavailable (Azure error 40613). It may be paused, "
        "restarting, or undergoing failover. Check the database status in Azure Portal, then retry.",
        e.database);
  }
  std::string operator()(const errors::OracleClientMissing&) const { return "Oracle Instant Client is not installed"; }
  std::string operator()(const errors::InvalidCredentials&) const { return "Invalid username or password"; }
  std::string operator()(const errors::PasswordRequired& e) const {
    return fmt::format("Saved connection '{}' requires a password", e.connection_name);
  }
  std::string operator()(const errors::DatabaseNotFound& e) const {
    return fmt::format("Database '{}' does not exist", e.database);
  }
  std::string operator()(const errors::MissingDatabase& e) const {
    // Only the database type reaches the sentence. The record title, vault name and record type
    // held by this error appear in the debug form alone.
    return fmt::format("{} connections require a database name", display_name(e.db_type));
  }
  std::string operator()(const errors::HostNotFound& e) const {
    return fmt::format("Host '{}' could not be resolved", e.host);
  }
  std::string operator()(const errors::HostUnreachable& e) const {
    return fmt::format("Cannot reach {}:{} \u2014 connection refused or network unreachable", e.host, e.port);
  }
  std::string operator()(const errors::ConnectTimeout& e) const {
    // With host db1, port 5432 and a limit of 30 this reads "Connection to db1:5432 timed out
    // after 30s".
    return fmt::format("Connection to {}:{} timed out after {}s", e.host, e.port, e.timeout_secs);
  }
  std::string operator()(const errors::TlsError& e) const { return "TLS/SSL error: " + e.message; }
  std::string operator()(const errors::Query& e) const { return "Query failed: " + e.message; }
  std::string operator()(const errors::QueryTooLong& e) const {
    return fmt::format("Query too long: {} bytes, max {} bytes", e.actual, e.max);
  }
  std::string operator()(const errors::RequestTooLarge& e) const {
    return fmt::format("Request body too large: {} bytes, max {} bytes", e.actual, e.max);
  }
  std::string operator()(const errors::QueryTimeout& e) const {
    return fmt::format("Query exceeded {}s timeout", e.timeout_secs);
  }
  std::string operator()(const errors::ReadOnlyMode& e) const {
    // A sentence supplied with the error replaces the standard wording whole, and the operation is
    // then not added to it. With an empty sentence and the operation DELETE the text is "Refused:
    // DELETE changes data, and this connection is read-only".
    if (!e.sentence.empty()) return e.sentence;
    return fmt::format("Refused: {} changes data, and this connection is read-only", e.operation);
  }
  std::string operator()(const errors::ConfirmationRequired&) const {
    return "Confirmation required for dangerous operation";
  }
  // Passed through without a prefix, as BadRequest is too, so the code that raises this error has
  // to supply a complete sentence.
  std::string operator()(const errors::ConnectionLimitReached& e) const { return e.message; }
  std::string operator()(const errors::Auth& e) const { return "Authentication failed: " + e.message; }
  std::string operator()(const errors::SessionNotFound&) const { return "Session not found or expired"; }
  std::string operator()(const errors::UnsupportedDatabase& e) const {
    return fmt::format("Unsupported database type: {}", debug_name(e.kind));
  }
  std::string operator()(const errors::NotFound& e) const { return "Not found: " + e.what; }
  std::string operator()(const errors::Export& e) const { return "Export error: " + e.what; }
  std::string operator()(const errors::Import& e) const { return "Import error: " + e.what; }
  std::string operator()(const errors::RateLimited&) const { return "Rate limit exceeded"; }
  std::string operator()(const errors::AIServiceError& e) const { return "AI service error: " + e.reason; }
  // The detail of an internal error is for logs only.
  std::string operator()(const errors::Internal&) const { return "Internal error"; }
  std::string operator()(const errors::BadRequest& e) const { return e.message; }
  std::string operator()(const errors::NotSupported& e) const { return "Not supported: " + e.feature; }
  std::string operator()(const errors::VaultAccessDenied& e) const { return "Zevrin Vault: " + e.message; }
  std::string operator()(const errors::McpClientRevoked&) const { return "MCP client has been revoked"; }
  std::string operator()(const errors::McpNotAuthorized& e) const { return "MCP authorization failed: " + e.message; }
  std::string operator()(const errors::McpNoSession&) const {
    return "No MCP database session for this client \u2014 call the `connect` tool first";
  }
  std::string operator()(const errors::McpInvalidClientIdentity& e) const {
    return "Invalid MCP client identity: " + e.message;
  }
  std::string operator()(const errors::McpStateUnavailable&) const {
    return "MCP state storage is temporarily unavailable \u2014 retry";
  }
  std::string operator()(const errors::McpActivityLogFull&) const {
    return "MCP activity log is full \u2014 ZevrinDB is blocking MCP tool calls until the user clears MCP "
           "activity or raises the size limit in Settings \u2192 MCP";
  }
  std::string operator()(const errors::McpActivityLimitBelowCurrentSize&) const {
    return "MCP activity is already larger than the requested size limit";
  }
  std::string operator()(const errors::Locked&) const { return "App is locked"; }
  std::string operator()(const errors::StorageWrite& e) const { return "Could not save to storage: " + e.cause; }
  std::string operator()(const errors::SecretsUnreadable& e) const {
    return "Saved secrets cannot be opened (" + e.reason +
           "). Nothing has been changed: unlock again, or if the secrets file or its keychain item was damaged, "
           "put back the one they were sealed with or start over with the factory reset.";
  }
};

// These overloads print one field value and are picked by its type; strings go through quoted,
// while numbers and enums are written raw. Ordinary lookup from the optional template further down
// sees only overloads declared before it, so support for another payload type belongs up here.
void debug_value(DebugWriter& w, const std::string& v) { w.quoted(v); }
void debug_value(DebugWriter& w, std::uint64_t v) { w.raw(fmt::to_string(v)); }
void debug_value(DebugWriter& w, std::uint16_t v) { w.raw(fmt::to_string(v)); }
void debug_value(DebugWriter& w, DatabaseType v) { w.raw(debug_name(v)); }
void debug_value(DebugWriter& w, MissingDatabaseRecordType v) { w.raw(debug_name(v)); }
void debug_value(DebugWriter& w, const std::vector<std::string>& v) {
  w.raw("[");
  for (std::size_t i = 0; i < v.size(); ++i) {
    // The separator goes in front of each element but the first, so an empty list gives [] and a
    // single entry has no comma.
    if (i) w.raw(", ");
    w.quoted(v[i]);
  }
  w.raw("]");
}
// Prints an optional as None or Some(...), handing the inner value to the overload for its own
// type: a 16-bit value of 1433 becomes Some(1433).
template <typename T>
void debug_value(DebugWriter& w, const std::optional<T>& v) {
  if (!v) {
    w.raw("None");
    return;
  }
  w.raw("Some(");
  debug_value(w, *v);
  w.raw(")");
}

// Writes the structural form of an error into a DebugWriter it does not own, so that writer has to
// outlive the visitor. The overloads pass a name and their fields to named or tuple, which settle
// the punctuation. Fields appear in the order they are passed, and their labels are typed by hand,
// so a renamed member does not change its label.
struct DebugVisitor {
  DebugWriter& w;
  // Prints a name followed by its labelled fields, as in QueryTooLong { actual: 120, max: 100 }.
  // With no fields the braces are left out at compile time, so RateLimited prints as the bare
  // word.
  template <typename... Fields>
  void named(std::string_view name, const Fields&... fields) {
    w.raw(name);
    if constexpr (sizeof...(Fields) > 0) {
      w.raw(" { ");
      bool first = true;
      // first is captured by reference, so the comma test carries over from one field to the next.
      // The comma fold below runs the lambda from left to right, which keeps the fields in the
      // order given.
      auto one = [&](const auto& field) {
        if (!first) w.raw(", ");
        first = false;
        w.raw(field.first);
        w.raw(": ");
        debug_value(w, field.second);
      };
      (one(fields), ...);
      w.raw(" }");
    }
  }
  // Prints alternatives whose single value has no label, such as NotFound or Export, as the name
  // with the value in parentheses.
  template <typename T>
  void tuple(std::string_view name, const T& value) {
    w.raw(name);
    w.raw("(");
    debug_value(w, value);
    w.raw(")");
  }
  // Pairs a label with a reference to the field. The pair type is spelled out because
  // std::make_pair would store a copy of the value. The reference holds because the pair is used
  // up within the call to named, while the error still exists.
  template <typename V>
  static auto f(std::string_view n, const V& v) {
    return std::pair<std::string_view, const V&>(n, v);
  }

  void operator()(const errors::Connection& e) { named("Connection", f("message", e.message)); }
  void operator()(const errors::AzureDatabaseUnavailable& e) {
    named("AzureDatabaseUnavailable", f("database", e.database));
  }
  void operator()(const errors::OracleClientMissing&) { named("OracleClientMissing"); }
  void operator()(const errors::InvalidCredentials&) { named("InvalidCredentials"); }
  void operator()(const errors::PasswordRequired& e) {
    named("PasswordRequired", f("connection_name", e.connection_name));
  }
  void operator()(const errors::DatabaseNotFound& e) { named("DatabaseNotFound", f("database", e.database)); }
  void operator()(const errors::MissingDatabase& e) {
    named("MissingDatabase", f("db_type", e.db_type), f("record_title", e.record_title), f("vault_name", e.vault_name),
          f("record_type", e.record_type));
  }
  void operator()(const errors::HostNotFound& e) { named("HostNotFound", f("host", e.host)); }
  void operator()(const errors::HostUnreachable& e) { named("HostUnreachable", f("host", e.host), f("port", e.port)); }
  void operator()(const errors::ConnectTimeout& e) {
    named("ConnectTimeout", f("host", e.host), f("port", e.port), f("timeout_secs", e.timeout_secs));
  }
  void operator()(const errors::TlsError& e) { named("TlsError", f("message", e.message)); }
  void operator()(const errors::Query& e) { named("Query", f("message", e.message)); }
  void operator()(const errors::QueryTooLong& e) { named("QueryTooLong", f("actual", e.actual), f("max", e.max)); }
  void operator()(const errors::QueryTimeout& e) { named("QueryTimeout", f("timeout_secs", e.timeout_secs)); }
  void operator()(const errors::ReadOnlyMode& e) {
    named("ReadOnlyMode", f("operation", e.operation), f("sentence", e.sentence));
  }
  void operator()(const errors::ConfirmationRequired& e) {
    named("ConfirmationRequired", f("operations", e.operations), f("confirmation_token", e.confirmation_token));
  }
  void operator()(const errors::ConnectionLimitReached& e) { named("ConnectionLimitReached", f("message", e.message)); }
  void operator()(const errors::Auth& e) { named("Auth", f("message", e.message)); }
  void operator()(const errors::SessionNotFound&) { named("SessionNotFound"); }
  void operator()(const errors::UnsupportedDatabase& e) { tuple("UnsupportedDatabase", e.kind); }
  void operator()(const errors::NotFound& e) { tuple("NotFound", e.what); }
  void operator()(const errors::Export& e) { tuple("Export", e.what); }
  void operator()(const errors::Import& e) { tuple("Import", e.what); }
  void operator()(const errors::RateLimited&) { named("RateLimited"); }
  void operator()(const errors::AIServiceError& e) {
    named("AIServiceError", f("reason", e.reason), f("action", e.action));
  }
  // The detail that MessageVisitor withholds does appear here, so this form belongs in logs and
  // not in a reply to the user.
  void operator()(const errors::Internal& e) { named("Internal", f("message", e.message)); }
  void operator()(const errors::BadRequest& e) { named("BadRequest", f("message", e.message)); }
  void operator()(const errors::NotSupported& e) { named("NotSupported", f("feature", e.feature)); }
  void operator()(const errors::VaultAccessDenied& e) { named("VaultAccessDenied", f("message", e.message)); }
  void operator()(const errors::McpClientRevoked&) { named("McpClientRevoked"); }
  void operator()(const errors::McpNotAuthorized& e) { named("McpNotAuthorized", f("message", e.message)); }
  void operator()(const errors::McpNoSession&) { named("McpNoSession"); }
  void operator()(const errors::McpInvalidClientIdentity& e) {
    named("McpInvalidClientIdentity", f("message", e.message));
  }
  void operator()(const errors::McpStateUnavailable&) { named("McpStateUnavailable"); }
  void operator()(const errors::McpActivityLogFull&) { named("McpActivityLogFull"); }
  void operator()(const errors::McpActivityLimitBelowCurrentSize&) { named("McpActivityLimitBelowCurrentSize"); }
  void operator()(const errors::Locked&) { named("Locked"); }
  void operator()(const errors::StorageWrite& e) { named("StorageWrite", f("cause", e.cause)); }
  void operator()(const errors::SecretsUnreadable& e) { named("SecretsUnreadable", f("reason", e.reason)); }
  void operator()(const errors::RequestTooLarge& e) {
    named("RequestTooLarge", f("actual", e.actual), f("max", e.max));
  }
};

}  // namespace

// Any value other than PamDatabase comes out as DatabaseCredentials, so a third enumerator would
// take that name too until it gets a case of its own.
std::string_view debug_name(MissingDatabaseRecordType kind) noexcept {
  return kind == MissingDatabaseRecordType::PamDatabase ? "PamDatabase" : "DatabaseCredentials";
}

std::string ZevrinDbError::message() const { return std::visit(MessageVisitor{}, value_); }

std::string ZevrinDbError::debug() const {
  DebugWriter w;
  DebugVisitor visitor{w};
  // The visitor returns nothing and writes into w through its reference, so take has to come after
  // this call.
  std::visit(visitor, value_);
  return w.take();
}

// The kind is used as an index without a range check, so it has to be one of the values
// kVariantNames covers. The view points at a string literal and stays valid for the whole run.
std::string_view variant_name(ErrorKind kind) noexcept { return kVariantNames[static_cast<std::size_t>(kind)]; }

// Streams the sentence and not the dump, so an Internal error printed this way shows just
// "Internal error"; debug() gives the detail.
std::ostream& operator<<(std::ostream& os, const ZevrinDbError& error) { return os << error.message(); }

}  // namespace zevrindb::core
