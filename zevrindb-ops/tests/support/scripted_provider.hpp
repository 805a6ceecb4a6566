#pragma once

// An AI provider in the test's own process: it answers with listed replies,
// streaming each reply in its given pieces, and records every conversation it
// was handed. The record outlives the provider (the registry owns that), so
// tests keep the `Script` handle.

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zevrindb/ops/ai/provider.hpp"

namespace zevrindb::ops::ai::testing {

struct ScriptedReply {
  std::vector<std::string> pieces;           // the answer, in the pieces a stream sends
  std::optional<core::ZevrinDbError> error;  // instead of an answer
};

inline ScriptedReply reply(std::vector<std::string> pieces) { return ScriptedReply{std::move(pieces), std::nullopt}; }

struct Conversation {
  std::string operation;  // "generate_sql", "chat" or "chat_stream"
  std::string model;
  std::vector<ChatMessage> messages;  // generate_sql: the prompt as one user message
  std::string system_prompt;
};

class Script {
 public:
  void add(ScriptedReply next) {
    std::lock_guard lock(mutex_);
    replies_.push_back(std::move(next));
  }
  std::vector<Conversation> conversations() const {
    std::lock_guard lock(mutex_);
    return conversations_;
  }

  // The next reply for `seen`; an exhausted script is an AI error.
  ScriptedReply take(Conversation seen) {
    std::lock_guard lock(mutex_);
    conversations_.push_back(std::move(seen));
    if (replies_.empty()) {
      return ScriptedReply{{}, core::ZevrinDbError(core::errors::AIServiceError{"script exhausted", "add a reply"})};
    }
    ScriptedReply next = std::move(replies_.front());
    replies_.pop_front();
    return next;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<ScriptedReply> replies_;
  std::vector<Conversation> conversations_;
};

class ScriptedProvider final : public AIProvider {
 public:
  ScriptedProvider(std::string type, std::shared_ptr<Script> script, std::string model = "scripted-model")
      : type_(std::move(type)), model_(std::move(model)), script_(std::move(script)) {}

  std::string_view provider_type() const override { return type_; }
  std::string_view display_name() const override { return type_; }
  std::string_view default_model() const override { return model_; }
  boost::asio::awaitable<AIResult<std::vector<std::string>>> list_models() const override {
    co_return std::vector<std::string>{model_};
  }
  boost::asio::awaitable<AIResult<AIResponse>> generate_sql(std::string model, std::string prompt) const override {
    co_return answer(script_->take({"generate_sql", model, {{"user", std::move(prompt)}}, {}}), model);
  }
  boost::asio::awaitable<AIResult<AIResponse>> chat(std::string model, std::vector<ChatMessage> messages,
                                                    std::string system_prompt) const override {
    co_return answer(script_->take({"chat", model, std::move(messages), std::move(system_prompt)}), model);
  }
  boost::asio::awaitable<AIResult<AIResponse>> chat_stream(std::string model, std::vector<ChatMessage> messages,
                                                           std::string system_prompt,
                                                           ChunkSender chunks) const override {
    ScriptedReply next = script_->take({"chat_stream", model, std::move(messages), std::move(system_prompt)});
    if (!next.error) {
      for (const std::string& piece : next.pieces) {
        if (!co_await chunks.send(piece)) break;
      }
    }
    co_return answer(std::move(next), model);
  }

 private:
  AIResult<AIResponse> answer(ScriptedReply next, const std::string& model) const {
    if (next.error) return std::unexpected(std::move(*next.error));
    AIResponse response;
    for (const std::string& piece : next.pieces) response.content += piece;
    response.model = model;
    response.provider = type_;
    response.tokens_used = TokenUsage{1, 2, 3};
    return response;
  }

  std::string type_;
  std::string model_;
  std::shared_ptr<Script> script_;
};

// A registry holding one scripted provider per type given.
inline std::shared_ptr<const AIProviderRegistry> scripted_registry(
    const std::vector<std::pair<std::string, std::shared_ptr<Script>>>& providers) {
  auto registry = std::make_shared<AIProviderRegistry>();
  for (auto& [type, script] : providers) {
    registry->register_provider(std::make_unique<ScriptedProvider>(type, script));
  }
  return registry;
}

}  // namespace zevrindb::ops::ai::testing
