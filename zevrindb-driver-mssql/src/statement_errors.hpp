#pragma once

#include "tds/error.hpp"
#include "zevrindb/core/error.hpp"

namespace zevrindb::driver_mssql {

// Query with the sanitiser's text of a tds error (raw under ZEVRINDB_RAW_ERRORS).
core::ZevrinDbError statement_error(const tds::Error& error);
// The sanitiser's text alone.
std::string sanitized_text(const tds::Error& error);
// Whether the error shows a client that cannot serve another request.
bool is_dead(const tds::Error& error);
// Query saying the statement may have been applied before the connection was lost.
core::ZevrinDbError lost_after_sending(const tds::Error& error);

}  // namespace zevrindb::driver_mssql
