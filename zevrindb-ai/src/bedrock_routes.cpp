#include "zevrindb/ai/bedrock_routes.hpp"

#include <array>

#include "zevrindb/ai/api_styles.hpp"
#include "zevrindb/ai/openai_compat.hpp"
#include "zevrindb/core/sql_lex_white_space.hpp"

namespace zevrindb::ai {

std::string_view style_name(BedrockApi api) noexcept {
  switch (api) {
    case BedrockApi::Messages:
      return "messages";
    case BedrockApi::Responses:
      return "responses";
    case BedrockApi::ChatCompletions:
      return "chat_completions";
    case BedrockApi::Converse:
      return "converse";
  }
  return "converse";
}

namespace bedrock_routes {

namespace {

constexpr std::array<std::string_view, 6> kProfilePrefixes = {"us.", "eu.", "apac.", "jp.", "au.", "global."};

constexpr std::array<std::string_view, 7> kMessagesPrefixes = {
    "anthropic.claude-opus-4-8", "anthropic.claude-opus-4-7", "anthropic.claude-haiku-4-5", "anthropic.claude-opus-5",
    "anthropic.claude-sonnet-5", "anthropic.claude-fable-5",  "anthropic.claude-mythos-5"};
constexpr std::array<std::string_view, 9> kResponsesPrefixes = {
    "openai.",      "us.openai.",   "global.openai.",     "google.gemma-4", "xai.grok-4.7",
    "xai.grok-4.6", "xai.grok-4.3", "moonshotai.kimi-k3", "zai.glm-5.3"};
constexpr std::array<std::string_view, 15> kChatCompletionsPrefixes = {"openai.",
                                                                       "deepseek.v3",
                                                                       "google.gemma-3",
                                                                       "mistral.voxtral-",
                                                                       "mistral.ministral-3",
                                                                       "mistral.devstral-2",
                                                                       "mistral.magistral-small-2509",
                                                                       "mistral.mistral-large-3",
                                                                       "moonshotai.kimi-k2",
                                                                       "minimax.minimax-m2",
                                                                       "nvidia.",
                                                                       "qwen.",
                                                                       "writer.palmyra-vision-7b",
                                                                       "zai.glm-4.",
                                                                       "zai.glm-5."};

template <std::size_t N>
bool starts_with_any(std::string_view text, const std::array<std::string_view, N>& prefixes) {
  for (const std::string_view prefix : prefixes) {
    if (text.starts_with(prefix)) return true;
  }
  return false;
}

std::string_view base_id(std::string_view model) { return strip_profile_prefix(core::trim_white_space(model)); }

bool contains_any_lowered(std::string_view text, std::initializer_list<std::string_view> phrases) {
  const std::string lowered = ascii_lowered(text);
  for (const std::string_view phrase : phrases) {
    if (lowered.find(phrase) != std::string::npos) return true;
  }
  return false;
}

std::string reply_model(const Json& reply) {
  if (reply.is_object()) {
    const auto found = reply.find("model");
    if (found != reply.end() && found->is_string()) return found->get<std::string>();
  }
  return {};
}

}  // namespace

std::string_view strip_profile_prefix(std::string_view model) {
  if (model.size() < 3) return model;
  for (const std::string_view prefix : kProfilePrefixes) {
    if (!model.starts_with(prefix)) continue;
    const std::string_view rest = model.substr(prefix.size());
    if (rest.find('.') != std::string_view::npos) return rest;
  }
  return model;
}

std::string_view profile_prefix_for_region(std::string_view region) {
  region = core::trim_white_space(region);
  if (region.size() < 3) return "us.";
  if (region.starts_with("us-")) return "us.";
  if (region.starts_with("eu-")) return "eu.";
  if (region == "ap-northeast-1" || region == "ap-northeast-3") return "jp.";
  if (region == "ap-southeast-2" || region == "ap-southeast-4" || region == "ap-southeast-6") return "au.";
  if (region.starts_with("ap-")) return "apac.";
  return "us.";
}

std::vector<std::string> converse_candidates(std::string_view model, std::string_view region) {
  const std::string_view trimmed = core::trim_white_space(model);
  std::vector<std::string> out{std::string(trimmed)};
  std::string profiled = std::string(profile_prefix_for_region(region)) + std::string(strip_profile_prefix(trimmed));
  if (profiled != out.front()) out.push_back(std::move(profiled));
  return out;
}

std::vector<BedrockApi> supported_apis(std::string_view model) {
  const std::string_view base = base_id(model);
  if (base.find("sonic") != std::string_view::npos) return {};
  std::vector<BedrockApi> out;
  if (starts_with_any(base, kMessagesPrefixes)) out.push_back(BedrockApi::Messages);
  if (starts_with_any(base, kResponsesPrefixes)) out.push_back(BedrockApi::Responses);
  if (starts_with_any(base, kChatCompletionsPrefixes)) out.push_back(BedrockApi::ChatCompletions);
  out.push_back(BedrockApi::Converse);
  return out;
}

std::string endpoint_url(BedrockApi api, std::string_view model, std::string_view runtime_base,
                         std::string_view openai_base) {
  const std::string_view base = base_id(model);
  const std::string runtime(runtime_base);
  const std::string openai(openai_base);
  switch (api) {
    case BedrockApi::Messages:
      return runtime + "/model/" + std::string(model) + "/invoke";
    case BedrockApi::Converse:
      return runtime + "/model/" + std::string(model) + "/converse";
    case BedrockApi::Responses:
      return base.starts_with("xai.grok-4.3") ? openai + "/v1/responses" : runtime + "/openai/v1/responses";
    case BedrockApi::ChatCompletions:
      return base.starts_with("openai.") || base.starts_with("xai.grok-4.3") ? runtime + "/openai/v1/chat/completions"
                                                                             : openai + "/v1/chat/completions";
  }
  return runtime;
}

Json with_system(std::string_view system, const Json& messages) {
  Json out = Json::array();
  if (!system.empty()) out.push_back(Json{{"role", "system"}, {"content", system}});
  for (const Json& message : messages) out.push_back(message);
  return out;
}

Json chat_completions_body(std::string_view model, std::string_view system, const Json& messages) {
  Json body = Json::object();
  body["model"] = model;
  body["messages"] = with_system(system, messages);
  body["max_tokens"] = 4096;
  return body;
}

Json responses_body(std::string_view model, std::string_view system, const Json& messages) {
  return ai::responses_body(model, with_system(system, messages));
}

ops::ai::AIResult<ops::ai::AIResponse> parse_chat_completions(const Json& reply, std::string_view label) {
  const Json* content = nullptr;
  if (reply.is_object() && reply.contains("choices")) {
    const Json& choices = reply["choices"];
    if (choices.is_array() && !choices.empty() && choices[0].is_object() && choices[0].contains("message")) {
      const Json& message = choices[0]["message"];
      if (message.is_object() && message.contains("content")) content = &message["content"];
    }
  }
  if (content == nullptr || !content->is_string()) {
    return std::unexpected(
        ai_service_error(std::string(label) + " response missing content", "Try rephrasing your question"));
  }
  ops::ai::AIResponse out{content->get<std::string>(), reply_model(reply), {}, std::nullopt};
  if (reply.contains("usage")) {
    const Json& usage = reply["usage"];
    out.tokens_used = ops::ai::TokenUsage{usage_count(usage, "prompt_tokens"), usage_count(usage, "completion_tokens"),
                                          usage_count(usage, "total_tokens")};
  }
  return out;
}

ops::ai::AIResult<ops::ai::AIResponse> parse_native(BedrockApi api, const Json& reply, std::string_view label) {
  switch (api) {
    case BedrockApi::ChatCompletions:
      return parse_chat_completions(reply, label);
    case BedrockApi::Converse:
      return std::unexpected(core::ZevrinDbError::internal("Converse replies are parsed by the SDK path"));
    case BedrockApi::Messages:
    case BedrockApi::Responses: {
      auto parsed = api == BedrockApi::Messages ? parse_messages(reply, label) : parse_responses(reply, label);
      if (!parsed) return std::unexpected(std::move(parsed.error()));
      return ops::ai::AIResponse{std::move(parsed->text), reply_model(reply), {}, std::move(parsed->usage)};
    }
  }
  return std::unexpected(core::ZevrinDbError::internal("Converse replies are parsed by the SDK path"));
}

std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_api_not_supported(std::string_view error_text) {
  return contains_any_lowered(error_text, {"doesn't support the model", "does not support the model",
                                           "not supported for this model", "unsupported model for this action"});
}

bool needs_another_profile(std::string_view error_text) {
  return contains_any_lowered(error_text, {"on-demand throughput", "model identifier is invalid", "inference profile"});
}

}  // namespace bedrock_routes
}  // namespace zevrindb::ai
