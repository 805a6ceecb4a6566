#include "zevrindb/ai/config.hpp"

namespace zevrindb::ai {

std::string_view default_model(std::string_view provider) noexcept {
  if (provider == "anthropic") return "claude-haiku-5-5";
  if (provider == "google-ai") return "gemini-3.8-flash";
  if (provider == "vertex-ai") return "google/gemini-3.8-flash";
  if (provider == "aws-bedrock") return "anthropic.claude-haiku-5-5";
  return "gpt-6-luna";
}

}  // namespace zevrindb::ai
