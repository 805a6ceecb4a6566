#pragma once

#include "tidewire/error.hpp"
#include "zevrindb/core/error.hpp"

namespace zevrindb::driver_oracle {

// A wire-client failure as the rest of the system sees it. Connection means
// the session is to be treated as lost: refused logons, the lost-session ORA
// codes and every failure that is not a database error. Other ORA errors are
// Query. Unclassified texts are shown only when ZEVRINDB_RAW_ERRORS asks.
core::ZevrinDbError map_thin_err(const tidewire::Error& error);

}  // namespace zevrindb::driver_oracle
