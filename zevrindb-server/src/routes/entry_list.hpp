#pragma once

#include <vector>

#include "zevrindb/core/traits/audit_log.hpp"
#include "zevrindb/server/http.hpp"

namespace zevrindb::server::routes {

// 200 with {"data": {"entries": [...], "count": n}}: the audit route's and the
// MCP activity route's answer.
Response entry_list_answer(const std::vector<core::AuditEntry>& entries);

}  // namespace zevrindb::server::routes
