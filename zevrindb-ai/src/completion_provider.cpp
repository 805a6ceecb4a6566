#include "zevrindb/ai/completion_provider.hpp"

#include <utility>

namespace zevrindb::ai {

namespace asio = boost::asio;
using ops::ai::AIResponse;
using ops::ai::AIResult;
using ops::ai::ChatMessage;

asio::awaitable<AIResult<AIResponse>> CompletionProvider::generate_sql(std::string model, std::string prompt) const {
  std::vector<ChatMessage> turns{ChatMessage{"user", std::move(prompt)}};
  co_return co_await complete(std::move(model), std::string(kSqlOnlyInstruction), std::move(turns));
}

asio::awaitable<AIResult<AIResponse>> CompletionProvider::chat(std::string model, std::vector<ChatMessage> messages,
                                                               std::string system_prompt) const {
  co_return co_await complete(std::move(model), std::move(system_prompt), std::move(messages));
}

}  // namespace zevrindb::ai
