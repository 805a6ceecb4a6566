#include "routes/answers.hpp"

#include <openssl/crypto.h>

#include <chrono>

#include "middleware/auth_tokens.hpp"
#include "zevrindb/core/json/date_time.hpp"
#include "zevrindb/sdk/session_services.hpp"
#include "zevrindb/sdk/zevrindb.hpp"
#include "zevrindb/server/api_error.hpp"

namespace zevrindb::server::routes {

std::string utc_now_rfc3339() {
  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  return core::json::format_date_time(now, core::json::UtcSuffix::PlusZero);
}

Response data_answer(std::string_view data_json) {
  std::string body;
  body.reserve(data_json.size() + 9);
  body += R"({"data":)";
  body += data_json;
  body += '}';
  return Response::json(200, std::move(body));
}

Response error_answer(core::ZevrinDbError error) { return ApiError(std::move(error)).into_response(); }

std::optional<Response> unless_standalone(const AppState& state, std::string_view path) {
  if (state.standalone) return std::nullopt;
  return error_answer(core::ZevrinDbError::not_found(std::string(path)));
}

core::ZevrinDbError body_refusal(const Request& request, BodyError error, std::size_t limit, OverLimit over) {
  if (error == BodyError::TooLarge) {
    if (over == OverLimit::Query) return core::errors::QueryTooLong{request.body_size(), limit};
    return core::errors::RequestTooLarge{request.body_size(), limit};
  }
  return core::ZevrinDbError::bad_request("The request body could not be read");
}

boost::asio::awaitable<Expected<std::string_view>> read_whole_body(Request& request, std::size_t limit) {
  auto read = co_await request.read_body(limit);
  if (!read) co_return std::unexpected(body_refusal(request, read.error(), limit));
  co_return std::string_view(request.body());
}

std::string_view body_error_text(BodyError error) {
  return error == BodyError::TooLarge ? "length limit exceeded" : "the body could not be read";
}

boost::asio::awaitable<Expected<std::string_view>> read_body_or_query_error(Request& request, std::size_t limit,
                                                                            std::string_view failure) {
  auto read = co_await request.read_body(limit);
  if (!read) {
    co_return std::unexpected(
        core::ZevrinDbError::query(std::string(failure) + std::string(body_error_text(read.error()))));
  }
  co_return std::string_view(request.body());
}

void wipe_body(Request& request) {
  // The request owns the text; only its view is const.
  auto& body = const_cast<std::string&>(request.body());
  if (!body.empty()) OPENSSL_cleanse(body.data(), body.size());
}

std::optional<Response> refuse_while_locked(const AppState& state) {
  auto engine = engine_of(state);
  if (!engine) return error_answer(std::move(engine.error()));
  if ((*engine)->master_key().is_locked()) return error_answer(core::errors::Locked{});
  return std::nullopt;
}

Expected<sdk::ZevrinDb*> engine_of(const AppState& state) {
  if (!state.engine) return std::unexpected(core::ZevrinDbError::internal("Engine not available"));
  return state.engine.get();
}

boost::asio::awaitable<Expected<std::string>> caller_namespace(const AppState& state, const Request& request) {
  auto token = extract_bearer_token(request);
  if (!token) co_return std::unexpected(std::move(token.error()));
  auto engine = engine_of(state);
  if (!engine) co_return std::unexpected(std::move(engine.error()));
  auto storage_namespace = co_await (*engine)->session_services().storage_namespace(std::move(*token));
  co_return storage_namespace;
}

boost::asio::awaitable<Expected<CallerWorkspace>> caller_workspace(const AppState& state, const Request& request) {
  auto token = extract_bearer_token(request);
  if (!token) co_return std::unexpected(std::move(token.error()));
  auto engine = engine_of(state);
  if (!engine) co_return std::unexpected(std::move(engine.error()));
  auto storage_namespace = co_await (*engine)->session_services().storage_namespace(*token);
  if (!storage_namespace) co_return std::unexpected(std::move(storage_namespace.error()));
  auto workspace_id = co_await (*engine)->session_services().conn_hash(std::move(*token));
  if (!workspace_id) co_return std::unexpected(std::move(workspace_id.error()));
  co_return CallerWorkspace{std::move(*storage_namespace), std::move(*workspace_id)};
}

}  // namespace zevrindb::server::routes
