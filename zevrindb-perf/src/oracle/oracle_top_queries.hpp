/*
 * Declares the ranked query in three parts, so that building the statement and parsing its rows
 * can each be used without a connection.
 */
#pragma once

// Oracle's most expensive statements, from V$SQLSTATS.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/perf/query_helpers.hpp"
#include "zevrindb/perf/top_queries.hpp"

namespace zevrindb::perf::oracle {

// The window is in hours; without one, statements of any age count.
boost::asio::awaitable<TopQueriesOutcome> get_top_queries(Driver driver, std::optional<std::uint32_t> window,
                                                          std::string_view sort_col, std::string_view sort_dir);
std::string top_queries_sql(std::optional<std::uint32_t> window, std::string_view sort_col, std::string_view sort_dir);
std::vector<core::TopQuery> parse_top_queries(const TextTable& table);

}  // namespace zevrindb::perf::oracle
