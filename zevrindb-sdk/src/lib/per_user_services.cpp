/*
 * Answers questions about one session from the shared session map: its handles, a query or AI
 * engine for it, its namespace and its workspace key. Each map lookup runs a callback that copies
 * out what is needed, so no coroutine waits inside one. A query engine is made in two stages:
 * inputs are copied from the session and the engine gets the built-in limits, then the user's
 * stored settings are laid over them when a storage repository exists. The forms ending in _now do
 * not suspend; their nullopt sends the caller to the awaited form.
 */
#include <algorithm>
#include <utility>

#include "lib/engine_state.hpp"
#include "zevrindb/auth/session.hpp"
#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/ops/query/query_history.hpp"
#include "zevrindb/sdk/ai_service.hpp"
#include "zevrindb/sdk/master_key.hpp"
#include "zevrindb/sdk/session_services.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk {

namespace {

using core::ZevrinDbError;
using core::json::JsonValue;

// Null covers both a missing key and an info that is no object, so callers need one check. The
// pointer leads into `info` and must not be kept beyond the lookup that lent it.
const JsonValue* member(const JsonValue& info, std::string_view key) {
  return info.is_object() ? info.as_object().find(key) : nullptr;
}

// A number or a null under the key reads the same as no key at all.
std::optional<std::string> text_member(const JsonValue& info, std::string_view key) {
  const JsonValue* value = member(info, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->as_string();
}

// `workspace_key` when present (a non-text value counts as none), else `conn_hash`.
std::optional<std::string> workspace_key_of(const JsonValue& info) {
  if (member(info, "workspace_key") != nullptr) return text_member(info, "workspace_key");
  return text_member(info, "conn_hash");
}

// The values are positional, so their order must follow that of SessionHandles. The two flags,
// pin_dirty and schema_pending, are easily swapped unnoticed.
SessionHandles handles_of(const ActiveSession& session) {
  return SessionHandles{session.driver,    session.pinned_session, session.current_schema,
                        session.pin_dirty, session.schema_pending, session.execution_guard};
}

}  // namespace

// A value out of range is moved to the nearer bound, not refused, so an odd setting cannot by
// itself fail a statement.
std::uint32_t SessionServices::clamp_query_timeout_secs(std::uint32_t seconds) noexcept {
  return std::clamp<std::uint32_t>(seconds, core::kMinQueryTimeoutSecs, core::kMaxQueryTimeoutSecs);
}

// Either half may be none; a session with neither text gives a key of two empty optionals.
SessionServices::CacheKey SessionServices::session_cache_key(const JsonValue& info) {
  return SessionServices::CacheKey{text_member(info, "storage_namespace"), workspace_key_of(info)};
}

// Needs the map's exclusive access because other lookups read the same info under shared access.
// False means that the token is unknown or its info is no object, and nothing was written.
bool SessionServices::set_session_info_key(std::string_view token, std::string key, JsonValue value) {
  return s_.sessions.exclusive(token, [&](auto& map) {
    const auto found = map.find(token);
    if (found == map.end() || !found->second.info.is_object()) return false;
    found->second.info.as_object().set(std::move(key), std::move(value));
    return true;
  });
}

// The copies stay usable after the lookup ends, but nothing here stops the session from being
// switched or closed meanwhile. A caller that needs it to stay put must hold its execution guard.
std::expected<SessionHandles, ZevrinDbError> SessionServices::session_handles(std::string_view token) const {
  return s_.sessions.shared(token, [](const ActiveSession* session) -> std::expected<SessionHandles, ZevrinDbError> {
    if (session == nullptr) return std::unexpected(core::errors::SessionNotFound{});
    return handles_of(*session);
  });
}

// Three outcomes: an error for an unknown token, nullopt when the read guard cannot be had at
// once, or the guard together with the handles. Both come from one lookup, so they belong to the
// same session.
std::optional<std::expected<SessionServices::HeldHandles, ZevrinDbError>> SessionServices::session_handles_held_now(
    std::string_view token) const {
  using Held = std::expected<HeldHandles, ZevrinDbError>;
  // Taking the guard never waits, nor calls back into the map.
  return s_.sessions.shared(token, [](const ActiveSession* session) -> std::optional<Held> {
    if (session == nullptr) return Held(std::unexpected(core::errors::SessionNotFound{}));
    std::optional<AsyncRwLock::ReadGuard> guard = session->execution_guard->try_read();
    if (!guard) return std::nullopt;
    // The guard travels with the handles: as long as the caller keeps the result, a writer such as
    // a database switch has to wait.
    return Held(std::in_place, std::move(*guard), handles_of(*session));
  });
}

// The driver is asked inside the lookup, so the answer comes from the driver the session has at
// that moment.
std::expected<core::DatabaseMetadata, ZevrinDbError> SessionServices::database_metadata(std::string_view token) const {
  return s_.sessions.shared(token,
                            [](const ActiveSession* session) -> std::expected<core::DatabaseMetadata, ZevrinDbError> {
                              if (session == nullptr) return std::unexpected(core::errors::SessionNotFound{});
                              return session->driver->database_metadata();
                            });
}

namespace {

// What a statement's engine takes from its session, cloned in one lookup:
// copying the whole session (its info object above all) cost more than the
// rest of building the engine.
struct EngineInputs {
  std::shared_ptr<const core::DatabaseDriver> driver;
  std::shared_ptr<ops::query::QueryHistory> history;
  std::shared_ptr<ops::ai::SchemaContextCache> schema_cache;
  std::shared_ptr<ops::schema::CatalogueCache> catalogue;
  // Set when the info has an mcp_client_id of whatever type, so it can be true while the id below
  // is none.
  bool for_mcp = false;
  std::optional<std::string> mcp_client_id;  // when the client's id is text
  // When none, the awaited engine builder looks the namespace up elsewhere and the _now form gives
  // up.
  std::optional<std::string> storage_namespace;
};

// The session pointer is good only inside the callback. The shared pointers copied here keep the
// driver, history and caches alive even if the session leaves the map before the engine is built.
std::expected<EngineInputs, ZevrinDbError> engine_inputs(const detail::EngineState& s, std::string_view token) {
  return s.sessions.shared(token, [](const ActiveSession* session) -> std::expected<EngineInputs, ZevrinDbError> {
    if (session == nullptr) return std::unexpected(core::errors::SessionNotFound{});
    EngineInputs inputs;
    inputs.driver = session->driver;
    inputs.history = session->history;
    inputs.schema_cache = session->schema_cache;
    inputs.catalogue = session->catalogue;
    if (const JsonValue* client = member(session->info, "mcp_client_id")) {
      inputs.for_mcp = true;
      if (client->is_string()) inputs.mcp_client_id = client->as_string();
    }
    inputs.storage_namespace = text_member(session->info, "storage_namespace");
    return inputs;
  });
}

ops::query::QueryEngine build_query_engine(detail::EngineState& s, ZevrinDb& db, std::string_view token,
                                           const EngineInputs& inputs) {
  // A copy, so that raising the rail or applying a user's settings changes this engine alone.
  ops::query::QueryLimits limits = s.query_limits;
  std::optional<core::McpAuditInfo> mcp;
  // Whatever the value, a session opened for an MCP client gets the rail.
  if (inputs.for_mcp) limits.read_only_rail = true;
  // A client id that is not text, say 42, still got the read-only rail above but leaves no audit
  // details, there being no id to record.
  if (inputs.mcp_client_id) {
    core::McpAuditInfo details;
    details.client_id = *inputs.mcp_client_id;
    // A client the pairing does not know is recorded by its id alone.
    if (auto paired = s.mcp_pairing.client(*inputs.mcp_client_id)) details.client_name = std::move(paired->name);
    details.policy_mode = core::McpMode::ReadOnly;
    // Read once, when the engine is built; a lock or unlock during the statement does not alter
    // the record.
    details.while_locked = db.master_key().is_locked();
    mcp = std::move(details);
  }
  auto engine = ops::query::QueryEngine::with_history(inputs.driver, limits, s.audit, std::string(token),
                                                      inputs.history, s.pending_confirmations)
                    .with_schema_cache(inputs.schema_cache)
                    .with_catalogue_cache(inputs.catalogue);
  if (mcp) engine = std::move(engine).with_mcp_audit(std::move(*mcp));
  return engine;
}

}  // namespace

// Carries the built-in limits only. The user's stored timeout and row limit come with
// query_engine_for_user and its _now form.
std::expected<ops::query::QueryEngine, ZevrinDbError> SessionServices::query_engine(std::string_view token) const {
  auto inputs = engine_inputs(s_, token);
  if (!inputs) return std::unexpected(std::move(inputs.error()));
  return build_query_engine(s_, db_, token, *inputs);
}

namespace {

// Replaces the timeout and the select limit and leaves the other limits as they were, so the
// read-only rail of an MCP session survives a user's settings.
void apply_statement_settings(ops::query::QueryEngine& engine, const StorageRepository::StatementSettings& settings) {
  engine.limits().timeout = std::chrono::seconds(SessionServices::clamp_query_timeout_secs(settings.query_timeout));
  engine.limits().select_limit = settings.default_select_limit;
}

}  // namespace

// Here nullopt means that the settings cannot be known without waiting: the session's info has no
// namespace, or the settings are not cached. An unknown token is an error at once.
std::optional<std::expected<ops::query::QueryEngine, ZevrinDbError>> SessionServices::query_engine_for_user_now(
    std::string_view token) {
  auto inputs = engine_inputs(s_, token);
  if (!inputs) return std::unexpected(std::move(inputs.error()));
  std::optional<StorageRepository::StatementSettings> settings;
  // Without a repository there are no settings to wait for, and the engine goes out with the
  // built-in limits.
  if (s_.storage_repo) {
    if (!inputs->storage_namespace) return std::nullopt;
    settings = s_.storage_repo->cached_statement_settings(*inputs->storage_namespace);
    if (!settings) return std::nullopt;
  }
  ops::query::QueryEngine engine = build_query_engine(s_, db_, token, *inputs);
  if (settings) apply_statement_settings(engine, *settings);
  return engine;
}

// Takes the token by value because the coroutine needs it across its waits. The engine is built
// before the first of them, from inputs copied once.
SessionServices::Result<ops::query::QueryEngine> SessionServices::query_engine_for_user(std::string token) {
  auto inputs = engine_inputs(s_, token);
  if (!inputs) co_return std::unexpected(std::move(inputs.error()));
  std::expected<ops::query::QueryEngine, ZevrinDbError> engine = build_query_engine(s_, db_, token, *inputs);
  if (!s_.storage_repo) co_return engine;
  std::optional<std::string> ns = std::move(inputs->storage_namespace);
  if (!ns) {
    // The engine has its own copy of the token by now, so this last use may move it.
    auto looked_up = co_await storage_namespace(std::move(token));
    // A failed namespace lookup fails the whole call, whereas a failed settings read below does
    // not.
    if (!looked_up) co_return std::unexpected(std::move(looked_up.error()));
    ns = std::move(*looked_up);
  }
  auto settings = co_await s_.storage_repo->statement_settings(std::move(*ns));
  if (!settings) co_return engine;  // the built-in limits stay
  apply_statement_settings(*engine, *settings);
  co_return engine;
}

// An empty optional inside a successful result means that no AI registry serves this session;
// errors are kept for failed lookups.
AiService::Result<std::optional<ops::ai::AIQueryEngine>> AiService::ai_engine(std::string token) {
  using Answer = std::optional<ops::ai::AIQueryEngine>;
  {
    // The block ends the lock before the first co_await: a coroutine may resume on another thread,
    // and a shared lock must be released by the thread that took it.
    std::shared_lock lock(s_.ai_registry_lock);
    const bool any = s_.ai_registry != nullptr ||
                     std::any_of(s_.ai_registries_by_namespace.begin(), s_.ai_registries_by_namespace.end(),
                                 [](const auto& slot) { return slot.second != nullptr; });
    // Comes before the session lookup, so with no registry at all even an unknown token gets the
    // empty answer instead of an error.
    if (!any) co_return Answer();
  }
  auto session = s_.find_session(token);
  if (!session) co_return std::unexpected(std::move(session.error()));
  AIRegistry registry;
  if (s_.ai_registry_per_namespace) {
    auto ns = co_await db_.session_services().storage_namespace(token);
    if (!ns) co_return std::unexpected(std::move(ns.error()));
    registry = ai_registry_for(*ns);
  } else {
    registry = ai_registry();
  }
  // The early check was content with a registry of any namespace. This session's own may still
  // have none, or it may have gone since.
  if (!registry) co_return Answer();
  co_return ops::ai::AIQueryEngine(session->driver, std::move(registry))
      .with_query_engine(s_.query_limits, s_.audit, std::move(token), session->history)
      .with_schema_cache(session->schema_cache)
      .with_catalogue_cache(session->catalogue);
}

AiService::Result<std::optional<ops::ai::AIQueryEngine>> AiService::ai_engine_for_user(std::string token) {
  auto engine = co_await ai_engine(token);
  // An error, an empty answer or an engine without stored settings is handed back as it came.
  if (!engine || !*engine || !s_.storage_repo) co_return engine;
  auto ns = co_await db_.session_services().storage_namespace(std::move(token));
  if (!ns) co_return std::unexpected(std::move(ns.error()));
  auto settings = co_await get_ai_settings(std::move(*ns));
  // A failed read or an unset value keeps the engine's own maximum. A stored 0 becomes 1, while 5
  // stays 5.
  if (settings && settings->max_tables) (*engine)->set_max_tables(std::max<std::uint64_t>(*settings->max_tables, 1));
  co_return engine;
}

JsonValue AiService::ai_status(std::string_view storage_namespace) const {
  // One registry is held for the whole answer, so the flag and the list agree. With none, enabled
  // is false and providers is still there as an empty array.
  const AIRegistry registry = ai_registry_for(storage_namespace);
  core::json::ValueBuilder out;
  out.begin_object();
  out.key("enabled");
  out.boolean(registry != nullptr);
  out.key("providers");
  out.begin_array();
  if (registry) {
    for (const ops::ai::ProviderInfo& info : registry->list_providers()) write_json(out, info);
  }
  out.end_array();
  out.end_object();
  return out.take();
}

// Asks the live session first and the session manager second.
SessionServices::Result<std::string> SessionServices::storage_namespace(std::string token) {
  if (auto ns = s_.sessions.shared(token, [](const ActiveSession* session) {
        // None stands both for an unknown session and for a live one without a text namespace;
        // either goes on to the stored record.
        return session ? text_member(session->info, "storage_namespace") : std::nullopt;
      })) {
    co_return std::move(*ns);
  }
  if (!s_.session_manager) co_return std::unexpected(core::errors::SessionNotFound{});
  auto record = co_await s_.session_manager->get_session(core::SessionToken(std::move(token)));
  if (!record) co_return std::unexpected(std::move(record.error()));
  // A record whose namespace is missing or not text falls to "shared", so a found record always
  // yields a name.
  co_return text_member(*record, "storage_namespace").value_or("shared");
}

// Follows the same two steps as storage_namespace. Despite the method's name, a text workspace_key
// wins over conn_hash.
SessionServices::Result<std::string> SessionServices::conn_hash(std::string token) {
  if (auto key = s_.sessions.shared(token, [](const ActiveSession* session) {
        return session ? workspace_key_of(session->info) : std::nullopt;
      })) {
    co_return std::move(*key);
  }
  if (!s_.session_manager) co_return std::unexpected(core::errors::SessionNotFound{});
  auto record = co_await s_.session_manager->get_session(core::SessionToken(std::move(token)));
  if (!record) co_return std::unexpected(std::move(record.error()));
  // A record whose workspace_key is a number ends up as "default" even if it has a conn_hash,
  // since workspace_key_of does not fall through.
  co_return workspace_key_of(*record).value_or("default");
}

std::vector<core::DatabaseType> SessionServices::supported_databases() const { return s_.registry.supported_types(); }

// Hands out the shared counter, not its value, so that a holder can later compare it with the
// number it first read, as agent_config prepares.
std::expected<std::shared_ptr<std::atomic<std::uint64_t>>, core::ZevrinDbError> SessionServices::database_generation(
    std::string_view token) const {
  return s_.sessions.shared(token,
                            [](const ActiveSession* session)
                                -> std::expected<std::shared_ptr<std::atomic<std::uint64_t>>, core::ZevrinDbError> {
                              if (session == nullptr) return std::unexpected(core::errors::SessionNotFound{});
                              return session->database_generation;
                            });
}

}  // namespace zevrindb::sdk
