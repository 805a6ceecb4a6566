#pragma once

// Text-only checks that a connection can lead only to a database server: no
// Unix-domain socket, no cloud instance-metadata endpoint, no SQLite file on a
// network share or inside an operating-system directory. They read no file,
// resolve no name and make no network call; every refusal is a `Connection`
// error with a fixed message and changes nothing.
//
// Two families share one implementation: the checks of a connection typed in
// (connect routes, database switching) and the checks of a stored target
// before a saved connection is reconnected. They differ only in a few texts
// and in what the stored target may carry.

#include <expected>
#include <string_view>

#include "zevrindb/core/database_type.hpp"
#include "zevrindb/core/entities/connection/advanced_options.hpp"
#include "zevrindb/core/entities/connection/connection_info.hpp"
#include "zevrindb/core/error.hpp"

namespace zevrindb::sdk {

using CheckResult = std::expected<void, core::ZevrinDbError>;

// ---- Connections typed in ----

// The whole connection: options against the kind, every host, the SQLite
// paths (host and database) and the DynamoDB endpoint.
CheckResult validate_connect_info(const core::ConnectionInfo& info);
// One host; SQLite hosts are file paths and always pass.
CheckResult validate_connect_host(core::DatabaseType kind, std::string_view host);
// One SQLite file path.
CheckResult validate_sqlite_path(std::string_view path);

// ---- Saved connections before a reconnect ----

// `database_type` is the stored kind text; a text that does not parse is
// checked as a network host list.
CheckResult validate_saved_connection_host(std::string_view database_type, std::string_view host,
                                           const core::AdvancedOptions* options);
CheckResult validate_single_host_no_smuggling(std::string_view host);
CheckResult validate_sqlite_path_inline(std::string_view path);

}  // namespace zevrindb::sdk
