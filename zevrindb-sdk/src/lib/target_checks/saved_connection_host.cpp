#include <string>

#include <fmt/format.h>

#include "lib/target_checks/messages.hpp"
#include "zevrindb/core/entities/connection/host_order.hpp"
#include "zevrindb/sdk/target_checks.hpp"

namespace zevrindb::sdk {

CheckResult validate_saved_connection_host(std::string_view database_type, std::string_view host,
                                           const core::AdvancedOptions* options) {
  if (const auto kind = core::database_type_from_str(database_type); kind && *kind == core::DatabaseType::Sqlite) {
    return validate_sqlite_path_inline(host);
  }
  // The port plays no part here; 1 only fills entries written without one.
  const auto hosts = core::parse_hosts(host, 1);
  if (!hosts) return refuse(fmt::format("Saved connection host is invalid: {}", hosts.error().message()));
  for (const core::HostPort& entry : *hosts) {
    if (auto checked = validate_single_host_no_smuggling(entry.host); !checked) return checked;
  }
  if (options == nullptr) return {};
  if (const auto* mssql = options->get_if<core::MssqlAdvancedOptions>(); mssql && mssql->failover_partner) {
    return validate_single_host_no_smuggling(*mssql->failover_partner);
  }
  if (const auto* oracle = options->get_if<core::OracleAdvancedOptions>();
      oracle && oracle->connection_string_override) {
    return refuse(
        "Oracle connection_string_override is not permitted on saved-connection reconnect \u2014 re-enter via "
        "/api/connect");
  }
  return {};
}

}  // namespace zevrindb::sdk
