#pragma once

// The two roads of a saved-connection connect (a record of the profile, a
// vault record) and the steps they share.

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "lib/saved_connect/saved_record.hpp"
#include "zevrindb/sdk/target_checks.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk::detail {

using SavedConnectResult = boost::asio::awaitable<std::expected<std::string, core::ZevrinDbError>>;

struct SavedConnectRequest {
  std::string storage_namespace;
  std::string conn_id;
  std::optional<std::string> user_id;
  std::optional<core::SecretString> password_override;
  bool for_mcp = false;
  std::shared_ptr<const HostResolver> resolver;
};

// The stored target by its texts (the host or SQLite file, and a SQLite
// database path), then by the addresses its hosts resolve to; before any
// secret is read or token borrowed.
boost::asio::awaitable<CheckResult> check_saved_target(const core::SavedConnection& record,
                                                       std::shared_ptr<const HostResolver> resolver);

// The connect step: read-only and never lending for MCP.
SavedConnectResult connect_record(ZevrinDb& engine, const core::ConnectionInfo& info,
                                  const SavedConnectRequest& request, bool entra_borrowed);

SavedConnectResult connect_local_record(ZevrinDb& engine, SavedConnectRequest request);
SavedConnectResult connect_vault_record(ZevrinDb& engine, SavedConnectRequest request, VaultConnId target);

}  // namespace zevrindb::sdk::detail
