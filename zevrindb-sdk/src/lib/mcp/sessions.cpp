// Each paired client's own read-only engine session: opened from a saved
// connection of "shared", marked with the client id, reopened on demand after
// the idle sweep reaped it, and closed on disconnect and revocation.

#include <chrono>
#include <string>
#include <utility>

#include "lib/engine_state.hpp"
#include "lib/mcp/mcp_common.hpp"
#include "zevrindb/auth/session.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/sdk/mcp_checks.hpp"
#include "zevrindb/sdk/mcp_sessions.hpp"
#include "zevrindb/sdk/mcp_state.hpp"
#include "zevrindb/sdk/query_execution.hpp"
#include "zevrindb/sdk/saved_connections.hpp"
#include "zevrindb/sdk/teardown.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk {

namespace logging = core::logging;
using core::ZevrinDbError;
using detail::kMcpNamespace;
using detail::kMcpTarget;

namespace {

using Done = std::expected<void, ZevrinDbError>;

// Key under which the client id is written, both in the live session's info and in the stored
// session record.
constexpr std::string_view kClientKey = "mcp_client_id";

}  // namespace

// While the master key is locked, the password comes from the copies kept at lock; unlocked, kept
// stays empty and no password is passed in. The lookup must come before the connect call, which
// moves connection_id away.
McpSessions::Result<std::string> McpSessions::connect_saved_for_mcp(std::string connection_id) {
  std::optional<core::SecretString> kept;
  if (db_.master_key().is_locked()) kept = s_.mcp_kept_credentials.get(connection_id);
  auto connecting = db_.connector().connect_saved_inner(std::string(kMcpNamespace), std::move(connection_id),
                                                        std::nullopt, std::move(kept), true);
  co_return co_await std::move(connecting);
}

McpSessions::Result<std::string> McpSessions::mcp_open_for(std::string client_id, std::string connection_id) {
  auto connecting = connect_saved_for_mcp(connection_id);
  auto token = co_await std::move(connecting);
  if (!token) {
    // Called for whatever error the open gave, with the error passed along; the caller still
    // receives the failed result unchanged.
    auto auditing = db_.mcp().mcp_audit_locked_open(std::move(client_id), std::move(connection_id), token.error());
    co_await std::move(auditing);
  }
  co_return token;
}

// Marks the session in two places: the live entry, which must exist and hold a JSON object, and
// the stored record, whose absence counts as success. A failed store write is returned as an
// error, and both callers then disconnect the new session.
McpSessions::Result<void> McpSessions::mcp_mark_session(std::string token, std::string client_id) {
  // The outcome leaves the lambda as a plain value, because a co_return inside it could not end
  // the outer coroutine. It also keeps the store's awaits outside the map lock.
  enum class Mark { Done, Missing, NotObject };
  const Mark live = s_.sessions.exclusive(token, [&](auto& map) {
    const auto found = map.find(token);
    if (found == map.end()) return Mark::Missing;
    if (!found->second.info.is_object()) return Mark::NotObject;
    found->second.info.as_object().set(std::string(kClientKey), core::json::JsonValue(client_id));
    return Mark::Done;
  });
  if (live == Mark::Missing) co_return std::unexpected(ZevrinDbError::internal("session vanished before the MCP mark"));
  if (live == Mark::NotObject) co_return std::unexpected(ZevrinDbError::internal("session carries no markable data"));

  auto reading = db_.teardown().get_session(token);
  auto stored = co_await std::move(reading);
  // update_session never brings back a record the store no longer holds.
  if (!stored || !stored->is_object() || !s_.session_manager) co_return Done{};
  stored->as_object().set(std::string(kClientKey), core::json::JsonValue(std::move(client_id)));
  auto writing = s_.session_manager->update_session(core::SessionToken(std::move(token)), std::move(*stored));
  co_return co_await std::move(writing);
}

