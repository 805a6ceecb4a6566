#include <chrono>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "lib/engine_state.hpp"
#include "zevrindb/auth/session.hpp"
#include "zevrindb/core/entities/connection/host_order.hpp"
#include "zevrindb/core/json/date_time.hpp"
#include "zevrindb/core/session_token.hpp"
#include "zevrindb/sdk/saved_connections.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk {

using core::ZevrinDbError;

namespace {

// A session record's text member, when it is one.
std::optional<std::string> text_member(const core::json::JsonValue& record, std::string_view key) {
  if (!record.is_object()) return std::nullopt;
  const core::json::JsonValue* value = record.as_object().find(key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->as_string();
}

}  // namespace

SavedConnections::Result<std::string> SavedConnections::save_current_connection(std::string token, std::string name) {
  if (!s_.session_manager) co_return std::unexpected(core::errors::SessionNotFound{});
  auto record = co_await s_.session_manager->get_session(core::SessionToken(token));
  if (!record) co_return std::unexpected(std::move(record.error()));
  const std::string storage_namespace = text_member(*record, "storage_namespace").value_or("shared");

  // Copied under the entry's shared lock, which is released before the save.
  auto copied = s_.session_secrets.shared(token, [](const SessionSecrets* secrets) -> std::optional<SessionSecrets> {
    if (secrets == nullptr) return std::nullopt;
    return *secrets;
  });
  if (!copied) co_return std::unexpected(ZevrinDbError::internal("No credentials available for this session"));
  SessionSecrets& secrets = *copied;

  core::SavedConnection connection;
  connection.id = boost::uuids::to_string(boost::uuids::random_generator()());
  connection.name = std::move(name);
  connection.database_type = std::string(core::json_form(secrets.database_type));
  connection.host = secrets.host;
  connection.port = secrets.port;
  connection.database = text_member(*record, "database").value_or("");
  connection.username = secrets.username;
  if (secrets.advanced_options) connection.advanced_options = secrets.advanced_options->redacted_for_persistence();
  connection.ssl_mode = secrets.ssl_mode;
  connection.hosts = core::postgres_only_hosts(secrets.database_type, std::move(secrets.hosts));
  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  connection.created_at = core::json::format_date_time(now, core::json::UtcSuffix::PlusZero);
  connection.updated_at = connection.created_at;

  std::optional<core::SecretString> password;
  if (!secrets.password.empty()) password = std::move(secrets.password);
  auto stored = co_await save_connection(storage_namespace, std::move(connection), std::move(password));
  co_return stored;
}

}  // namespace zevrindb::sdk
