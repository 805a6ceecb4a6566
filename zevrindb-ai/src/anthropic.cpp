#include "zevrindb/ai/anthropic.hpp"

#include <exception>

#include "zevrindb/core/logging.hpp"

namespace zevrindb::ai {

namespace {

namespace asio = boost::asio;
namespace logging = core::logging;

constexpr std::string_view kTarget = "zevrindb_ai::anthropic";
constexpr std::uint32_t kMaxTokens = 4096;
constexpr std::size_t kShownBodyBytes = 200;

Json chat_turns(const std::vector<ops::ai::ChatMessage>& messages) {
  Json out = Json::array();
  for (const auto& message : messages) out.push_back(Json{{"role", message.role}, {"content", message.content}});
  return out;
}

// The body cut to at most `limit` bytes, never inside a UTF-8 character.
std::string_view cut_at_character(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

}  // namespace

void AnthropicStreamReader::handle_line(std::string_view line, std::vector<std::string>& pieces) {
  const auto data = sse_data(line);
  if (!data) return;
  const Json event = Json::parse(*data, nullptr, false);
  const Json* type = member(event, "type");
  if (type == nullptr || !type->is_string()) return;
  const std::string& kind = type->get_ref<const std::string&>();
  if (kind == "message_start") {
    const Json* message = member(event, "message");
    if (message == nullptr) return;
    if (const Json* model = member(*message, "model"); model != nullptr && model->is_string()) {
      model_ = model->get<std::string>();
    }
    if (const Json* usage = member(*message, "usage")) {
      const std::uint32_t prompt = usage_count(*usage, "input_tokens").value_or(0);
      usage_ = ops::ai::TokenUsage{prompt, 0, prompt};
    }
  } else if (kind == "content_block_delta") {
    const Json* delta = member(event, "delta");
    const Json* text = delta != nullptr ? member(*delta, "text") : nullptr;
    if (text == nullptr || !text->is_string() || text->get_ref<const std::string&>().empty()) return;
    text_ += text->get_ref<const std::string&>();
    pieces.push_back(text->get<std::string>());
  } else if (kind == "message_delta") {
    const Json* usage = member(event, "usage");
    if (!usage_ || usage == nullptr) return;
    const std::uint32_t completion = usage_count(*usage, "output_tokens").value_or(0);
    usage_->completion_tokens = completion;
    usage_->total_tokens = usage_->prompt_tokens.value_or(0) + completion;
  } else if (kind == "error") {
    // Passing over it would report a cut-off answer as complete.
    const Json* error = member(event, "error");
    const Json* error_type = error != nullptr ? member(*error, "type") : nullptr;
    const Json* message = error != nullptr ? member(*error, "message") : nullptr;
    error_ =
        (error_type != nullptr && error_type->is_string() ? error_type->get<std::string>() : std::string("error")) +
        ": " + (message != nullptr && message->is_string() ? message->get<std::string>() : std::string());
  }
}

AIResult<std::unique_ptr<AnthropicProvider>> AnthropicProvider::create(const AIConfig& config, HostLookup lookup) {
  if (!config.api_key) {
    return std::unexpected(
        ai_service_error("Anthropic provider requires an API key", "Set ZEVRINDB_AI_API_KEY or ANTHROPIC_API_KEY"));
  }
  return std::unique_ptr<AnthropicProvider>(new AnthropicProvider(config, std::move(lookup)));
}

AnthropicProvider::AnthropicProvider(const AIConfig& config, HostLookup lookup)
    : api_key_(*config.api_key),
      base_url_(trim_trailing_slashes(config.base_url.value_or(std::string(kAnthropicApiBase)))),
      model_(config.model),
      custom_headers_(config.custom_headers),
      http_(build_ai_http_client(config.timeout_secs, lookup)),
      lookup_(std::move(lookup)) {}

core::ZevrinDbError AnthropicProvider::map_http_error(std::uint16_t status, std::string_view body) {
  switch (status) {
    case 401:
      return ai_service_error("Anthropic API key is invalid or expired (401)",
                              "Check the API key for this provider in Settings > AI");
    case 403:
      return ai_service_error("Access denied by Anthropic (403)", "Verify your API key has the required permissions");
    case 404:
      return ai_service_error("Model not found (404)", "Check ZEVRINDB_AI_MODEL is a valid Anthropic model name");
    case 429:
      return ai_service_error("Rate limited by Anthropic (429)", "Wait a moment and try again");
    default:
      break;
  }
  const std::string code = std::to_string(status);
  if (status < 500) {
    return ai_service_error(
        "Anthropic API error (" + code + "): " + std::string(cut_at_character(body, kShownBodyBytes)),
        "Check your AI configuration and try again");
  }
  return ai_service_error("Anthropic service error (" + code + ")", "This is a provider-side issue. Try again later.");
}

asio::awaitable<AIResult<HttpResponse>> AnthropicProvider::send(const Json& body,
                                                                std::string_view failure_event) const {
  const std::string url = base_url_ + "/v1/messages";
  HeaderMap headers;
  if (auto applied = apply_custom_headers(headers, custom_headers_); !applied) {
    co_return std::unexpected(std::move(applied.error()));
  }
  if (auto set = set_key_header(headers, "x-api-key", "", api_key_, "Invalid Anthropic API key encoding",
                                "Check the API key in AI settings");
      !set) {
    co_return std::unexpected(std::move(set.error()));
  }
  headers.set("anthropic-version", kAnthropicVersion);
  headers.set("content-type", "application/json");
  if (auto checked = co_await validate_ai_request_url(url, lookup_); !checked) {
    co_return std::unexpected(std::move(checked.error()));
  }
  auto sent = co_await http_->send(url, headers, body.dump());
  if (!sent) {
    if (sent.error().timeout) {
      co_return std::unexpected(ai_service_error("AI provider did not respond in time",
                                                 "Try a simpler question or increase ZEVRINDB_AI_TIMEOUT_SECS"));
    }
    logging::debug(kTarget, failure_event, {logging::field("error", sent.error().description)});
    co_return std::unexpected(ai_service_error("Cannot reach Anthropic API: " + sent.error().description,
                                               "Check network connectivity and ZEVRINDB_AI_BASE_URL"));
  }
  if (sent->status >= 200 && sent->status <= 299) co_return std::move(*sent);
  auto text = co_await sent->body.read_all();
  const std::string decoded = text ? decode_body_text(*text, sent->header("content-type")) : std::string();
  co_return std::unexpected(map_http_error(sent->status, decoded));
}

asio::awaitable<AIResult<std::vector<std::string>>> AnthropicProvider::list_models() const {
  co_return std::vector<std::string>{model_};
}

asio::awaitable<AIResult<AIResponse>> AnthropicProvider::messages(Json messages, std::string model,
                                                                  std::string system) const {
  const Json body =
      Json{{"model", model}, {"max_tokens", kMaxTokens}, {"system", system}, {"messages", std::move(messages)}};
  auto sent = co_await send(body, "Anthropic send_error");
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  const std::string_view parse_action = "This may be a temporary provider issue. Try again.";
  auto text = co_await sent->body.read_all();
  if (!text)
    co_return std::unexpected(
        ai_service_error("Failed to parse Anthropic response: " + text.error().description, parse_action));
  Json reply;
  try {
    reply = Json::parse(*text);
  } catch (const std::exception& failure) {
    co_return std::unexpected(
        ai_service_error(std::string("Failed to parse Anthropic response: ") + failure.what(), parse_action));
  }
  const Json* content = member(reply, "content");
  const Json* first_text =
      content != nullptr && content->is_array() && !content->empty() ? member((*content)[0], "text") : nullptr;
  if (first_text == nullptr || !first_text->is_string()) {
    co_return std::unexpected(ai_service_error("Anthropic response missing content", "Try rephrasing your question"));
  }
  AIResponse response{first_text->get<std::string>(), model, "anthropic", std::nullopt};
  if (const Json* used = member(reply, "model"); used != nullptr && used->is_string())
    response.model = used->get<std::string>();
  if (const Json* usage = member(reply, "usage")) {
    ops::ai::TokenUsage counts{usage_count(*usage, "input_tokens"), usage_count(*usage, "output_tokens"), std::nullopt};
    counts.total_tokens = counts.prompt_tokens.value_or(0) + counts.completion_tokens.value_or(0);
    response.tokens_used = counts;
  }
  co_return response;
}

asio::awaitable<AIResult<AIResponse>> AnthropicProvider::complete(std::string model, std::string system_prompt,
                                                                  std::vector<ops::ai::ChatMessage> messages) const {
  co_return co_await this->messages(chat_turns(messages), std::move(model), std::move(system_prompt));
}

asio::awaitable<AIResult<AIResponse>> AnthropicProvider::chat_stream(std::string model,
                                                                     std::vector<ops::ai::ChatMessage> messages,
                                                                     std::string system_prompt,
                                                                     ops::ai::ChunkSender chunks) const {
  const Json body = Json{{"model", model},
                         {"max_tokens", kMaxTokens},
                         {"system", system_prompt},
                         {"messages", chat_turns(messages)},
                         {"stream", true}};
  auto sent = co_await send(body, "Anthropic stream send_error");
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  AnthropicStreamReader reader(model);
  auto answer = co_await read_event_stream(sent->body, reader, chunks);
  if (answer) answer->provider = "anthropic";
  co_return answer;
}

}  // namespace zevrindb::ai
