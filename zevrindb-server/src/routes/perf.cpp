/*
 * Turns monitor requests into calls on a PerformanceManager obtained for the caller's session, and
 * their results into answers. Routes without input to check get the manager in one step through
 * manager_for. The two kill routes and the top-queries route check the session request first, then
 * their input, and ask for the manager last. Results that can fail go through `answer`, except the
 * top-queries outcome, whose different kinds of failure are sorted out by top_queries_answer.
 */
#include "routes/perf.hpp"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "routes/answers.hpp"
#include "routes/session_request.hpp"
#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/perf/performance_manager.hpp"
#include "zevrindb/perf/top_queries.hpp"
#include "zevrindb/sdk/query_execution.hpp"

namespace zevrindb::server::routes::perf {

namespace asio = boost::asio;
using core::ZevrinDbError;
using core::json::JsonValue;
using zevrindb::perf::PerformanceManager;
using QueryMap = std::map<std::string, std::string>;

namespace {

constexpr std::string_view kTarget = "zevrindb_server::routes::perf";
// 64 KiB, which bounds the body of a single kill as well as that of a batch.
constexpr std::size_t kKillBodyLimit = 65'536;

// The caller's session token, then the session's monitor.
Expected<PerformanceManager> manager_for(const AppState& state, const Request& request) {
  // Two separate failures end here as one error type: a request without a usable session, and an
  // engine that cannot give a manager for the token.
  auto session = session_request(state, request);
  if (!session) return std::unexpected(std::move(session.error()));
  return sdk::service_of<sdk::QueryExecution>(*session->engine).performance_manager(session->token);
}

template <typename T>
Response answer(core::DbResult<T> result) {
  if (!result) return error_answer(std::move(result.error()));
  return data_answer_of(*result);
}

// The kill routes' body as any JSON value, read before the session is
// looked up so that a bad body is refused even for a session closed meanwhile.
asio::awaitable<Expected<JsonValue>> kill_body(Request& request) {
  auto text = co_await read_body_or_query_error(request, kKillBodyLimit);
  if (!text) co_return std::unexpected(std::move(text.error()));
  auto body = core::json::parse(*text);
  if (!body) co_return std::unexpected(ZevrinDbError::query("Invalid JSON: " + body.error().with_path()));
  co_return std::move(*body);
}

// The pointer leads into `body` and is valid only while that lives. A body that is not an object,
// such as [1], gives null just like a missing key, so callers need a single check.
const JsonValue* member(const JsonValue& body, std::string_view key) {
  return body.is_object() ? body.as_object().find(key) : nullptr;
}

// The string elements of "pids", in order and as they stand; others are skipped.
std::vector<std::string> pids_of(const JsonValue& body) {
  std::vector<std::string> pids;
  const JsonValue* list = member(body, "pids");
  // A missing list and one of the wrong type both come back empty, which kill_batch then refuses.
  if (list == nullptr || !list->is_array()) return pids;
  for (const JsonValue& item : list->as_array()) {
    if (item.is_string()) pids.push_back(item.as_string());
  }
  return pids;
}

}  // namespace

Response top_queries_answer(zevrindb::perf::TopQueriesOutcome outcome) {
  using zevrindb::perf::TopQueriesAnswer;
  // The two members take turns: rows without a notice on success, a notice with an empty first
  // member for a missing privilege. Clients read one shape in both cases.
  if (outcome) return data_answer_of(TopQueriesAnswer{std::move(*outcome), std::nullopt});
  if (auto* notice = std::get_if<core::PermissionError>(&outcome.error())) {
    return data_answer_of(TopQueriesAnswer{{}, std::move(*notice)});
  }
  // The message goes to the client, as it speaks of the caller's own input.
  if (auto* refused = std::get_if<zevrindb::perf::InvalidInput>(&outcome.error())) {
    return error_answer(ZevrinDbError::query(std::move(refused->message)));
  }
  // The server's text stays in the log.
  return error_answer(ZevrinDbError::internal(std::get<zevrindb::perf::QueryFailed>(outcome.error()).message));
}

asio::awaitable<Response> get_snapshot(const AppState& state, Request& request, RouteInput&) {
  auto manager = manager_for(state, request);
  if (!manager) co_return error_answer(std::move(manager.error()));
  // The manager lives in this coroutine's frame and so outlasts the awaited call.
  co_return answer(co_await manager->get_snapshot());
}

asio::awaitable<Response> get_processes(const AppState& state, Request& request, RouteInput&) {
  auto manager = manager_for(state, request);
  if (!manager) co_return error_answer(std::move(manager.error()));
  co_return answer(co_await manager->get_processes());
}

asio::awaitable<Response> kill_process(const AppState& state, Request& request, RouteInput&) {
  // manager_for is not used here because it would ask for the manager at once; the body has to be
  // read between the two steps.
  auto session = session_request(state, request);
  if (!session) co_return error_answer(std::move(session.error()));
  auto body = co_await kill_body(request);
  if (!body) co_return error_answer(std::move(body.error()));
  const JsonValue* pid = member(*body, "pid");
  // The id must be a JSON string: {"pid":"42"} passes, while {"pid":42} is refused like a missing
  // member.
  if (pid == nullptr || !pid->is_string()) co_return error_answer(ZevrinDbError::query("Missing 'pid' field"));
  auto manager = sdk::service_of<sdk::QueryExecution>(*session->engine).performance_manager(session->token);
  if (!manager) co_return error_answer(std::move(manager.error()));
  // `pid` points into `body`, which therefore has to stay in place until this call.
  co_return answer(co_await manager->kill_process(pid->as_string()));
}

asio::awaitable<Response> kill_batch(const AppState& state, Request& request, RouteInput&) {
  auto session = session_request(state, request);
  if (!session) co_return error_answer(std::move(session.error()));
  auto body = co_await kill_body(request);
  if (!body) co_return error_answer(std::move(body.error()));
  std::vector<std::string> pids = pids_of(*body);
  // Checked after filtering, so [1, 2] is refused like an empty array, while ["7", 8] goes on with
  // "7" alone.
  if (pids.empty()) co_return error_answer(ZevrinDbError::query("Missing or empty 'pids' array"));
  auto manager = sdk::service_of<sdk::QueryExecution>(*session->engine).performance_manager(session->token);
  if (!manager) co_return error_answer(std::move(manager.error()));
  // The batch result is answered as it stands, with no error branch like the one `answer` gives
  // kill_process.
  co_return data_answer_of(co_await manager->kill_processes(std::move(pids)));
}

asio::awaitable<Response> get_top_queries(const AppState& state, Request& request, RouteInput&,
                                          const QueryParams<QueryMap>& query_string) {
  auto session = session_request(state, request);
  if (!session) co_return error_answer(std::move(session.error()));
  // Parameters are checked before the manager is asked for, so a bad one is reported first.
  auto params = zevrindb::perf::read_top_queries_params(*query_string);
  if (!params) co_return error_answer(ZevrinDbError::query(std::move(params.error())));
  auto manager = sdk::service_of<sdk::QueryExecution>(*session->engine).performance_manager(session->token);
  if (!manager) co_return error_answer(std::move(manager.error()));
  auto outcome =
      co_await manager->get_top_queries(params->hours, std::move(params->sort_col), std::move(params->sort_dir));
  co_return top_queries_answer(std::move(outcome));
}

asio::awaitable<Response> get_query_sample(const AppState& state, Request& request, RouteInput&,
                                           const QueryParams<QueryMap>& query_string) {
  auto manager = manager_for(state, request);
  if (!manager) co_return error_answer(std::move(manager.error()));
  const QueryMap& query = *query_string;
  std::string digest;
  // A request without "digest" is not refused here; the manager gets an empty string.
  if (const auto found = query.find("digest"); found != query.end()) digest = found->second;
  co_return data_answer_of(co_await manager->get_query_sample(std::move(digest)));
}

asio::awaitable<Response> reset_top_query_stats(const AppState& state, Request& request, RouteInput&) {
  auto manager = manager_for(state, request);
  if (!manager) co_return error_answer(std::move(manager.error()));
  // Logged before the reset is tried, so the line shows an attempt and not a success.
  core::logging::info(kTarget, "resetting pg_stat_statements (top query stats)");
  co_return answer(co_await manager->reset_top_query_stats());
}

}  // namespace zevrindb::server::routes::perf
