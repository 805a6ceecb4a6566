/*
 * Opens a database connection and registers it as a session. The flow resolves the database name
 * and the storage namespace, opens and tests a driver, and then has the session manager issue a
 * token under which the live session and its secrets are stored. Up to the token a failure leaves
 * no session behind; after it the two entries are added without waiting, and an audit entry closes
 * the connect. The secrets kept come from the resolved connection record and not from the separate
 * one built for the driver.
 */
#include <array>
#include <chrono>
#include <utility>

#include <fmt/core.h>
#include <openssl/rand.h>

#include "lib/engine_common.hpp"
#include "lib/engine_state.hpp"
#include "zevrindb/auth/entra.hpp"
#include "zevrindb/auth/session.hpp"
#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/ops/ai/schema_context.hpp"
#include "zevrindb/ops/query/query_history.hpp"
#include "zevrindb/ops/schema/catalogue_cache.hpp"
#include "zevrindb/sdk/connector.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk {

namespace {

namespace logging = core::logging;
using core::json::JsonObject;
using core::json::JsonValue;

// The first 12 hexadecimal digits of a random version-4 UUID, all of which are random.
std::expected<std::string, core::ZevrinDbError> draw_incognito_id() {
  std::array<unsigned char, 6> bytes{};
  // Any result other than 1 means the bytes cannot be relied on as random, so no id is made from
  // them.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return std::unexpected(core::ZevrinDbError::internal("random source unavailable"));
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (const unsigned char byte : bytes) {
    // High half first: the byte 0xA7 adds "a7", and six bytes give twelve digits.
    id.push_back(kHex[byte >> 4]);
    id.push_back(kHex[byte & 0x0F]);
  }
  return id;
}

// Finds the Entra user name for the session record. A token login keeps its token in the password
// field, so the name is read out of that token; a password login already has it as the user name.
// Other modes give none, which is recorded as null.
std::optional<std::string> aad_upn(const core::ConnectionInfo& info) {
  switch (info.mssql_auth_mode()) {
    case core::MssqlAuthMode::aad_token:
      return auth::upn_from_jwt(info.password.expose_secret());
    case core::MssqlAuthMode::aad_password:
      return info.username;
    default:
      return std::nullopt;
  }
}

JsonValue text_or_null(const std::optional<std::string>& text) { return text ? JsonValue(*text) : JsonValue(); }

// A SQL Server session opened with an Entra token as stored (not inferred) may
// lend it to MCP sessions.
bool may_lend(const core::ConnectionInfo& info, bool may_lend_entra) {
  if (!may_lend_entra || info.database_type != core::DatabaseType::Mssql || !info.advanced_options) return false;
  // Reads the mode from the stored options instead of asking mssql_auth_mode(), so that a mode
  // which was merely inferred does not make the token lendable.
  const auto* mssql = info.advanced_options->get_if<core::MssqlAdvancedOptions>();
  return mssql != nullptr && mssql->auth_mode == core::MssqlAuthMode::aad_token;
}

}  // namespace

// A read-only request has three outcomes: an error, a read-only driver, or success with no driver,
// which means the engine has no such mode. The last one is logged and falls through to an ordinary
// connection.
Connector::Result<std::unique_ptr<core::DatabaseDriver>> Connector::connect_driver(const core::ConnectionInfo& info,
                                                                                   bool read_only) {
  if (read_only) {
    auto driver = co_await s_.registry.connect_read_only(info);
    if (!driver) co_return std::unexpected(std::move(driver.error()));
    if (*driver) co_return std::move(**driver);
    const std::string_view name = core::display_name(info.database_type);
    logging::info(detail::kSdkTarget, "engine has no session-level read-only; MCP session relies on the SQL rail",
                  {logging::field("database", name)});
  }
  co_return co_await s_.registry.connect(info);
}

