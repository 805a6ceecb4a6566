#include "routes/ai.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "middleware/auth_tokens.hpp"
#include "routes/ai_reply.hpp"
#include "routes/answers.hpp"
#include "zevrindb/core/json/record.hpp"
#include "zevrindb/ops/ai/engine.hpp"
#include "zevrindb/sdk/ai_registry_rebuild.hpp"
#include "zevrindb/sdk/ai_service.hpp"
#include "zevrindb/sdk/secret_keys.hpp"
#include "zevrindb/sdk/session_services.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::server::routes::ai {

namespace asio = boost::asio;
namespace json = core::json;
using ops::ai::AIQueryEngine;
using ops::ai::AIQueryResult;

namespace {

struct GenerateSqlRequest {
  std::string provider;
  std::string model;
  std::string question;
  std::string schema;
};

struct ChatMessageInput {
  std::string role;
  std::string content;
};

struct ChatRequest {
  std::string provider;
  std::string model;
  std::vector<ChatMessageInput> messages;
  std::string schema;
};

constexpr auto kGenerateSqlShape = json::record(
    "GenerateSqlRequest", json::required("provider", &GenerateSqlRequest::provider),
    json::required("model", &GenerateSqlRequest::model), json::required("question", &GenerateSqlRequest::question),
    json::required("schema", &GenerateSqlRequest::schema));
constexpr auto kChatMessageShape = json::record("ChatMessageInput", json::required("role", &ChatMessageInput::role),
                                                json::required("content", &ChatMessageInput::content));
constexpr auto kChatShape = json::record(
    "ChatRequest", json::required("provider", &ChatRequest::provider), json::required("model", &ChatRequest::model),
    json::required("messages", &ChatRequest::messages), json::required("schema", &ChatRequest::schema));

void read_json(json::Reader& r, GenerateSqlRequest& request) { json::read_record(r, request, kGenerateSqlShape); }
void read_json(json::Reader& r, ChatMessageInput& message) { json::read_record(r, message, kChatMessageShape); }
void read_json(json::Reader& r, ChatRequest& request) { json::read_record(r, request, kChatShape); }

// The answer of both POST routes; `text_key` is "sql" or "response".
struct AnswerData {
  std::string_view text_key;
  const AIQueryResult& result;
};

void write_json(json::Writer& w, const AnswerData& data) {
  const AIQueryResult& result = data.result;
  w.begin_object();
  w.key(data.text_key);
  w.string(result.response.content);
  w.key("schema_summary");
  w.string(result.schema_summary);
  w.key("truncation_warning");
  json::write_json(w, result.truncation_warning);
  write_reply_origin(w, result.response);
  w.end_object();
}

// What both POST routes do before their own step: the token, the whole body
// as the record, then the session's AI front. The provider check comes before
// the session's, so a server without AI says so to any caller.
template <json::JsonReadable T>
struct Front {
  T record;
  AIQueryEngine engine;
};

template <json::JsonReadable T>
asio::awaitable<Expected<Front<T>>> common_front(const AppState& state, Request& request) {
  auto token = extract_bearer_token(request);
  if (!token) co_return std::unexpected(std::move(token.error()));
  auto body = co_await read_whole_body(request, kOneMebibyte);
  if (!body) co_return std::unexpected(std::move(body.error()));
  auto record = json::from_text<T>(*body);
  if (!record)
    co_return std::unexpected(core::ZevrinDbError::bad_request("Invalid request: " + record.error().message));
  auto engine = engine_of(state);
  if (!engine) co_return std::unexpected(std::move(engine.error()));
  auto ai_engine = co_await (*engine)->ai().ai_engine_for_user(std::move(*token));
  if (!ai_engine) co_return std::unexpected(std::move(ai_engine.error()));
  if (!*ai_engine) {
    co_return std::unexpected(
        core::errors::AIServiceError{"No AI provider configured", "Set ZEVRINDB_AI_API_KEY environment variable"});
  }
  co_return Front<T>{std::move(*record), std::move(**ai_engine)};
}

Response answer_of(std::string_view text_key, const Expected<AIQueryResult>& result) {
  if (!result) return error_answer(result.error());
  return data_answer_of(AnswerData{text_key, *result});
}

bool enabled(const json::JsonValue& status) {
  if (!status.is_object()) return false;
  const json::JsonValue* flag = status.as_object().find("enabled");
  return flag != nullptr && flag->is_bool() && flag->as_bool();
}

}  // namespace

