#pragma once

// A request's options under the current call deadline (core::CallDeadline):
// the TDS client then gives up its waits on a server that stopped answering
// and leaves the connection marked out of step, so the pool drops it.

#include "tds/client.hpp"
#include "zevrindb/core/call_deadline.hpp"

namespace zevrindb::driver_mssql {

inline tds::RequestOptions call_options() { return tds::RequestOptions{.deadline = core::CallDeadline::current()}; }

}  // namespace zevrindb::driver_mssql
