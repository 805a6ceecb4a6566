#pragma once

// A table of the session as a CSV, JSON or SQL file: POST with a JSON body,
// GET with the same request in the query string. The answer is the file.

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "routes/query_records.hpp"
#include "zevrindb/core/error.hpp"
#include "zevrindb/ops/data/export_engine.hpp"
#include "zevrindb/server/router.hpp"

namespace zevrindb::server::routes::export_ {

boost::asio::awaitable<Response> export_data(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> export_download(const AppState& state, Request& request, RouteInput& input,
                                                 const QueryParams<ExportRequest>& query_string);

// csv, json or sql in any letter case (full Unicode lower-casing, nothing trimmed).
std::expected<ops::data::ExportFormat, core::ZevrinDbError> parse_format(std::string_view text);

// `attachment; filename="<plain>"; filename*=UTF-8''<encoded>`: the plain form
// keeps ASCII letters, digits, "-", "." and "_" and turns every other byte
// into "_"; the encoded form percent-encodes every other byte.
std::string safe_content_disposition(std::string_view file_name);

}  // namespace zevrindb::server::routes::export_
