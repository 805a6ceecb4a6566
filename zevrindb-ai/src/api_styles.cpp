/*
 * Turns one list of role and content messages into request bodies for the Messages and Responses
 * APIs, and turns their JSON replies back into text plus token usage. Nothing here does I/O or
 * keeps state; callers send the body and pass the decoded reply in. Both parsers share the usage
 * reader and the same error for a reply without text. A malformed token count never fails a reply,
 * it only leaves that count unset. A separate check reads a failed reply to tell whether the
 * Responses API is the one to use.
 */
#include "zevrindb/ai/api_styles.hpp"

#include <algorithm>
#include <array>

#include "zevrindb/ai/openai_compat.hpp"

namespace zevrindb::ai {

namespace {

// No usage member gives nullopt, while a usage member of the wrong type gives a value with its
// counts unset. The total is filled only when both halves are known: 12 in and 30 out give 42, but
// 12 in alone leaves it unset.
std::optional<ops::ai::TokenUsage> input_output_usage(const Json& reply) {
  if (!reply.is_object() || !reply.contains("usage")) return std::nullopt;
  const Json& usage = reply["usage"];
  ops::ai::TokenUsage out{usage_count(usage, "input_tokens"), usage_count(usage, "output_tokens"), std::nullopt};
  if (out.prompt_tokens && out.completion_tokens) out.total_tokens = *out.prompt_tokens + *out.completion_tokens;
  return out;
}

core::ZevrinDbError missing_content(std::string_view label) {
  return ai_service_error(std::string(label) + " response missing content", "Try rephrasing your question");
}

}  // namespace

// Accepts only JSON numbers stored as unsigned integers: 12 is read, while -1, 12.5 and the string
// "12" all give nullopt.
std::optional<std::uint32_t> usage_count(const Json& usage, std::string_view key) {
  if (!usage.is_object()) return std::nullopt;
  const auto found = usage.find(key);
  if (found == usage.end() || !found->is_number_unsigned()) return std::nullopt;
  return static_cast<std::uint32_t>(found->get<std::uint64_t>());
}

std::string_view style_name(ApiStyle style) noexcept {
  switch (style) {
    case ApiStyle::ChatCompletions:
      return "ChatCompletions";
    case ApiStyle::Responses:
      return "Responses";
    case ApiStyle::Messages:
      return "Messages";
  }
  // Reached by a value that has no case above, so a style added to the enum is named
  // ChatCompletions until it gets its own case.
  return "ChatCompletions";
}

// The first member is the caller's choice because hosts differ: messages_body passes "model",
// while Bedrock passes "anthropic_version" and names the model in the URL.
Json anthropic_messages_body(std::string_view first_key, Json first_value, std::string_view system, Json messages,
                             std::uint32_t max_tokens) {
  Json body = Json::object();
  body[std::string(first_key)] = std::move(first_value);
  body["max_tokens"] = max_tokens;
  body["messages"] = std::move(messages);
  if (!system.empty()) body["system"] = system;
  return body;
}

// The Messages API takes the system prompt as a top-level field, so system entries are lifted out
// and the rest keep their order. For system "A", user "hi", system "B" the body gets system
// "A\n\nB" and one message, "hi".
Json messages_body(std::string_view model, const Json& messages) {
  std::string system;
  Json others = Json::array();
  for (const Json& message : messages) {
    const bool is_system = message.is_object() && message.contains("role") && message["role"] == "system";
    if (!is_system) {
      others.push_back(message);
      continue;
    }
    const auto content = message.find("content");
    // A system entry without string content is dropped here; it does not fall through to the other
    // messages.
    if (content == message.end() || !content->is_string()) continue;
    if (!system.empty()) system += "\n\n";
    system += content->get<std::string>();
  }
  return anthropic_messages_body("model", std::string(model), system, std::move(others), 4096);
}

Json responses_body(std::string_view model, const Json& messages) {
  Json body = Json::object();
  body["model"] = model;
  body["input"] = messages;
  return body;
}

AIResult<ParsedReply> parse_messages(const Json& reply, std::string_view label) {
  std::string text;
  bool found = false;
  if (reply.is_object() && reply.contains("content") && reply["content"].is_array()) {
    for (const Json& part : reply["content"]) {
      if (!part.is_object()) continue;
      const auto type = part.find("type");
      const auto piece = part.find("text");
      if (type == part.end() || *type != "text" || piece == part.end() || !piece->is_string()) continue;
      text += piece->get<std::string>();
      // Tracks that a text part was seen, not that it held characters, so a reply with one empty
      // text part succeeds with empty content.
      found = true;
    }
  }
  if (!found) return std::unexpected(missing_content(label));
  return ParsedReply{std::move(text), input_output_usage(reply)};
}

// A string in output_text wins at once, even an empty one. Otherwise the text of the "message"
// items in output is joined in order, and items of other types are skipped.
AIResult<ParsedReply> parse_responses(const Json& reply, std::string_view label) {
  if (!reply.is_object()) return std::unexpected(missing_content(label));
  if (const auto direct = reply.find("output_text"); direct != reply.end() && direct->is_string()) {
    return ParsedReply{direct->get<std::string>(), input_output_usage(reply)};
  }
  std::string text;
  bool found = false;
  if (const auto output = reply.find("output"); output != reply.end() && output->is_array()) {
    for (const Json& item : *output) {
      if (!item.is_object() || !item.contains("type") || item["type"] != "message") continue;
      const auto content = item.find("content");
      if (content == item.end() || !content->is_array()) continue;
      for (const Json& entry : *content) {
        if (!entry.is_object()) continue;
        const auto piece = entry.find("text");
        if (piece == entry.end() || !piece->is_string()) continue;
        text += piece->get<std::string>();
        found = true;
      }
    }
  }
  if (!found) return std::unexpected(missing_content(label));
  return ParsedReply{std::move(text), input_output_usage(reply)};
}

// Both the status and the wording must match. A 404 whose body says "Use the Responses API" gives
// true; the same body with a 500 gives false, as does a 404 with no hint in it.
bool needs_responses_api(std::uint16_t status, std::string_view body) {
  if (status != 400 && status != 404 && status != 422) return false;
  std::string lowered(body);
  // The hints are lower case, so the body is lowered first. Only ASCII letters change, which
  // leaves multi-byte UTF-8 text intact and does not depend on the locale.
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  constexpr std::array<std::string_view, 4> kHints = {"responses", "chat completion", "chatcompletion",
                                                      "chat/completions"};
  return std::ranges::any_of(kHints, [&](std::string_view hint) { return lowered.find(hint) != std::string::npos; });
}

}  // namespace zevrindb::ai
