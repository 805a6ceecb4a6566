#pragma once

// The wire APIs an OpenAI-style endpoint may serve a model through, their
// request bodies and reply parsers, and the test that reads a failure as the
// endpoint wanting another one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zevrindb/ops/ai/provider.hpp"

namespace zevrindb::ai {

enum class ApiStyle : std::uint8_t { ChatCompletions = 0, Responses = 1, Messages = 2 };

std::string_view style_name(ApiStyle style) noexcept;

struct ParsedReply {
  std::string text;
  std::optional<ops::ai::TokenUsage> usage;
};

// A token count of a usage object: an unsigned integer, its low 32 bits.
std::optional<std::uint32_t> usage_count(const nlohmann::ordered_json& usage, std::string_view key);

nlohmann::ordered_json anthropic_messages_body(std::string_view first_key, nlohmann::ordered_json first_value,
                                               std::string_view system, nlohmann::ordered_json messages,
                                               std::uint32_t max_tokens);
nlohmann::ordered_json messages_body(std::string_view model, const nlohmann::ordered_json& messages);
nlohmann::ordered_json responses_body(std::string_view model, const nlohmann::ordered_json& messages);
ops::ai::AIResult<ParsedReply> parse_messages(const nlohmann::ordered_json& reply, std::string_view label);
ops::ai::AIResult<ParsedReply> parse_responses(const nlohmann::ordered_json& reply, std::string_view label);
bool needs_responses_api(std::uint16_t status, std::string_view body);

}  // namespace zevrindb::ai
