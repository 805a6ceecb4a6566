#include "zevrindb/ai/custom.hpp"

#include "zevrindb/ai/sse_reader.hpp"

namespace zevrindb::ai {

namespace asio = boost::asio;

AIResult<std::unique_ptr<CustomProvider>> CustomProvider::create(const AIConfig& config) {
  if (!config.base_url) {
    return std::unexpected(ai_service_error(
        "Custom provider requires a base_url",
        "Set the Base URL field to your API endpoint, for example http://localhost:1234/v1 for a local model server"));
  }
  return std::unique_ptr<CustomProvider>(new CustomProvider(config));
}

CustomProvider::CustomProvider(const AIConfig& config)
    : engine_("Custom", config.timeout_secs),
      base_url_(trim_trailing_slashes(*config.base_url)),
      model_(config.model),
      custom_headers_(config.custom_headers),
      api_key_(config.api_key),
      keyless_(config.keyless) {}

AIResult<HeaderMap> CustomProvider::build_headers() const {
  HeaderMap headers;
  if (auto applied = apply_custom_headers(headers, custom_headers_); !applied) {
    return std::unexpected(std::move(applied.error()));
  }
  if (!keyless_ && api_key_) {
    if (auto set = set_bearer(headers, *api_key_, "API key contains invalid characters for an HTTP header",
                              "Check your API key for null bytes or non-ASCII characters");
        !set) {
      return std::unexpected(std::move(set.error()));
    }
  }
  return headers;
}

asio::awaitable<AIResult<AIResponse>> CustomProvider::send(const Json& messages, std::string model) const {
  auto headers = build_headers();
  if (!headers) co_return std::unexpected(std::move(headers.error()));
  const CompletionRequest request{std::move(*headers), base_url_ + "/chat/completions", std::move(model), false};
  auto answer = co_await engine_.chat_completion(request, messages);
  if (answer) answer->provider = "custom";
  co_return answer;
}

asio::awaitable<AIResult<AIResponse>> CustomProvider::complete(std::string model, std::string system_prompt,
                                                               std::vector<ops::ai::ChatMessage> messages) const {
  co_return co_await send(build_messages(system_prompt, messages), std::move(model));
}

asio::awaitable<AIResult<AIResponse>> CustomProvider::chat_stream(std::string model,
                                                                  std::vector<ops::ai::ChatMessage> messages,
                                                                  std::string system_prompt,
                                                                  ops::ai::ChunkSender chunks) const {
  auto headers = build_headers();
  if (!headers) co_return std::unexpected(std::move(headers.error()));
  const CompletionRequest request{std::move(*headers), base_url_ + "/chat/completions", std::move(model), false};
  auto answer = co_await stream_chat_completion(engine_, request, build_messages(system_prompt, messages), chunks);
  if (answer) answer->provider = "custom";
  co_return answer;
}

asio::awaitable<AIResult<std::vector<std::string>>> CustomProvider::list_models() const {
  auto headers = build_headers();
  if (!headers) co_return std::unexpected(std::move(headers.error()));
  const std::string url = base_url_ + "/models";
  auto outcome = co_await engine_.get_to(url, *headers);
  if (outcome) {
    if (auto* failed = std::get_if<ErrorStatus>(&*outcome); failed != nullptr && failed->status == 404) {
      if (const auto other = v1_alternative(url)) outcome = co_await engine_.get_to(*other, *headers);
    }
  }
  if (!outcome) co_return std::unexpected(std::move(outcome.error()));
  if (auto* failed = std::get_if<ErrorStatus>(&*outcome)) {
    co_return std::unexpected(engine_.http_error(failed->status, failed->body));
  }
  auto reply = co_await engine_.read_json(std::get<HttpResponse>(*outcome));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return parse_model_ids(*reply);
}

}  // namespace zevrindb::ai
