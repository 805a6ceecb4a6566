/*
 * Talks to Google AI through its chat-completions endpoint, with the API key sent as a bearer
 * token. create() checks the config, completion_request() prepares the URL, headers and model for
 * a call, and the shared engine sends it. Plain and streamed calls differ in the engine path they
 * use, and both label a successful answer "google-ai".
 */
#include "zevrindb/ai/google_ai.hpp"

#include "zevrindb/ai/sse_reader.hpp"

namespace zevrindb::ai {

namespace asio = boost::asio;

AIResult<std::unique_ptr<GoogleAIProvider>> GoogleAIProvider::create(const AIConfig& config) {
  if (!config.api_key) {
    return std::unexpected(
        ai_service_error("Google AI provider requires an API key", "Set ZEVRINDB_AI_API_KEY or GOOGLE_API_KEY"));
  }
  // The constructor dereferences config.api_key, so the check above has to come first. That is why
  // objects are made through create().
  return std::unique_ptr<GoogleAIProvider>(new GoogleAIProvider(config));
}

GoogleAIProvider::GoogleAIProvider(const AIConfig& config)
    : engine_("Google AI", config.timeout_secs),
      api_key_(*config.api_key),
      base_url_(trim_trailing_slashes(config.base_url.value_or(std::string(kGoogleAIApiBase)))),
      model_(config.model),
      custom_headers_(config.custom_headers) {}

AIResult<CompletionRequest> GoogleAIProvider::completion_request(std::string_view model) const {
  CompletionRequest request;
  // Custom headers go in before the bearer token, and a failure in either step stops the call
  // before anything is sent.
  if (auto applied = apply_custom_headers(request.headers, custom_headers_); !applied) {
    return std::unexpected(std::move(applied.error()));
  }
  if (auto set = set_bearer(request.headers, api_key_,
                            "The API key contains characters that cannot be sent in a request header",
                            "Check the API key for this provider in Settings > AI");
      !set) {
    return std::unexpected(std::move(set.error()));
  }
  request.url = base_url_ + "/chat/completions";
  request.model = model;
  return request;
}

asio::awaitable<AIResult<std::vector<std::string>>> GoogleAIProvider::list_models() const {
  // Makes no request: the list holds just the model named in the config.
  co_return std::vector<std::string>{model_};
}

asio::awaitable<AIResult<AIResponse>> GoogleAIProvider::send(const Json& messages, std::string model) const {
  auto request = completion_request(model);
  if (!request) co_return std::unexpected(std::move(request.error()));
  auto answer = co_await engine_.chat_completion(*request, messages);
  if (answer) answer->provider = "google-ai";
  co_return answer;
}

asio::awaitable<AIResult<AIResponse>> GoogleAIProvider::complete(std::string model, std::string system_prompt,
                                                                 std::vector<ops::ai::ChatMessage> messages) const {
  co_return co_await send(build_messages(system_prompt, messages), std::move(model));
}

asio::awaitable<AIResult<AIResponse>> GoogleAIProvider::chat_stream(std::string model,
                                                                    std::vector<ops::ai::ChatMessage> messages,
                                                                    std::string system_prompt,
                                                                    ops::ai::ChunkSender chunks) const {
  auto request = completion_request(model);
  if (!request) co_return std::unexpected(std::move(request.error()));
  // The message list built here is a temporary that lives until the co_await finishes, so the
  // callee may keep a reference to it while it runs.
  auto answer = co_await stream_chat_completion(engine_, *request, build_messages(system_prompt, messages), chunks);
  if (answer) answer->provider = "google-ai";
  co_return answer;
}

}  // namespace zevrindb::ai
