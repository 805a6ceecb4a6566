#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "zevrindb/core/entities/query.hpp"
#include "zevrindb/core/error.hpp"
#include "zevrindb/core/json/fwd.hpp"

namespace zevrindb::core {

// One SQL text to run on several connections; the broadcast route's request body.
struct BroadcastQueryRequest {
  std::string sql;
  std::vector<std::string> connection_ids;
};

// The outcome on one target connection.
struct BroadcastQueryResult {
  std::string connection_id;
  std::expected<ExecutionResult, ZevrinDbError> result;
  // Whole milliseconds from the target's lookup to the end of its statement.
  std::uint64_t duration_ms = 0;
};

// {"connection_id", "duration_ms", "ok": true, "result": <ExecutionResult>}, or
// "ok": false and "error": {"message": <the error's display text>}.
void write_json(json::Writer& w, const BroadcastQueryResult& outcome);

}  // namespace zevrindb::core