// Brings a reopened session to the state the client had: mark, then database, then schema, so that
// the schema is set with the database already switched. The first failure ends the sequence and
// leaves the half-restored session for the caller to disconnect.
McpSessions::Result<void> McpSessions::mcp_mark_and_restore(std::string client_id, std::string token,
                                                            McpSessionContext context) {
  auto marking = mcp_mark_session(token, std::move(client_id));
  if (auto marked = co_await std::move(marking); !marked) co_return marked;
  if (context.database) {
    auto switching = db_.teardown().switch_database(token, std::move(*context.database));
    if (auto switched = co_await std::move(switching); !switched) co_return switched;
  }
  if (context.schema) {
    auto setting = db_.query_execution().set_schema(token, std::move(*context.schema));
    if (auto set = co_await std::move(setting); !set) co_return set;
  }
  co_return Done{};
}

// Opens a session for the client and makes it the current one. The old session is closed before
// the new one is opened, so a failed open leaves the client with none. After a successful open,
// each error path disconnects the new token, since otherwise a session would stay open with no
// entry pointing to it.
McpSessions::Result<std::string> McpSessions::mcp_connect(std::string client_id, std::string connection_id) {
  auto hydrating = db_.mcp().mcp_hydrate();
  if (auto hydrated = co_await std::move(hydrating); !hydrated) co_return std::unexpected(std::move(hydrated.error()));
  if (auto allowed = db_.mcp().mcp_authorize_session(client_id, connection_id); !allowed) {
    auto auditing = db_.mcp().mcp_audit_session_denial(client_id, connection_id, allowed.error());
    co_await std::move(auditing);
    co_return std::unexpected(std::move(allowed.error()));
  }

  auto closing = mcp_close_session(client_id);
  co_await std::move(closing);

  auto opening = mcp_open_for(client_id, connection_id);
  auto token = co_await std::move(opening);
  if (!token) co_return std::unexpected(std::move(token.error()));
  const std::string new_token = *token;

  // Marked before it enters the map, so a token that others find there already carries its client
  // id.
  auto marking = mcp_mark_session(new_token, client_id);
  if (auto marked = co_await std::move(marking); !marked) {
    auto dropping = db_.teardown().disconnect(new_token);
    (void)co_await std::move(dropping);
    co_return std::unexpected(std::move(marked.error()));
  }

  // Say two connects of one client overlap: the first installs t1, the second installs t2 and gets
  // t1 back as displaced, which it disconnects. The comparison keeps a call from dropping the
  // session it has just opened.
  auto displaced = s_.mcp_sessions.insert(client_id, McpSessionEntry{connection_id, new_token, {}});
  if (displaced && !token_eq(displaced->session_token, new_token)) {
    // A connect of the same client that finished meanwhile.
    auto dropping = db_.teardown().disconnect(displaced->session_token);
    (void)co_await std::move(dropping);
  }

  // The policy may have changed while the connection was being opened.
  if (auto allowed = db_.mcp().mcp_authorize_session(client_id, connection_id); !allowed) {
    // Erases the entry only if it still holds this call's token; a later connect may have replaced
    // it, and that entry must stay. The session opened here is disconnected in either case.
    s_.mcp_sessions.exclusive(client_id, [&](auto& map) {
      const auto found = map.find(client_id);
      if (found != map.end() && token_eq(found->second.session_token, new_token)) map.erase(found);
    });
    auto dropping = db_.teardown().disconnect(new_token);
    (void)co_await std::move(dropping);
    auto auditing = db_.mcp().mcp_audit_session_denial(client_id, connection_id, allowed.error());
    co_await std::move(auditing);
    co_return std::unexpected(std::move(allowed.error()));
  }

  // Written after the second authorization, so an open that the changed policy refused gets a
  // denial entry and no McpConnect entry.
  std::string details = "MCP client " + client_id + " opened saved connection " + connection_id;
  core::McpAuditInfo info = db_.mcp().mcp_audit_info(client_id, connection_id);
  auto auditing =
      db_.mcp().mcp_audit_event(new_token, core::AuditAction::McpConnect, std::move(details), true, std::move(info));
  co_await std::move(auditing);
  co_return new_token;
}

