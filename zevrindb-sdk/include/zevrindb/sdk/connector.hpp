#pragma once

// Opens sessions: typed-in and saved connections, their target checks and
// connection tests, and the Entra sign-ins one session lends another.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zevrindb/core/entities/connection/connection_info.hpp"
#include "zevrindb/core/entities/storage_models/saved_connection.hpp"
#include "zevrindb/core/error.hpp"
#include "zevrindb/core/secret_string.hpp"
#include "zevrindb/core/storage_namespace.hpp"
#include "zevrindb/core/traits/driver.hpp"
#include "zevrindb/sdk/engine_service.hpp"

namespace zevrindb::sdk {

// Where a session's settings persist, as `connect_with_context_inner` takes it.
struct ConnectContext {
  std::optional<std::string> user_id = {};
  std::optional<std::string> resource_id = {};
  std::optional<core::PersistenceMode> session_persistence = {};  // absent behaves as User
  bool may_lend_entra = false;                                    // the session may lend its Entra access token
  bool entra_borrowed = false;                                    // the record's password is a borrowed access token
  bool read_only = false;                                         // create the driver through the read-only path
};

class HostResolver;

class Connector : public detail::EngineService {
 public:
  using EngineService::EngineService;

  // A typed-in connection's target checks: the text checks, then the
  // addresses its hosts resolve to (with the engine's resolver).
  Result<void> check_typed_in_target(core::ConnectionInfo info);

  struct TestConnectionResult {
    std::uint64_t latency_ms = 0;  // from the start to the opened driver
    std::optional<std::string> server_version;
    std::optional<std::string> driver_mode;
  };
  // Opens a driver of its own (never a session) and tries it; the driver is
  // released when this returns. An open past `TestConnectionLimits::open`
  // or a test past `test` is a Connection error "Connection test timed out
  // after {} seconds"; no version within `version` reads as none.
  Result<TestConnectionResult> test_connection(core::ConnectionInfo info);
  struct TestConnectionLimits {
    std::chrono::milliseconds open{90'000};
    std::chrono::milliseconds test{30'000};
    std::chrono::milliseconds version{30'000};
  };
  // Test seam: shorter limits for a server that never answers.
  void set_test_connection_limits_for_testing(TestConnectionLimits limits) noexcept;

  // Opens a tested driver for `info` and registers the session: the session
  // manager's record, then the ActiveSession, then the SessionSecrets, then
  // one audit entry. Returns the 43-character token. Nothing is registered
  // when a step before the session manager's fails.
  Result<std::string> connect_with_context_inner(const core::ConnectionInfo& info, ConnectContext context);
  // A new driver through the registry; with `read_only`, the kind's
  // read-only driver when it has one. Stores nothing.
  Result<std::unique_ptr<core::DatabaseDriver>> connect_driver(const core::ConnectionInfo& info, bool read_only);
  // The record, or a copy with the kind's default database; Oracle needs one.
  static std::expected<core::WithDefaultDatabase, core::ZevrinDbError> resolve_connection_database(
      const core::ConnectionInfo& info);
  // The record the driver receives: a copy, except that an Entra password
  // sign-in is exchanged for an access token first.
  static Result<core::ConnectionInfo> driver_connection_info(const core::ConnectionInfo& info);
  // "Entra ID connection '{name}' has no active sign-in. ..."
  static core::ZevrinDbError entra_no_sign_in_error(std::string_view connection_name);
  // The 12-digit hash of host:port/database that keys a connection's workspace.
  static std::string compute_conn_hash(const core::ConnectionInfo& info);

  // ---- Entra lending ----

  // Whether a live session may lend its Entra token to that SQL Server.
  bool has_lendable_session(std::string_view host, std::optional<std::uint16_t> port) const;

  // ---- Saved connect and lending ----

  // Opens a saved connection by its id: a local record of the namespace's
  // profile, or "vault:{vault}:{record}" for a vault record. Checks the
  // target (text, then resolved addresses), settles the password (the
  // override, a token lent by a desktop session for an MCP connect, the
  // secret store or the vault record), connects and, for a local record,
  // stamps its `updated_at` (a failed stamp is ignored). Returns the token.
  Result<std::string> connect_saved(std::string storage_namespace, std::string conn_id,
                                    std::optional<std::string> user_id,
                                    std::optional<core::SecretString> password_override);
  // The same; `for_mcp` opens the session read-only, may borrow an Entra
  // token and never lends one.
  Result<std::string> connect_saved_inner(std::string storage_namespace, std::string conn_id,
                                          std::optional<std::string> user_id,
                                          std::optional<core::SecretString> password_override, bool for_mcp);

  struct EntraBorrow {
    enum class Outcome { NotApplicable, NoLender, Borrowed };
    Outcome outcome = Outcome::NotApplicable;
    core::SecretString token;  // set when Borrowed
  };
  // The token of the lender to that SQL Server opened last, or none.
  std::optional<core::SecretString> borrow_entra_token(std::string_view host, std::optional<std::uint16_t> port) const;
  // Only an MCP connect without a supplied password of an aad_token SQL
  // Server connection borrows.
  EntraBorrow entra_borrow_for(const core::SavedConnection& connection, bool for_mcp,
                               const std::optional<core::SecretString>& supplied) const;
  // After a borrowing connect: when no lender is left, disconnects the new
  // session and fails with entra_no_sign_in_error.
  Result<void> recheck_entra_lender(std::string connection_name, std::string token, std::string host,
                                    std::optional<std::uint16_t> port, bool entra_borrowed);

  // Where saved and typed-in connects resolve host names; null: the system's.
  void set_host_resolver(std::shared_ptr<const HostResolver> resolver);
};

template <>
Connector& service_of<Connector>(ZevrinDb& engine) noexcept;

}  // namespace zevrindb::sdk