Connector::Result<std::string> Connector::connect_with_context_inner(const core::ConnectionInfo& info,
                                                                     ConnectContext context) {
  auto resolved_or = resolve_connection_database(info);
  if (!resolved_or) co_return std::unexpected(std::move(resolved_or.error()));
  const core::WithDefaultDatabase resolved = std::move(*resolved_or);

  // Drawn for each connect whatever the mode, because the namespace computation takes it as an
  // argument.
  auto incognito_id = draw_incognito_id();
  if (!incognito_id) co_return std::unexpected(std::move(incognito_id.error()));
  const auto optional_view = [](const std::optional<std::string>& text) {
    return text ? std::optional<std::string_view>(*text) : std::nullopt;
  };
  // A missing persistence mode is treated as User for the namespace, while the session record
  // below keeps it as null.
  auto ns = core::compute_storage_namespace(context.session_persistence.value_or(core::PersistenceMode::User),
                                            optional_view(context.user_id), optional_view(context.resource_id),
                                            std::string_view(*incognito_id));
  if (!ns) co_return std::unexpected(std::move(ns.error()));
  logging::debug(
      detail::kSdkTarget, "connect_with_context: resolved storage namespace",
      {logging::field("mode", core::debug_string(context.session_persistence)),
       logging::field("user_id_fp", context.user_id ? core::user_id_fingerprint(*context.user_id) : "<none>"),
       logging::field("resource_id", context.resource_id.value_or("<none>")), logging::field("namespace", *ns)});

  // Tested before the driver is opened, so no connection is made that could not be registered
  // afterwards.
  if (!s_.session_manager) co_return std::unexpected(core::ZevrinDbError::internal("Session manager not configured"));

  std::shared_ptr<const core::DatabaseDriver> driver;
  {
    auto driver_info = co_await driver_connection_info(*resolved);
    if (!driver_info) co_return std::unexpected(std::move(driver_info.error()));
    auto created = co_await connect_driver(*driver_info, context.read_only);
    if (!created) co_return std::unexpected(std::move(created.error()));
    driver = std::move(*created);
  }  // the driver's record (an access token, perhaps) goes here

  // A failed test releases the driver without disconnect; so does a caller
  // that stops waiting, once the test has ended on the pool.
  auto test = [driver] { return driver->test_connection(); };
  if (auto tested = co_await core::run_blocking(std::move(test)); !tested) {
    co_return std::unexpected(std::move(tested.error()));
  }
  std::optional<std::string> variant;
  if (auto text = driver->driver_variant()) variant.emplace(*text);

  // Computed from the resolved record, so it does not depend on what was filled in for the driver
  // alone.
  const std::string conn_hash = compute_conn_hash(*resolved);
  JsonObject info_object;
  info_object.append_new("database_type", std::string(core::json_form(resolved->database_type)));
  info_object.append_new("host", resolved->host);
  info_object.append_new("database", resolved->database);
  info_object.append_new("storage_namespace", *ns);
  info_object.append_new("conn_hash", conn_hash);
  info_object.append_new("user_id", text_or_null(context.user_id));
  info_object.append_new("session_persistence",
                         context.session_persistence
                             ? JsonValue(std::string(core::json_form(*context.session_persistence)))
                             : JsonValue());
  // An absent mode compares unequal to Incognito and gives false.
  info_object.append_new("is_incognito", context.session_persistence == core::PersistenceMode::Incognito);
  info_object.append_new("aad_upn", text_or_null(aad_upn(*resolved)));
  info_object.append_new("oracle_driver_mode", text_or_null(variant));
  JsonValue session_info(std::move(info_object));

  // The record is passed without being moved, because the same value becomes the session's info
  // below.
  auto token_or = co_await s_.session_manager->create_session_with_ttl(session_info, s_.session_ttl_secs);
  if (!token_or) co_return std::unexpected(std::move(token_or.error()));
  const std::string token = token_or->value();

  // From here to the audit entry nothing waits: the session manager's record,
  // the ActiveSession and the secrets appear in that order.
  ActiveSession session;
  session.info = std::move(session_info);
  session.driver = driver;
  // The history and both caches are created anew here, so they start empty and are not taken over
  // from another session.
  session.history = std::make_shared<ops::query::QueryHistory>(ops::query::QueryHistory::kSessionCapacity);
  session.schema_cache = std::make_shared<ops::ai::SchemaContextCache>();
  session.catalogue = std::make_shared<ops::schema::CatalogueCache>();
  // The result is kept in a local, so whatever it owns is released when the coroutine ends and not
  // in the middle of the registration.
  auto replaced_session = s_.sessions.insert(token, std::move(session));

  SessionSecrets secrets;
  secrets.host = resolved->host;
  secrets.port = resolved->port;
  secrets.username = resolved->username;
  secrets.password = resolved->password;
  secrets.hosts = resolved->hosts;
  secrets.advanced_options = resolved->advanced_options;
  secrets.ssl_mode = resolved->ssl_mode;
  secrets.database_type = resolved->database_type;
  secrets.read_only = context.read_only;
  secrets.entra_borrowed = context.entra_borrowed;
  // The time is set only for a session that may lend its token; otherwise the field keeps its
  // default.
  if (may_lend(*resolved, context.may_lend_entra)) secrets.entra_lend_since = std::chrono::steady_clock::now();
  auto replaced_secrets = s_.session_secrets.insert(token, std::move(secrets));

  core::AuditEntry entry;
  entry.timestamp = core::UtcTimestamp(std::chrono::system_clock::now());
  entry.session_id = token;
  entry.action = core::AuditAction::Connect;
  // Names the database type and the host, and leaves the user name and password out of the audit
  // text.
  entry.details = fmt::format("Connected to {} at {}", core::display_name(resolved->database_type), resolved->host);
  entry.duration_ms = 0;
  entry.success = true;
  (void)co_await s_.audit->log(std::move(entry));  // a failed audit never fails the connect
  co_return token;
}

}  // namespace zevrindb::sdk
