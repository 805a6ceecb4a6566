#pragma once

// The most expensive statements a server has recorded: how a request names
// the sort and the window, and the answer both the monitor's route and the
// MCP tool give.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/core/entities/perf.hpp"
#include "zevrindb/core/json/fwd.hpp"
#include "zevrindb/perf/query_helpers.hpp"

namespace zevrindb::perf {

inline constexpr std::size_t kTopQueriesLimit = 25;

struct TopQueriesParams {
  std::string sort_col = "total_exec_ms";
  std::string sort_dir = "desc";
  std::optional<std::uint32_t> hours;  // none: no window
};

// `sort_col`, `sort_dir` and `hours` of a URL query; other keys are ignored.
// An `hours` that is not an unsigned 32-bit decimal is refused with
// "Invalid 'hours' value: \"…\" (must be a non-negative integer)".
std::expected<TopQueriesParams, std::string> read_top_queries_params(const std::map<std::string, std::string>& query);

// "ASC" only for a three-letter "asc" in any case.
std::string_view sort_direction(std::string_view sort_dir);

// The statement column a kind sorts by: the first entry named exactly
// `sort_col`, else `fallback`. Request text never reaches a statement.
using SortColumns = std::span<const std::pair<std::string_view, std::string_view>>;
std::string_view sort_column(SortColumns columns, std::string_view sort_col, std::string_view fallback);

// Where a kind's top-query rows keep each field (found ignoring ASCII case);
// an empty name leaves the field at zero or absent. `time` reads the times
// into milliseconds.
struct TopQueryColumns {
  std::string_view digest{}, sql_text{}, call_count{}, total_ms{}, avg_ms{}, max_ms{}, rows_examined{}, rows_sent{},
      no_index_used{}, no_good_index_used{}, last_seen{};
  double (*time)(std::string_view) = parse_float;
};
// One record per row in row order; unreadable numbers read as 0.
std::vector<core::TopQuery> map_top_queries(const TextTable& table, const TopQueryColumns& columns);

using TopQueriesOutcome = std::expected<std::vector<core::TopQuery>, QueryFailure>;

// One kind's statement under the area "top_queries", its rows through `parse`.
using TopQueriesParser = std::vector<core::TopQuery> (*)(const TextTable&);
boost::asio::awaitable<TopQueriesOutcome> run_top_queries(Driver driver, std::string sql, std::string_view privilege,
                                                          std::string_view grant, TopQueriesParser parse);

// {"queries": [...], "permission_error": null | {...}}: a missing privilege is
// an answer with an empty list and the notice.
struct TopQueriesAnswer {
  std::vector<core::TopQuery> queries;
  std::optional<core::PermissionError> permission_error;
};
void write_json(core::json::Writer& w, const TopQueriesAnswer& answer);

}  // namespace zevrindb::perf
