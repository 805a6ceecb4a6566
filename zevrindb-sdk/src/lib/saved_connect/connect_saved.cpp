#include <utility>

#include "lib/engine_state.hpp"
#include "lib/saved_connect/steps.hpp"
#include "zevrindb/core/entities/connection/host_order.hpp"
#include "zevrindb/sdk/connector.hpp"

namespace zevrindb::sdk {

Connector::Result<std::string> Connector::connect_saved(std::string storage_namespace, std::string conn_id,
                                                        std::optional<std::string> user_id,
                                                        std::optional<core::SecretString> password_override) {
  co_return co_await connect_saved_inner(std::move(storage_namespace), std::move(conn_id), std::move(user_id),
                                         std::move(password_override), false);
}

Connector::Result<std::string> Connector::connect_saved_inner(std::string storage_namespace, std::string conn_id,
                                                              std::optional<std::string> user_id,
                                                              std::optional<core::SecretString> password_override,
                                                              bool for_mcp) {
  auto target = detail::parse_vault_conn_id(conn_id);
  detail::SavedConnectRequest request{std::move(storage_namespace),
                                      std::move(conn_id),
                                      std::move(user_id),
                                      std::move(password_override),
                                      for_mcp,
                                      s_.host_resolver};
  if (target) co_return co_await detail::connect_vault_record(db_, std::move(request), std::move(*target));
  co_return co_await detail::connect_local_record(db_, std::move(request));
}

namespace detail {

boost::asio::awaitable<CheckResult> check_saved_target(const core::SavedConnection& record,
                                                       std::shared_ptr<const HostResolver> resolver) {
  const core::AdvancedOptions* options = record.advanced_options ? &*record.advanced_options : nullptr;
  if (auto host = validate_saved_connection_host(record.database_type, record.host, options); !host) co_return host;
  const auto kind = core::database_type_from_str(record.database_type);
  if (kind && *kind == core::DatabaseType::Sqlite) co_return validate_sqlite_path_inline(record.database);
  // The hosts as the driver will get them; a kind that does not parse fails
  // later, and its host text passed the check as a host list.
  std::vector<std::string> hosts;
  if (kind) {
    hosts = network_hosts(saved_connection_info(record, *kind, {}, {}));
  } else if (auto listed = core::parse_hosts(record.host, 1)) {
    for (core::HostPort& entry : *listed) hosts.push_back(std::move(entry.host));
  }
  co_return co_await validate_resolved_host_list(std::move(hosts), std::move(resolver));
}

SavedConnectResult connect_record(ZevrinDb& engine, const core::ConnectionInfo& info,
                                  const SavedConnectRequest& request, bool entra_borrowed) {
  ConnectContext context;
  context.user_id = request.user_id;
  context.may_lend_entra = !request.for_mcp;
  context.entra_borrowed = entra_borrowed;
  context.read_only = request.for_mcp;
  co_return co_await engine.connector().connect_with_context_inner(info, std::move(context));
}

}  // namespace detail
}  // namespace zevrindb::sdk
