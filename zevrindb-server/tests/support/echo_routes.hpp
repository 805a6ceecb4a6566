#pragma once

#include "zevrindb/server/router.hpp"

namespace zevrindb::server::testing {

// Binds every route to a handler answering 200 "reached <session token the
// gate chose>", or "reached -" without one: which requests got through, and
// as whom.
RouterOptions echo_routes();

}  // namespace zevrindb::server::testing