// Returns a token the client can use now. A session that is still held is returned as it is; one
// that is gone is opened again from the remembered connection and context. A client without an
// entry gets McpNoSession, as reopening needs an earlier connect.
McpSessions::Result<std::string> McpSessions::mcp_ensure_session(std::string client_id) {
  auto hydrating = db_.mcp().mcp_hydrate();
  if (auto hydrated = co_await std::move(hydrating); !hydrated) co_return std::unexpected(std::move(hydrated.error()));

  // Tool calls of one client take turns here, so two calls that meet a reaped session do not both
  // reopen it. Declared before the guard, the shared pointer is destroyed after it and keeps the
  // mutex alive until the unlock.
  const std::shared_ptr<AsyncMutex> lock = db_.key_lock(client_id);
  const AsyncMutex::Guard reopening = co_await lock->lock();

  // Read after the lock is taken: a call that waited sees the token its predecessor installed,
  // finds that session held and returns it.
  const std::optional<McpSessionEntry> entry = s_.mcp_sessions.get(client_id);
  if (!entry) co_return std::unexpected(core::errors::McpNoSession{});
  const std::string& connection_id = entry->connection_id;
  // Asked again on each call, so a policy change also stops a client whose session is still open.
  if (auto allowed = db_.mcp().mcp_authorize_session(client_id, connection_id); !allowed) {
    auto auditing = db_.mcp().mcp_audit_session_denial(client_id, connection_id, allowed.error());
    co_await std::move(auditing);
    co_return std::unexpected(std::move(allowed.error()));
  }

  auto looking = db_.teardown().get_session(entry->session_token);
  if (auto held = co_await std::move(looking); held) co_return entry->session_token;

  // Reaped by the idle sweep.
  auto asking = db_.mcp().mcp_blocked_by_lock();
  if (const bool blocked = co_await std::move(asking); blocked) co_return std::unexpected(core::errors::Locked{});

  // The steady clock measures the duration, as wall-clock changes do not affect it; the audit
  // timestamp below uses the system clock.
  const auto started = std::chrono::steady_clock::now();
  auto opening = mcp_open_for(client_id, connection_id);
  auto token = co_await std::move(opening);
  if (!token) co_return std::unexpected(std::move(token.error()));
  const std::string new_token = *token;

  // Restored before the swap below, so other calls cannot pick up the new token while it still
  // points at the wrong database or schema.
  auto restoring = mcp_mark_and_restore(client_id, new_token, entry->context);
  if (auto restored = co_await std::move(restoring); !restored) {
    auto dropping = db_.teardown().disconnect(new_token);
    (void)co_await std::move(dropping);
    co_return std::unexpected(std::move(restored.error()));
  }

  enum class Install { Installed, Replaced, Gone };
  std::string current;
  // Compare and swap on the token read earlier. If that was t1 and a connect has since installed
  // t2, the result is Replaced: the session opened here is dropped and t2 is returned. An entry
  // that has vanished is not recreated, so a disconnect or revocation is not undone.
  const Install installed = s_.mcp_sessions.exclusive(client_id, [&](auto& map) {
    const auto found = map.find(client_id);
    if (found == map.end()) return Install::Gone;
    if (!token_eq(found->second.session_token, entry->session_token)) {
      current = found->second.session_token;
      return Install::Replaced;
    }
    found->second.session_token = new_token;
    // The entry records the context that the new session was really given.
    found->second.context = entry->context;
    return Install::Installed;
  });
  if (installed != Install::Installed) {
    // A connect, disconnect or revocation came first; it wins.
    auto dropping = db_.teardown().disconnect(new_token);
    (void)co_await std::move(dropping);
    if (installed == Install::Gone) co_return std::unexpected(core::errors::McpNoSession{});
    co_return current;
  }

  const auto elapsed = std::chrono::steady_clock::now() - started;
  core::AuditEntry audit_entry;
  audit_entry.timestamp = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  audit_entry.session_id = new_token;
  audit_entry.action = core::AuditAction::McpReconnect;
  audit_entry.details =
      "MCP client " + client_id + " transparently re-opened saved connection " + connection_id + " after idle reap";
  // Covers open, restore and install, cut to whole milliseconds: 41.9 ms is logged as 41.
  audit_entry.duration_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  audit_entry.success = true;
  audit_entry.mcp = db_.mcp().mcp_audit_info(client_id, connection_id);
  auto logging_entry = s_.audit->log(std::move(audit_entry));
  (void)co_await std::move(logging_entry);
  logging::info(kMcpTarget, "MCP session transparently re-opened",
                {logging::field("client_id", client_id), logging::field("conn_id", connection_id)});
  co_return new_token;
}

