#pragma once

// The tds client's errors as the sanitiser reads them, so the SQL Server
// driver can sanitise them, test them for a dead connection and classify a
// failed connect.

#include "tds/error.hpp"
#include "zevrindb/error_sanitize/tds_sanitize.hpp"

namespace zevrindb::driver_mssql {

// Every field the sanitiser reads, with the client's own display text.
error_sanitize::TdsError from_tds(const tds::Error& error);

}  // namespace zevrindb::driver_mssql
