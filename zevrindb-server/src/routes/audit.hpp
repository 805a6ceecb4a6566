#pragma once

#include <boost/asio/awaitable.hpp>

#include "routes/query_records.hpp"
#include "zevrindb/server/router.hpp"

namespace zevrindb::server::routes::audit {

// The caller's own recent audit entries, newest first; other sessions'
// entries never appear.
boost::asio::awaitable<Response> get_audit(const AppState& state, Request& request, RouteInput& input,
                                           const QueryParams<AuditQuery>& query_string);

}  // namespace zevrindb::server::routes::audit