asio::awaitable<Response> generate_sql(const AppState& state, Request& request, RouteInput&) {
  auto front = co_await common_front<GenerateSqlRequest>(state, request);
  if (!front) co_return error_answer(std::move(front.error()));
  GenerateSqlRequest& asked = front->record;
  auto generating = front->engine.generate_sql(std::move(asked.question), std::move(asked.schema),
                                               std::move(asked.provider), std::move(asked.model));
  auto result = co_await std::move(generating);
  co_return answer_of("sql", result);
}

asio::awaitable<Response> chat(const AppState& state, Request& request, RouteInput&) {
  auto front = co_await common_front<ChatRequest>(state, request);
  if (!front) co_return error_answer(std::move(front.error()));
  ChatRequest& asked = front->record;
  std::vector<ops::ai::ChatMessage> messages;
  messages.reserve(asked.messages.size());
  for (ChatMessageInput& message : asked.messages) {
    messages.push_back({std::move(message.role), std::move(message.content)});
  }
  auto answering = front->engine.chat(std::move(asked.provider), std::move(asked.model), std::move(messages),
                                      std::move(asked.schema), std::nullopt, std::nullopt);
  auto result = co_await std::move(answering);
  co_return answer_of("response", result);
}

asio::awaitable<Response> list_providers(const AppState& state, Request& request, RouteInput&) {
  auto engine_or = engine_of(state);
  if (!engine_or) co_return error_answer(std::move(engine_or.error()));
  sdk::ZevrinDb& engine = **engine_or;

  // With a registry per namespace the status to report, and the slot a
  // rebuild fills, are the caller's, so the caller is known first, and only
  // a registry of the caller's own spares the rebuild: the start-up registry
  // that serves namespaces without one must not hide the caller's saved
  // provider. On the desktop there is one slot, and an active one answers
  // before anything of the caller is read.
  std::optional<std::string> storage_namespace;
  const auto caller = [&]() -> asio::awaitable<Expected<std::string>> {
    auto token = extract_bearer_token(request);
    if (!token) co_return std::unexpected(std::move(token.error()));
    auto resolving = engine.session_services().storage_namespace(std::move(*token));
    co_return co_await std::move(resolving);
  };
  if (engine.ai().ai_registry_per_namespace()) {
    auto asking = caller();
    auto ns = co_await std::move(asking);
    if (!ns) co_return error_answer(std::move(ns.error()));
    storage_namespace = std::move(*ns);
  }
  const auto status_now = [&] {
    return engine.ai().ai_status(storage_namespace.value_or(std::string(sdk::kSharedNamespace)));
  };
  const bool no_registry_of_its_own = engine.ai().ai_registry_per_namespace() &&
                                      engine.ai().ai_registry_for(*storage_namespace) == engine.ai().ai_registry();
  if (json::JsonValue status = status_now(); enabled(status) && !no_registry_of_its_own) {
    co_return data_answer_of(status);
  }

  if (!storage_namespace) {
    auto asking = caller();
    auto ns = co_await std::move(asking);
    if (!ns) co_return error_answer(std::move(ns.error()));
    storage_namespace = std::move(*ns);
  }
  auto rebuilding = sdk::rebuild_ai_registry(engine, *storage_namespace, false);
  auto outcome = co_await std::move(rebuilding);
  if (!outcome) co_return error_answer(std::move(outcome.error()));
  // Another request may have changed the slot meanwhile; what it holds now wins.
  if (json::JsonValue status = status_now(); enabled(status)) co_return data_answer_of(status);
  co_return data_answer_of(*outcome);
}

}  // namespace zevrindb::server::routes::ai
