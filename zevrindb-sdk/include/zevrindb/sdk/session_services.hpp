#pragma once

// What the engine holds for one session: its query engine, handles,
// metadata, namespace and workspace, its info, and the browser sessions
// without a database connection.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zevrindb/core/database_type.hpp"
#include "zevrindb/core/error.hpp"
#include "zevrindb/core/json/value.hpp"
#include "zevrindb/ops/query/query_engine.hpp"
#include "zevrindb/sdk/active_session.hpp"
#include "zevrindb/sdk/async_rw_lock.hpp"
#include "zevrindb/sdk/engine_service.hpp"

namespace zevrindb::sdk {

class SessionServices : public detail::EngineService {
 public:
  using EngineService::EngineService;

  // The registry's kinds, in no particular order.
  std::vector<core::DatabaseType> supported_databases() const;
  // The session's counter, raised by each database switch.
  std::expected<std::shared_ptr<std::atomic<std::uint64_t>>, core::ZevrinDbError> database_generation(
      std::string_view token) const;

  // A fresh query engine on the session's driver and history, with the
  // engine's limits; a session opened for an MCP client (`mcp_client_id` in
  // its info) gets the read-only rail.
  std::expected<ops::query::QueryEngine, core::ZevrinDbError> query_engine(std::string_view token) const;
  // query_engine with the user's saved time-out (clamped to 5..3600 s) and
  // select limit; a profile that does not load leaves the engine's limits.
  Result<ops::query::QueryEngine> query_engine_for_user(std::string token);
  // query_engine_for_user when it needs no wait (the session names its
  // namespace and that namespace's settings are cached); none otherwise.
  std::optional<std::expected<ops::query::QueryEngine, core::ZevrinDbError>> query_engine_for_user_now(
      std::string_view token);
  std::expected<SessionHandles, core::ZevrinDbError> session_handles(std::string_view token) const;
  // The handles with the session's execution guard taken for reading, both
  // in one lookup (so they are the guard's session's); none when the guard
  // would have to wait.
  using HeldHandles = std::pair<AsyncRwLock::ReadGuard, SessionHandles>;
  std::optional<std::expected<HeldHandles, core::ZevrinDbError>> session_handles_held_now(std::string_view token) const;
  std::expected<core::DatabaseMetadata, core::ZevrinDbError> database_metadata(std::string_view token) const;
  // The session's namespace, else the session manager's record's, else "shared".
  Result<std::string> storage_namespace(std::string token);
  // The session's workspace key (`workspace_key`, else `conn_hash`), falling
  // back to the session manager's record and finally "default".
  Result<std::string> conn_hash(std::string token);
  struct CacheKey {
    std::optional<std::string> storage_namespace;
    std::optional<std::string> workspace_key;
  };
  static CacheKey session_cache_key(const core::json::JsonValue& info);
  // Sets one key of a live session's info (`workspace_key` from connection
  // groups, `mcp_client_id` from the MCP side); false without the session.
  bool set_session_info_key(std::string_view token, std::string key, core::json::JsonValue value);
  static std::uint32_t clamp_query_timeout_secs(std::uint32_t seconds) noexcept;

  // The session manager's record of the token (the lookup restarts its idle
  // time), without its `_credentials` member.
  Result<core::json::JsonValue> session_info(std::string token);
  // What the front-end shows of a connected session, keys in this order:
  // connected, database_type, host, database, schemas, metadata, aad_upn,
  // oracle_driver_mode, connection_id. SessionNotFound for a session with no
  // database connection (an app session).
  Result<core::json::JsonValue> session_summary(std::string token);
  // A browser session without a database connection ({"kind": "app"}) and
  // its audit entry; Locked while the secrets vault is locked.
  Result<std::string> create_app_session();
};

template <>
SessionServices& service_of<SessionServices>(ZevrinDb& engine) noexcept;

}  // namespace zevrindb::sdk