// Taking the entry out first means a concurrent caller no longer finds the token once the
// disconnect begins. No entry means nothing to do, and a failed disconnect is ignored because the
// entry is already gone.
boost::asio::awaitable<void> McpSessions::mcp_close_session(std::string client_id) {
  auto entry = s_.mcp_sessions.take(client_id);
  if (!entry) co_return;
  auto dropping = db_.teardown().disconnect(std::move(entry->session_token));
  (void)co_await std::move(dropping);
}

boost::asio::awaitable<void> McpSessions::mcp_disconnect(std::string client_id) {
  auto closing = mcp_close_session(std::move(client_id));
  co_await std::move(closing);
}

// Records the context for a later reopen; the live session is not touched here. Both fields are
// replaced together, so passing a schema without a database clears the remembered database.
std::expected<void, ZevrinDbError> McpSessions::mcp_set_context(std::string_view client_id,
                                                                std::optional<std::string> database,
                                                                std::optional<std::string> schema) {
  const bool found = s_.mcp_sessions.exclusive(client_id, [&](auto& map) {
    const auto entry = map.find(client_id);
    if (entry == map.end()) return false;
    entry->second.context = McpSessionContext{std::move(database), std::move(schema)};
    return true;
  });
  if (!found) return std::unexpected(core::errors::McpNoSession{});
  return {};
}

McpSessions::Result<std::vector<core::McpConnectionSummary>> McpSessions::mcp_list_connections(std::string client_id) {
  auto hydrating = db_.mcp().mcp_hydrate();
  if (auto hydrated = co_await std::move(hydrating); !hydrated) co_return std::unexpected(std::move(hydrated.error()));
  // The client's effective settings are used, unlike in the pairing preview, and the service check
  // comes before the saved connections are read.
  const core::McpSettings settings = db_.mcp().mcp_effective_settings(client_id);
  if (!settings.authorize(core::McpAccess::Service{})) co_return std::unexpected(mcp_unavailable());
  auto listing = db_.saved_connections().get_saved_connections_unified(std::string(kMcpNamespace));
  auto saved = co_await std::move(listing);
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  co_return core::mcp_connection_summaries(std::move(*saved), settings);
}

McpSessions::Result<core::McpPairingGrantPreview> McpSessions::mcp_pairing_grant_preview() {
  auto hydrating = db_.mcp().mcp_hydrate();
  if (auto hydrated = co_await std::move(hydrating); !hydrated) co_return std::unexpected(std::move(hydrated.error()));
  // Not yet paired: no client override applies.
  core::McpSettings settings = s_.mcp_pairing.settings();
  if (!settings.authorize(core::McpAccess::Service{})) co_return std::unexpected(mcp_unavailable());
  auto listing = db_.saved_connections().get_saved_connections_unified(std::string(kMcpNamespace));
  auto saved = co_await std::move(listing);
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  // Computed before the return, which moves settings into the preview.
  auto connections = core::mcp_grant_connections(std::move(*saved), settings);
  co_return core::McpPairingGrantPreview{std::move(settings), std::move(connections)};
}

}  // namespace zevrindb::sdk
