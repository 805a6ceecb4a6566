#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "lib/engine_common.hpp"
#include "lib/saved_connect/steps.hpp"
#include "zevrindb/core/json/date_time.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/sdk/connector.hpp"
#include "zevrindb/sdk/saved_connections.hpp"

namespace zevrindb::sdk::detail {

namespace logging = core::logging;
using core::ZevrinDbError;

namespace {

std::string utc_now_rfc3339() {
  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  return core::json::format_date_time(now, core::json::UtcSuffix::PlusZero);
}

}  // namespace

SavedConnectResult connect_local_record(ZevrinDb& engine, SavedConnectRequest request) {
  const std::shared_ptr<StorageRepository> repository = engine.storage_repo();
  if (!repository) co_return std::unexpected(storage_not_configured());
  auto profile = co_await repository->load_profile(request.storage_namespace);
  if (!profile) co_return std::unexpected(std::move(profile.error()));
  const auto found = std::ranges::find_if(profile->saved_connections,
                                          [&](const core::SavedConnection& c) { return c.id == request.conn_id; });
  if (found == profile->saved_connections.end()) {
    co_return std::unexpected(
        ZevrinDbError::not_found(fmt::format("Saved connection '{}' not found", request.conn_id)));
  }
  const core::SavedConnection record = std::move(*found);

  if (auto checked = co_await check_saved_target(record, request.resolver); !checked) {
    co_return std::unexpected(std::move(checked.error()));
  }

  std::optional<core::SecretString> password = std::move(request.password_override);
  auto borrow = engine.connector().entra_borrow_for(record, request.for_mcp, password);
  if (borrow.outcome == Connector::EntraBorrow::Outcome::NoLender) {
    co_return std::unexpected(Connector::entra_no_sign_in_error(record.name));
  }
  const bool borrowed = borrow.outcome == Connector::EntraBorrow::Outcome::Borrowed;
  if (borrowed) password = std::move(borrow.token);

  if (!password && record.has_password) {
    auto stored = engine.saved_connections().read_saved_connection_password(request.storage_namespace, request.conn_id);
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    if (!*stored) co_return std::unexpected(ZevrinDbError(core::errors::PasswordRequired{record.name}));
    password = std::move(*stored);
  }

  const auto kind = core::database_type_from_str(record.database_type);
  if (!kind) co_return std::unexpected(ZevrinDbError::internal(kind.error()));
  if (*kind != core::DatabaseType::Postgres && record.hosts) {
    logging::warn(kSdkTarget,
                  "Saved connection has hosts set for a non-Postgres driver; ignoring at reconnect (data should never "
                  "have been written; check the SavedConnection editor)",
                  {logging::field("conn_id", request.conn_id), logging::field("database_type", record.database_type)});
  }
  const core::ConnectionInfo info =
      saved_connection_info(record, *kind, record.username, password ? std::move(*password) : core::SecretString());
  password.reset();

  auto token = co_await connect_record(engine, info, request, borrowed);
  if (!token) co_return std::unexpected(std::move(token.error()));
  auto rechecked =
      co_await engine.connector().recheck_entra_lender(record.name, *token, record.host, record.port, borrowed);
  if (!rechecked) co_return std::unexpected(std::move(rechecked.error()));

  auto stamp = [id = request.conn_id,
                now = utc_now_rfc3339()](core::Profile& stored) -> std::expected<void, ZevrinDbError> {
    const auto entry =
        std::ranges::find_if(stored.saved_connections, [&](const core::SavedConnection& c) { return c.id == id; });
    if (entry != stored.saved_connections.end()) entry->updated_at = now;
    return {};
  };
  // The session is open either way; a stamp that cannot be saved only costs the time stamp.
  (void)co_await repository->update_profile(request.storage_namespace, std::move(stamp));
  co_return std::move(*token);
}

}  // namespace zevrindb::sdk::detail
