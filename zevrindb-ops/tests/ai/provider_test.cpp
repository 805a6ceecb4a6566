/*
 * Checks the provider layer without a network: message roles, the JSON form of the small records,
 * and the registry. A fake provider answers with fixed values and counts how often its models are
 * asked for. The registry takes ownership of each provider, so the counter is shared with the
 * test, which reads it after registration and listing. Log events are captured in the same test to
 * show that each registration is reported.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/ops/ai/provider.hpp"

namespace zevrindb::ops::ai {
namespace {

namespace asio = boost::asio;

// Counts list_models calls, which the registry's listing must not make.
class FakeProvider final : public AIProvider {
 public:
  // The counter is a shared pointer because the provider itself moves into the registry; the test
  // keeps its own reference to read the count later.
  FakeProvider(std::string type, std::string name, std::string model, std::shared_ptr<std::atomic<int>> listed)
      : type_(std::move(type)), name_(std::move(name)), model_(std::move(model)), listed_(std::move(listed)) {}

  // These views point into the provider's own strings, so they must not outlive it, for instance
  // when a later registration replaces it.
  std::string_view provider_type() const override { return type_; }
  std::string_view display_name() const override { return name_; }
  std::string_view default_model() const override { return model_; }
  asio::awaitable<AIResult<std::vector<std::string>>> list_models() const override {
    // Runs only when the coroutine is awaited, not when list_models is merely called. The
    // increment is allowed in a const method because it changes the shared integer, not the
    // pointer.
    ++*listed_;
    co_return std::vector<std::string>{"m1", "m2", "m3"};
  }
  asio::awaitable<AIResult<AIResponse>> generate_sql(std::string, std::string) const override {
    co_return AIResponse{};
  }
  asio::awaitable<AIResult<AIResponse>> chat(std::string, std::vector<ChatMessage>, std::string) const override {
    co_return AIResponse{};
  }
  asio::awaitable<AIResult<AIResponse>> chat_stream(std::string, std::vector<ChatMessage>, std::string,
                                                    ChunkSender) const override {
    co_return AIResponse{};
  }

 private:
  std::string type_, name_, model_;
  std::shared_ptr<std::atomic<int>> listed_;
};

template <typename T>
std::string json_text(const T& value) {
  std::string out;
  core::json::TextWriter writer(out);
  // Unqualified on purpose of lookup: the overload is chosen by the type of the value, so one
  // helper serves the different records.
  write_json(writer, value);
  return out;
}

TEST(ChatMessageTest, OnlyUserAndAssistantPassExactly) {
  for (std::string_view role : {"user", "assistant"}) {
    // The outer parentheses are needed because the macro would otherwise split its argument at the
    // comma inside the braces.
    EXPECT_TRUE((ChatMessage{std::string(role), "hi"}.validate_role())) << role;
  }
  for (std::string_view role : {"User", "system", "ASSISTANT", " user", ""}) {
    const auto checked = ChatMessage{std::string(role), "hi"}.validate_role();
    ASSERT_FALSE(checked) << role;
    const auto* error = checked.error().get_if<core::errors::AIServiceError>();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->reason, "Invalid message role: '" + std::string(role) + "'");
    EXPECT_EQ(error->action, "Message role must be 'user' or 'assistant'");
  }
}

TEST(ProviderRecordsTest, JsonFormsKeepEveryKeyInOrder) {
  // A missing count is written as null instead of being left out, so readers find the same keys
  // each time.
  EXPECT_EQ(json_text(TokenUsage{std::nullopt, std::nullopt, 42}),
            R"({"prompt_tokens":null,"completion_tokens":null,"total_tokens":42})");
  EXPECT_EQ(json_text(TokenUsage{1, 2, 3}), R"({"prompt_tokens":1,"completion_tokens":2,"total_tokens":3})");
  EXPECT_EQ(json_text(ProviderInfo{"openai", "OpenAI", {"gpt-6-luna"}}),
            R"({"provider_type":"openai","display_name":"OpenAI","models":["gpt-6-luna"]})");
  EXPECT_EQ(json_text(ProviderInfo{}), R"({"provider_type":"","display_name":"","models":[]})");
}

TEST(AIProviderRegistryTest, EmptyRegistryListsAndFindsNothing) {
  const AIProviderRegistry registry;
  EXPECT_TRUE(registry.list_providers().empty());
  EXPECT_EQ(registry.get("openai"), nullptr);
  EXPECT_EQ(registry.get(""), nullptr);
}

TEST(AIProviderRegistryTest, TheLaterProviderOfOneTypeReplacesTheEarlierAndListingNeverAsksForModels) {
  auto listed = std::make_shared<std::atomic<int>>(0);
  // Must exist before the first registration, or its event would be missed and the count of two
  // below would fail.
  core::logging::LogCapture capture;
  AIProviderRegistry registry;
  registry.register_provider(std::make_unique<FakeProvider>("openai", "First", "m-first", listed));
  registry.register_provider(std::make_unique<FakeProvider>("openai", "Second", "m-second", listed));

  const std::vector<ProviderInfo> providers = registry.list_providers();
  ASSERT_EQ(providers.size(), 1u);
  // The listed model is the provider's default_model, not the "m1" to "m3" that list_models would
  // give.
  EXPECT_EQ(providers[0], (ProviderInfo{"openai", "Second", {"m-second"}}));
  EXPECT_EQ(*listed, 0);
  ASSERT_NE(registry.get("openai"), nullptr);
  EXPECT_EQ(registry.get("openai")->display_name(), "Second");
  EXPECT_EQ(registry.get("OpenAI"), nullptr);

  const auto events = capture.events("zevrindb_ops::ai::provider");
  // The replaced provider was logged too, so the second event belongs to the one that stayed.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].level, core::logging::Level::Info);
  EXPECT_EQ(events[1].message, "Registered AI provider: Second");
  EXPECT_EQ(events[1].field("provider"), "openai");
}

}  // namespace
}  // namespace zevrindb::ops::ai
