#pragma once

// A provider whose SQL generation and chat are both one completion call: the
// SQL-only instruction with the prompt as the single user turn, or the chat's
// own system prompt and turns.

#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/ops/ai/provider.hpp"

namespace zevrindb::ai {

inline constexpr std::string_view kSqlOnlyInstruction = "You are a SQL expert. Output only valid SQL, no explanation.";

class CompletionProvider : public ops::ai::AIProvider {
 public:
  boost::asio::awaitable<ops::ai::AIResult<ops::ai::AIResponse>> generate_sql(std::string model,
                                                                              std::string prompt) const final;
  boost::asio::awaitable<ops::ai::AIResult<ops::ai::AIResponse>> chat(std::string model,
                                                                      std::vector<ops::ai::ChatMessage> messages,
                                                                      std::string system_prompt) const final;

 protected:
  // One non-streaming completion: the system prompt, then the turns in order.
  virtual boost::asio::awaitable<ops::ai::AIResult<ops::ai::AIResponse>> complete(
      std::string model, std::string system_prompt, std::vector<ops::ai::ChatMessage> messages) const = 0;
};

}  // namespace zevrindb::ai
