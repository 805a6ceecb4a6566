/*
 * Runs statements for a session and serves its query history. The routes that run statements
 * follow one path: session request, JSON body read into a record, a call on the query execution
 * service, then the answer; an error at any of these steps ends the route with an error answer.
 * Results of a single statement pass through result_answer, which may hand them to the blocking
 * pool once their text is written. The history routes read no body and reach the session's query
 * engine through history_of.
 */
#include "routes/query.hpp"

#include <charconv>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "routes/answers.hpp"
#include "routes/request_body.hpp"
#include "routes/session_request.hpp"
#include "zevrindb/base/heap.hpp"
#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/core/entities/broadcast.hpp"
#include "zevrindb/core/json/record.hpp"
#include "zevrindb/ops/query/query_history.hpp"
#include "zevrindb/sdk/query_execution.hpp"
#include "zevrindb/sdk/session_services.hpp"

namespace zevrindb::server::routes::query {

namespace asio = boost::asio;
namespace json = core::json;
using core::ZevrinDbError;

namespace {

// `schema` is accepted and not used: statements run in the session's
// current schema.
struct QueryRequest {
  std::string sql;
  std::optional<std::string> schema;
};

struct ConfirmRequest {
  std::string sql;
  // Starts as false, so only a body that says true lets execute_confirmed go on.
  bool confirm = false;
  std::string confirmation_token;
  std::optional<std::string> schema;
};

struct BroadcastRequest {
  std::string sql;
  std::vector<std::string> connection_ids;
};

constexpr auto kQueryShape = json::record("QueryRequest", json::required("sql", &QueryRequest::sql),
                                          json::skip_if_absent("schema", &QueryRequest::schema));
constexpr auto kConfirmShape = json::record("ConfirmRequest", json::required("sql", &ConfirmRequest::sql),
                                            json::required("confirm", &ConfirmRequest::confirm),
                                            json::required("confirmation_token", &ConfirmRequest::confirmation_token),
                                            json::skip_if_absent("schema", &ConfirmRequest::schema));

constexpr auto kBroadcastShape = json::record("BroadcastRequest", json::required("sql", &BroadcastRequest::sql),
                                              json::required("connection_ids", &BroadcastRequest::connection_ids));

// These overloads stand in the same namespace as their types, where argument-dependent lookup
// finds them from the shared JSON templates.
void read_json(json::Reader& r, BroadcastRequest& request) { json::read_record(r, request, kBroadcastShape); }
void read_json(json::Reader& r, QueryRequest& request) { json::read_record(r, request, kQueryShape); }
void read_json(json::Reader& r, ConfirmRequest& request) { json::read_record(r, request, kConfirmShape); }

struct BroadcastAnswer {
  // Only a reference, so the list must outlive the writing of the answer; broadcast_query keeps it
  // in its own frame until then.
  const std::vector<core::BroadcastQueryResult>& results;
};

void write_json(json::Writer& w, const BroadcastAnswer& answer) {
  w.begin_object();
  w.key("results");
  json::write_json(w, answer.results);
  w.end_object();
}

struct HistoryAnswer {
  // Refers to the entries without owning them, so the caller has to hold them until the answer is
  // written.
  const std::vector<ops::query::QueryHistoryEntry>& queries;
};

void write_json(json::Writer& w, const HistoryAnswer& answer) {
  w.begin_object();
  w.key("queries");
  json::write_json(w, answer.queries);
  w.end_object();
}

// Results of at least this many rows are freed off the answer's path.
constexpr std::size_t kFreedAsideRows = 1'000;
// After a result whose answer is this large the heap's free pages go back.
constexpr std::size_t kReturnHeapAfterBytes = 8 * 1024 * 1024;

// The answer to a statement. A large result is freed on the blocking pool
// while its answer goes out: freeing 100,000 rows takes longer than sending
// them, and the answer would wait for it.
Response result_answer(core::ExecutionResult&& result) {
  // Must come before the move below, as the text is written from the result and its size decides
  // what happens next.
  Response answer = data_answer_of(result);
  // Null when the statement gave something other than rows; such a result stays with the caller,
  // however large its answer is.
  const auto* rows = std::get_if<core::QueryResult>(&result.value);
  const bool large = answer.body.size() >= kReturnHeapAfterBytes;
  // Either limit is enough. 1,000 short rows are freed aside but leave the heap alone; 10 rows
  // with a 9 MiB answer are freed aside and the heap's pages returned; 999 rows with a 100 KiB
  // answer are left for the caller to free.
  if (rows != nullptr && (large || rows->rows.size() >= kFreedAsideRows)) {
    core::BlockingPool::shared().submit(
        [done = std::make_unique<core::ExecutionResult>(std::move(result)), large]() mutable {
          // Freed explicitly and first: left to the lambda's own end, the rows would still occupy
          // the heap when its free pages are returned.
          done.reset();
          if (large) base::return_free_heap();
        });
  }
  return answer;
}

// The session's query engine, which reaches its shared history.
Expected<ops::query::QueryEngine> history_of(const AppState& state, const Request& request) {
  auto session = session_request(state, request);
  if (!session) return std::unexpected(std::move(session.error()));
  // Fails for a token the engine does not accept, so both history routes need just one error
  // check.
  return sdk::service_of<sdk::SessionServices>(*session->engine).query_engine(session->token);
}

}  // namespace

asio::awaitable<Response> execute_query(const AppState& state, Request& request, RouteInput&) {
  // Checked before the body is read, so a request without a usable session is refused without
  // taking in its statement.
  auto session = session_request(state, request);
  if (!session) co_return error_answer(std::move(session.error()));
  auto body = co_await read_record<QueryRequest>(request, OverLimit::Query);
  if (!body) co_return error_answer(std::move(body.error()));

  auto result = co_await sdk::service_of<sdk::QueryExecution>(*session->engine)
                    .execute_query(std::move(session->token), std::move(body->sql));
  if (!result) co_return error_answer(std::move(result.error()));
  // Moved so that result_answer can take over the rows instead of copying them for the pool.
  co_return result_answer(std::move(*result));
}

asio::awaitable<Response> execute_confirmed(const AppState& state, Request& request, RouteInput&) {
  auto session = session_request(state, request);
  if (!session) co_return error_answer(std::move(session.error()));
  auto body = co_await read_record<ConfirmRequest>(request, OverLimit::Query);
  if (!body) co_return error_answer(std::move(body.error()));
  // No session is looked up and a pending token stays usable.
  if (!body->confirm) co_return error_answer(core::errors::ConfirmationRequired{{"UNCONFIRMED"}, ""});

  auto result = co_await sdk::service_of<sdk::QueryExecution>(*session->engine)
                    .execute_query_confirmed(std::move(session->token), std::move(body->sql),
                                             std::move(body->confirmation_token));
  if (!result) co_return error_answer(std::move(result.error()));
  co_return result_answer(std::move(*result));
}

asio::awaitable<Response> broadcast_query(const AppState& state, Request& request, RouteInput&) {
  // Comes first, so a server that does not offer this route refuses it before looking at session
  // or body. The helper gives an answer only when it refuses.
  if (auto refused = unless_standalone(state, "/api/broadcast-query")) co_return std::move(*refused);
  auto session = session_request(state, request);
  if (!session) co_return error_answer(std::move(session.error()));
  auto body = co_await read_record<BroadcastRequest>(request, OverLimit::Query);
  if (!body) co_return error_answer(std::move(body.error()));

  auto running =
      sdk::service_of<sdk::QueryExecution>(*session->engine)
          .broadcast_query(std::move(session->token),
                           core::BroadcastQueryRequest{std::move(body->sql), std::move(body->connection_ids)});
  auto results = co_await std::move(running);
  if (!results) co_return error_answer(std::move(results.error()));
  // Does not pass through result_answer, so the results are freed when this coroutine ends.
  co_return data_answer_of(BroadcastAnswer{*results});
}

asio::awaitable<Response> query_history(const AppState& state, Request& request, RouteInput&) {
  auto queries = history_of(state, request);
  if (!queries) co_return error_answer(std::move(queries.error()));
  // Held by value in this frame, because HistoryAnswer only refers to the entries.
  const std::vector<ops::query::QueryHistoryEntry> entries = queries->history_entries();
  co_return data_answer_of(HistoryAnswer{entries});
}

asio::awaitable<Response> clear_query_history(const AppState& state, Request& request, RouteInput&) {
  auto queries = history_of(state, request);
  if (!queries) co_return error_answer(std::move(queries.error()));
  // Returns no result to check, so the route answers success whether or not there were entries to
  // clear.
  queries->clear_history();
  co_return data_answer(R"({"cleared":true})");
}

}  // namespace zevrindb::server::routes::query
