#pragma once

// Pieces of a saved-connection connect that need no engine: reading a
// vault-bound identifier and turning a stored record into the connection
// record the drivers receive.

#include <optional>
#include <string>
#include <string_view>

#include "zevrindb/core/database_type.hpp"
#include "zevrindb/core/entities/connection/connection_info.hpp"
#include "zevrindb/core/entities/storage_models/saved_connection.hpp"
#include "zevrindb/core/secret_string.hpp"
#include "zevrindb/sdk/vault.hpp"

namespace zevrindb::sdk::detail {

using sdk::parse_vault_conn_id;
using sdk::VaultConnId;

// The record's target and options with the given sign-in; only PostgreSQL
// keeps the structured host list, and an absent TLS mode is "prefer".
core::ConnectionInfo saved_connection_info(const core::SavedConnection& record, core::DatabaseType kind,
                                           std::string username, core::SecretString password);

}  // namespace zevrindb::sdk::detail
