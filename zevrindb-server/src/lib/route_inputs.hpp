#pragma once

#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevrindb/core/entities/query.hpp"
#include "zevrindb/server/route_handler.hpp"

// The readers behind the handler inputs that are not records of one route:
// path captures, query-string maps and row-query options.
namespace zevrindb::server {

using QueryMap = std::map<std::string, std::string>;

std::expected<QueryMap, std::string> read_query(QueryOf<QueryMap>, std::optional<std::string_view> query);
std::expected<core::RowQueryOptions, std::string> read_query(QueryOf<core::RowQueryOptions>,
                                                             std::optional<std::string_view> query);

// Percent-decodes the captures; 400 when one is not UTF-8 afterwards.
std::expected<RouteInput, Rejection> decode_captures(std::span<const std::string> capture_names,
                                                     std::span<const std::string_view> raw_captures);

}  // namespace zevrindb::server
