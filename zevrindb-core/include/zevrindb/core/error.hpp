#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "zevrindb/core/database_type.hpp"

namespace zevrindb::core {

// The vault record kinds from which a connection can be built.
enum class MissingDatabaseRecordType : std::uint8_t { DatabaseCredentials = 0, PamDatabase = 1 };

std::string_view debug_name(MissingDatabaseRecordType kind) noexcept;

// One struct per failure kind; the order of `ZevrinDbError::Variant` is the
// declared order that `ErrorKind` mirrors.
namespace errors {
struct Connection {
  std::string message;
};
struct AzureDatabaseUnavailable {
  std::string database;
};
struct OracleClientMissing {};
struct InvalidCredentials {};
struct PasswordRequired {
  std::string connection_name;
};
struct DatabaseNotFound {
  std::string database;
};
struct MissingDatabase {
  DatabaseType db_type{};
  std::optional<std::string> record_title;
  std::optional<std::string> vault_name;
  std::optional<MissingDatabaseRecordType> record_type;
};
struct HostNotFound {
  std::string host;
};
struct HostUnreachable {
  std::string host;
  std::uint16_t port = 0;
};
struct ConnectTimeout {
  std::string host;
  std::uint16_t port = 0;
  std::uint64_t timeout_secs = 0;
};
struct TlsError {
  std::string message;
};
struct Query {
  std::string message;
};
struct QueryTooLong {
  std::uint64_t actual = 0;
  std::uint64_t max = 0;
};
struct QueryTimeout {
  std::uint64_t timeout_secs = 0;
};
struct ReadOnlyMode {
  ReadOnlyMode() = default;
  // NOLINTNEXTLINE(google-explicit-constructor): built as ReadOnlyMode{"DELETE"} like its neighbours
  ReadOnlyMode(std::string refused, std::string said = {}) : operation(std::move(refused)), sentence(std::move(said)) {}

  std::string operation;
  // The refusal as one sentence; when empty, one is made from the operation.
  std::string sentence;
};
struct ConfirmationRequired {
  std::vector<std::string> operations;
  std::string confirmation_token;
};
struct ConnectionLimitReached {
  std::string message;
};
struct Auth {
  std::string message;
};
struct SessionNotFound {};
struct UnsupportedDatabase {
  DatabaseType kind{};
};
struct NotFound {
  std::string what;
};
struct Export {
  std::string what;
};
struct Import {
  std::string what;
};
struct RateLimited {};
struct AIServiceError {
  std::string reason;
  std::string action;
};
struct Internal {
  std::string message;
};
struct BadRequest {
  std::string message;
};
struct NotSupported {
  std::string feature;
};
struct VaultAccessDenied {
  std::string message;
};
struct McpClientRevoked {};
struct McpNotAuthorized {
  std::string message;
};
struct McpNoSession {};
struct McpInvalidClientIdentity {
  std::string message;
};
struct McpStateUnavailable {};
struct McpActivityLogFull {};
struct McpActivityLimitBelowCurrentSize {};
struct Locked {};
// A save that did not reach the disk; `cause` is the system's words ("No space left on device").
struct StorageWrite {
  std::string cause;
};
// The saved secrets or the key that seals them cannot be read; `reason` says which and why.
struct SecretsUnreadable {
  std::string reason;
};
// A request body over its route's limit on a route that takes no query text.
struct RequestTooLarge {
  std::uint64_t actual = 0;
  std::uint64_t max = 0;
};
}  // namespace errors

enum class ErrorKind : std::uint8_t {
  Connection,
  AzureDatabaseUnavailable,
  OracleClientMissing,
  InvalidCredentials,
  PasswordRequired,
  DatabaseNotFound,
  MissingDatabase,
  HostNotFound,
  HostUnreachable,
  ConnectTimeout,
  TlsError,
  Query,
  QueryTooLong,
  QueryTimeout,
  ReadOnlyMode,
  ConfirmationRequired,
  ConnectionLimitReached,
  Auth,
  SessionNotFound,
  UnsupportedDatabase,
  NotFound,
  Export,
  Import,
  RateLimited,
  AIServiceError,
  Internal,
  BadRequest,
  NotSupported,
  VaultAccessDenied,
  McpClientRevoked,
  McpNotAuthorized,
  McpNoSession,
  McpInvalidClientIdentity,
  McpStateUnavailable,
  McpActivityLogFull,
  McpActivityLimitBelowCurrentSize,
  Locked,
  StorageWrite,
  SecretsUnreadable,
  RequestTooLarge,
};

// The single error type of the engine, drivers, storage back ends and secret stores.
class ZevrinDbError {
 public:
  using Variant =
      std::variant<errors::Connection, errors::AzureDatabaseUnavailable, errors::OracleClientMissing,
                   errors::InvalidCredentials, errors::PasswordRequired, errors::DatabaseNotFound,
                   errors::MissingDatabase, errors::HostNotFound, errors::HostUnreachable, errors::ConnectTimeout,
                   errors::TlsError, errors::Query, errors::QueryTooLong, errors::QueryTimeout, errors::ReadOnlyMode,
                   errors::ConfirmationRequired, errors::ConnectionLimitReached, errors::Auth, errors::SessionNotFound,
                   errors::UnsupportedDatabase, errors::NotFound, errors::Export, errors::Import, errors::RateLimited,
                   errors::AIServiceError, errors::Internal, errors::BadRequest, errors::NotSupported,
                   errors::VaultAccessDenied, errors::McpClientRevoked, errors::McpNotAuthorized, errors::McpNoSession,
                   errors::McpInvalidClientIdentity, errors::McpStateUnavailable, errors::McpActivityLogFull,
                   errors::McpActivityLimitBelowCurrentSize, errors::Locked, errors::StorageWrite,
                   errors::SecretsUnreadable, errors::RequestTooLarge>;

  template <typename T>
    requires std::is_constructible_v<Variant, T&&>
  ZevrinDbError(T&& value) : value_(std::forward<T>(value)) {}  // NOLINT: implicit by design

  ErrorKind kind() const noexcept { return static_cast<ErrorKind>(value_.index()); }
  const Variant& value() const noexcept { return value_; }

  template <typename T>
  const T* get_if() const noexcept {
    return std::get_if<T>(&value_);
  }
  template <typename T>
  bool is() const noexcept {
    return std::holds_alternative<T>(value_);
  }

  // The user-facing text, unchanged through the API conversion.
  std::string message() const;
  // Structured form for logs: `HostUnreachable { host: "db1", port: 5432 }`.
  std::string debug() const;

  // Shorthands for the kinds raised most often.
  static ZevrinDbError connection(std::string message) { return errors::Connection{std::move(message)}; }
  static ZevrinDbError query(std::string message) { return errors::Query{std::move(message)}; }
  static ZevrinDbError internal(std::string message) { return errors::Internal{std::move(message)}; }
  static ZevrinDbError bad_request(std::string message) { return errors::BadRequest{std::move(message)}; }
  static ZevrinDbError not_found(std::string what) { return errors::NotFound{std::move(what)}; }
  static ZevrinDbError not_supported(std::string feature) { return errors::NotSupported{std::move(feature)}; }

 private:
  Variant value_;
};

std::string_view variant_name(ErrorKind kind) noexcept;

std::ostream& operator<<(std::ostream& os, const ZevrinDbError& error);

}  // namespace zevrindb::core
