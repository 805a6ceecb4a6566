#pragma once

// What the settings, workspace, lock and reset routes share: their JSON
// answers, the standalone-only refusal, bounded body reads and the caller's
// namespace and workspace.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/core/error.hpp"
#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/server/http.hpp"
#include "zevrindb/server/state.hpp"

namespace zevrindb::sdk {
class ZevrinDb;
}

namespace zevrindb::server::routes {

template <typename T>
using Expected = std::expected<T, core::ZevrinDbError>;

inline constexpr std::size_t kOneMebibyte = 1'048'576;

// The current UTC time in RFC 3339 form, "+00:00" as offset.
std::string utc_now_rfc3339();

// 200 with {"data": <compact JSON>}.
Response data_answer(std::string_view data_json);
// The value is written straight after the envelope's opening: a large
// result is not copied into the envelope once more.
template <core::json::JsonWritable T>
Response data_answer_of(const T& value) {
  std::string body = R"({"data":)";
  core::json::append_compact(body, value);
  body += '}';
  return Response::json(200, std::move(body));
}
Response error_answer(core::ZevrinDbError error);

// The 404 "Not found: {path}" of a desktop-only route in server mode.
std::optional<Response> unless_standalone(const AppState& state, std::string_view path);

// Which 413 a body over its limit answers: the query routes' body is the
// statement, so they keep the QueryTooLong kind; the others RequestTooLarge.
enum class OverLimit { Request, Query };
// Why `read_body` refused the body: its real size against the limit (413),
// or a body that could not be read (400).
core::ZevrinDbError body_refusal(const Request& request, BodyError error, std::size_t limit,
                                 OverLimit over = OverLimit::Request);
// The whole body, at most `limit` bytes; its `body_refusal` otherwise.
boost::asio::awaitable<Expected<std::string_view>> read_whole_body(Request& request, std::size_t limit);
// The reader's reason, as error texts show it.
std::string_view body_error_text(BodyError error);
// The whole body, at most `limit` bytes; the Query kind "{failure}{reason}"
// when it is longer or cannot be read.
boost::asio::awaitable<Expected<std::string_view>> read_body_or_query_error(
    Request& request, std::size_t limit, std::string_view failure = "Failed to read body: ");
// Overwrites the body held in memory (after a secret was read from it).
void wipe_body(Request& request);

// The engine; Internal when the state has none.
Expected<sdk::ZevrinDb*> engine_of(const AppState& state);
// Locked while the program is locked, for public routes that touch secrets
// (the authentication layer leaves public paths open).
std::optional<Response> refuse_while_locked(const AppState& state);

// The caller's session token, then its namespace (and workspace id).
boost::asio::awaitable<Expected<std::string>> caller_namespace(const AppState& state, const Request& request);
struct CallerWorkspace {
  std::string storage_namespace;
  std::string workspace_id;
};
boost::asio::awaitable<Expected<CallerWorkspace>> caller_workspace(const AppState& state, const Request& request);

}  // namespace zevrindb::server::routes
