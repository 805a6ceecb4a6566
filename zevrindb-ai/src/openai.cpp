/*
 * Adapts an AIConfig to OpenAI-style endpoints and leaves the network work to engine_. A provider
 * comes out of create, which settles the base URL, the label and the key. For a question it builds
 * one request for /chat/completions and one for /responses with the same headers and model, then
 * hands both to engine_, which picks between them. A header error therefore ends the call before
 * anything is sent.
 */
#include "zevrindb/ai/openai.hpp"

namespace zevrindb::ai {

namespace asio = boost::asio;

// Fails when no key is configured, unless the provider is "openai-generic" and keyless is set. In
// that keyless case key stays empty even if config.api_key holds a value, and completion_request
// then adds no bearer header.
AIResult<std::unique_ptr<OpenAIProvider>> OpenAIProvider::create(const AIConfig& config) {
  std::string base = trim_trailing_slashes(config.base_url.value_or(std::string(kOpenAIApiBase)));
  // Compared after trimming, so extra slashes at the end of a configured base do not change the
  // label.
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

// Shares the header and key rules of completion_request; only the URL differs, and an error passes
// through untouched.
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

asio::awaitable<AIResult<std::vector<std::string>>> OpenAIProvider::list_models() const {
  co_return std::vector<std::string>{model_};
}

asio::awaitable<AIResult<AIResponse>> OpenAIProvider::send(const Json& messages, const std::string& model) const {
  auto built = requests(model);
  if (!built) co_return std::unexpected(std::move(built.error()));
  auto answer = co_await engine_.send_ranked(built->first, built->second, messages);
  // The engine's reply parsers leave provider as an empty string, so it is filled in here.
  if (answer) answer->provider = "openai";
  co_return answer;
}

asio::awaitable<AIResult<AIResponse>> OpenAIProvider::complete(std::string model, std::string system_prompt,
                                                               std::vector<ops::ai::ChatMessage> messages) const {
  // The temporary Json lives until the co_await finishes, so the reference that send takes stays
  // valid across suspension.
  co_return co_await send(build_messages(system_prompt, messages), model);
}

asio::awaitable<AIResult<AIResponse>> OpenAIProvider::chat_stream(std::string model,
                                                                  std::vector<ops::ai::ChatMessage> messages,
                                                                  std::string system_prompt,
                                                                  ops::ai::ChunkSender chunks) const {
  // built stays in the coroutine frame while the stream runs, which keeps both requests alive for
  // the references passed below.
  auto built = requests(model);
  if (!built) co_return std::unexpected(std::move(built.error()));
  auto answer =
      co_await engine_.stream_ranked(built->first, built->second, build_messages(system_prompt, messages), chunks);
  if (answer) answer->provider = "openai";
  co_return answer;
}

}  // namespace zevrindb::ai
