#pragma once

// The performance monitor of one session. Made per request, it keeps the
// session's driver alive through its shared handle, so a session closed
// during an operation does not free the driver under it. Each operation asks
// the driver for its kind afresh and hands the work to that kind's monitor;
// statements of one operation run one after another on the blocking pool.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/core/entities/perf.hpp"
#include "zevrindb/core/json/fwd.hpp"
#include "zevrindb/core/traits/driver.hpp"
#include "zevrindb/perf/query_helpers.hpp"
#include "zevrindb/perf/top_queries.hpp"

namespace zevrindb::perf {

// The outcome of a statistics reset that the server ran or refused for lack
// of rights; other failures are errors.
struct ResetOutcome {
  std::optional<core::PermissionError> permission_error;  // none: the statistics were reset
};
// {"success": true}, or {"success": false, "permission_error": {...}}.
void write_json(core::json::Writer& w, const ResetOutcome& outcome);

class PerformanceManager {
 public:
  template <typename T>
  using Result = boost::asio::awaitable<core::DbResult<T>>;

  explicit PerformanceManager(Driver driver) : driver_(std::move(driver)) {}

  const Driver& driver() const noexcept { return driver_; }

  // Missing privileges become notices inside the snapshot.
  Result<core::PerfSnapshot> get_snapshot() const;
  Result<std::vector<core::ActiveProcess>> get_processes() const;
  // A refused or malformed id is a result with success false, not an error.
  Result<core::KillResult> kill_process(std::string pid) const;
  // One result per id, in order, one kill at a time. A kill that fails is
  // recorded on its own id and the batch goes on, so the caller learns which
  // sessions ended.
  boost::asio::awaitable<std::vector<core::KillResult>> kill_processes(std::vector<std::string> pids) const;
  // At most 25 statements from the server's statistics, sorted by the named
  // measure; `hours` (0: none) limits them to recent executions where the
  // server records them. Kinds without statement statistics answer none.
  boost::asio::awaitable<TopQueriesOutcome> get_top_queries(std::optional<std::uint32_t> hours, std::string sort_col,
                                                            std::string sort_dir) const;
  // The recorded text of one execution of a statement digest, or why there
  // is none; never an error.
  boost::asio::awaitable<core::QuerySampleResult> get_query_sample(std::string digest) const;
  // Only PostgreSQL resets its statement statistics.
  Result<ResetOutcome> reset_top_query_stats() const;

 private:
  Driver driver_;
};

inline constexpr std::string_view kResetNotSupported = "Reset top query stats is not supported for this database type.";

}  // namespace zevrindb::perf
