#include "zevrindb/ai/openai.hpp"

#include "zevrindb/ai/sse_reader.hpp"

namespace zevrindb::ai {

namespace {

namespace asio = boost::asio;

const std::vector<ApiStyle> kDefaultOrder = {ApiStyle::ChatCompletions, ApiStyle::Responses};

}  // namespace

AIResult<std::unique_ptr<OpenAIProvider>> OpenAIProvider::create(const AIConfig& config) {
  std::string base = trim_trailing_slashes(config.base_url.value_or(std::string(kOpenAIApiBase)));
  std::string label = base == kOpenAIApiBase ? "OpenAI" : "OpenAI-compatible";
  std::optional<core::SecretString> key;
  if (!(config.provider == "openai-generic" && config.keyless)) {
    if (!config.api_key) {
      return std::unexpected(
          ai_service_error("OpenAI provider requires an API key", "Set ZEVRINDB_AI_API_KEY or OPENAI_API_KEY"));
    }
    key = config.api_key;
  }
  return std::unique_ptr<OpenAIProvider>(new OpenAIProvider(config, std::move(base), std::move(label), std::move(key)));
}

OpenAIProvider::OpenAIProvider(const AIConfig& config, std::string base_url, std::string label,
                               std::optional<core::SecretString> key)
    : engine_(std::move(label), config.timeout_secs),
      base_url_(std::move(base_url)),
      model_(config.model),
      custom_headers_(config.custom_headers),
      api_key_(std::move(key)) {}

AIResult<CompletionRequest> OpenAIProvider::completion_request(std::string_view model) const {
  CompletionRequest request;
  if (auto applied = apply_custom_headers(request.headers, custom_headers_); !applied) {
    return std::unexpected(std::move(applied.error()));
  }
  if (api_key_) {
    if (auto set = set_bearer(request.headers, *api_key_, "Invalid OpenAI API key header value",
                              "Check ZEVRINDB_AI_API_KEY or OPENAI_API_KEY");
        !set) {
      return std::unexpected(std::move(set.error()));
    }
  }
  request.url = base_url_ + "/chat/completions";
  request.model = model;
  return request;
}

AIResult<CompletionRequest> OpenAIProvider::responses_request(std::string_view model) const {
  auto request = completion_request(model);
  if (request) request->url = base_url_ + "/responses";
  return request;
}

AIResult<std::pair<CompletionRequest, CompletionRequest>> OpenAIProvider::requests(std::string_view model) const {
  auto chat_request = completion_request(model);
  if (!chat_request) return std::unexpected(std::move(chat_request.error()));
  auto responses = responses_request(model);
  if (!responses) return std::unexpected(std::move(responses.error()));
  return std::pair{std::move(*chat_request), std::move(*responses)};
}

// A failed status names another API (not served) or is an ordinary failure.
core::ZevrinDbError OpenAIProvider::status_failure(std::string_view model, ApiStyle style,
                                                   const ErrorStatus& failed) const {
  return needs_responses_api(failed.status, failed.body) ? not_served(model, style)
                                                         : engine_.http_error(failed.status, failed.body);
}

asio::awaitable<AIResult<std::vector<std::string>>> OpenAIProvider::list_models() const {
  co_return std::vector<std::string>{model_};
}

asio::awaitable<AIResult<AIResponse>> OpenAIProvider::send(const Json& messages, const std::string& model) const {
  auto built = requests(model);
  if (!built) co_return std::unexpected(std::move(built.error()));
  auto& [chat_request, responses] = *built;
  std::optional<core::ZevrinDbError> failure;
  for (const ApiStyle style : engine_.ranking().order(model, kDefaultOrder)) {
    std::optional<AIResponse> answer;
    if (style == ApiStyle::ChatCompletions) {
      auto outcome = co_await engine_.post(chat_request, chat_body(chat_request, messages, false));
      if (!outcome) {
        failure = std::move(outcome.error());
      } else if (auto* failed = std::get_if<ErrorStatus>(&*outcome)) {
        failure = status_failure(model, style, *failed);
      } else {
        auto reply = co_await engine_.read_json(std::get<HttpResponse>(*outcome));
        auto parsed = reply ? engine_.parse_chat_completion(*reply, model) : std::unexpected(std::move(reply.error()));
        if (parsed) answer = std::move(*parsed);
        else failure = std::move(parsed.error());
      }
    } else {
      auto outcome = co_await engine_.attempt_responses(responses, messages);
      if (!outcome) failure = std::move(outcome.error());
      else if (std::holds_alternative<StyleNotServed>(*outcome)) failure = not_served(model, style);
      else answer = std::get<AIResponse>(std::move(*outcome));
    }
    if (answer) {
      engine_.ranking().promote(model, kDefaultOrder, style);
      answer->provider = "openai";
      co_return std::move(*answer);
    }
  }
  co_return std::unexpected(failure.value_or(not_served(model, ApiStyle::ChatCompletions)));
}

asio::awaitable<AIResult<AIResponse>> OpenAIProvider::generate_sql(std::string model, std::string prompt) const {
  co_return co_await send(sql_messages(prompt), model);
}

asio::awaitable<AIResult<AIResponse>> OpenAIProvider::chat(std::string model, std::vector<ops::ai::ChatMessage> messages,
                                                           std::string system_prompt) const {
  co_return co_await send(build_messages(system_prompt, messages), model);
}

asio::awaitable<AIResult<AIResponse>> OpenAIProvider::chat_stream(std::string model,
                                                                  std::vector<ops::ai::ChatMessage> messages,
                                                                  std::string system_prompt,
                                                                  ops::ai::ChunkSender chunks) const {
  const Json list = build_messages(system_prompt, messages);
  auto built = requests(model);
  if (!built) co_return std::unexpected(std::move(built.error()));
  auto& [chat_request, responses] = *built;
  std::optional<core::ZevrinDbError> failure;
  for (const ApiStyle style : engine_.ranking().order(model, kDefaultOrder)) {
    std::optional<AIResponse> answer;
    if (style == ApiStyle::ChatCompletions) {
      auto outcome = co_await engine_.post(chat_request, chat_body(chat_request, list, true));
      if (!outcome) co_return std::unexpected(std::move(outcome.error()));
      if (auto* failed = std::get_if<ErrorStatus>(&*outcome)) {
        failure = status_failure(model, style, *failed);
        continue;
      }
      auto read = co_await read_openai_stream(std::get<HttpResponse>(*outcome).body, model, chunks);
      if (!read) co_return std::unexpected(std::move(read.error()));
      answer = std::move(*read);
    } else {
      auto outcome = co_await engine_.attempt_responses(responses, list);
      if (!outcome) co_return std::unexpected(std::move(outcome.error()));
      if (std::holds_alternative<StyleNotServed>(*outcome)) {
        failure = not_served(model, style);
        continue;
      }
      answer = std::get<AIResponse>(std::move(*outcome));
      co_await chunks.send(answer->content);
    }
    engine_.ranking().promote(model, kDefaultOrder, style);
    answer->provider = "openai";
    co_return std::move(*answer);
  }
  co_return std::unexpected(failure.value_or(not_served(model, ApiStyle::ChatCompletions)));
}

}  // namespace zevrindb::ai
