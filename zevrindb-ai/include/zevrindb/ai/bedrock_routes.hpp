#pragma once

// Which wire APIs a Bedrock model is reached through, in which order, at which
// URL, with which OpenAI-style bodies and reply readers, plus inference-profile
// prefixes and the two error-text tests that move a call on. Pure functions.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "zevrindb/ops/ai/provider.hpp"

namespace zevrindb::ai {

// Also the order of preference inside one model's list.
enum class BedrockApi : std::uint8_t { Messages = 0, Responses = 1, ChatCompletions = 2, Converse = 3 };

// "messages", "responses", "chat_completions", "converse".
std::string_view style_name(BedrockApi api) noexcept;

namespace bedrock_routes {

using Json = nlohmann::ordered_json;

// The id without one inference-profile prefix ("us.", "eu.", "apac.", "jp.",
// "au.", "global.") when a "." follows it; the id exactly as given otherwise.
std::string_view strip_profile_prefix(std::string_view model);
std::string_view profile_prefix_for_region(std::string_view region);
// The trimmed id, then the region's profile id when that differs.
std::vector<std::string> converse_candidates(std::string_view model, std::string_view region);
// Empty for speech models.
std::vector<BedrockApi> supported_apis(std::string_view model);
// `model` goes into the path unchanged: callers pass it already encoded.
std::string endpoint_url(BedrockApi api, std::string_view model, std::string_view runtime_base,
                         std::string_view openai_base);

Json with_system(std::string_view system, const Json& messages);
Json chat_completions_body(std::string_view model, std::string_view system, const Json& messages);
Json responses_body(std::string_view model, std::string_view system, const Json& messages);
ops::ai::AIResult<ops::ai::AIResponse> parse_native(BedrockApi api, const Json& reply, std::string_view label);
ops::ai::AIResult<ops::ai::AIResponse> parse_chat_completions(const Json& reply, std::string_view label);

// ASCII letters lower-cased, every other byte kept: the phrase tests of the
// Bedrock error texts and the catalogue's model filter.
std::string ascii_lowered(std::string_view text);

bool is_api_not_supported(std::string_view error_text);
bool needs_another_profile(std::string_view error_text);

}  // namespace bedrock_routes
}  // namespace zevrindb::ai
