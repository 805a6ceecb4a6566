#include "zevrindb/ai/retry.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "zevrindb/core/channel.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/testing/run_sync.hpp"

namespace zevrindb::ai {
namespace {

namespace asio = boost::asio;
using ops::ai::AIResponse;
using ops::ai::AIResult;
using zevrindb::testing::run_sync;

core::ZevrinDbError service_error(std::string reason) { return core::errors::AIServiceError{std::move(reason), "act"}; }

// Answers each call with the next scripted result and counts the calls.
class ScriptedProvider final : public ops::ai::AIProvider {
 public:
  explicit ScriptedProvider(std::deque<AIResult<AIResponse>> script, int* calls)
      : script_(std::move(script)), calls_(calls) {}
  std::string_view provider_type() const override { return "openai"; }
  std::string_view display_name() const override { return "OpenAI"; }
  std::string_view default_model() const override { return "gpt"; }
  asio::awaitable<AIResult<std::vector<std::string>>> list_models() const override {
    ++*calls_;
    co_return std::unexpected(service_error("503"));
  }
  asio::awaitable<AIResult<AIResponse>> generate_sql(std::string, std::string) const override { co_return next(); }
  asio::awaitable<AIResult<AIResponse>> chat(std::string, std::vector<ops::ai::ChatMessage>,
                                             std::string) const override {
    co_return next();
  }
  asio::awaitable<AIResult<AIResponse>> chat_stream(std::string, std::vector<ops::ai::ChatMessage>, std::string,
                                                    ops::ai::ChunkSender) const override {
    co_return next();
  }

 private:
  AIResult<AIResponse> next() const {
    ++*calls_;
    auto result = script_.front();
    if (script_.size() > 1) script_.pop_front();
    return result;
  }
  mutable std::deque<AIResult<AIResponse>> script_;
  int* calls_;
};

struct Decorated {
  int calls = 0;
  std::vector<std::int64_t> waits;
  std::unique_ptr<RetryDecorator> decorator;

  Decorated(std::deque<AIResult<AIResponse>> script, RetryPolicy policy = {}) {
    decorator = std::make_unique<RetryDecorator>(std::make_unique<ScriptedProvider>(std::move(script), &calls), policy,
                                                 [this](std::chrono::milliseconds delay) -> asio::awaitable<void> {
                                                   waits.push_back(delay.count());
                                                   co_return;
                                                 });
  }
  AIResult<AIResponse> chat() { return run_sync(decorator->chat("m", {}, "")); }
};

TEST(RetryDecorator, TransientFailuresRetryWithGrowingDelays) {
  core::logging::LogCapture capture;
  Decorated run({std::unexpected(service_error("OpenAI service error (503)"))});
  const auto result = run.chat();
  ASSERT_FALSE(result);
  EXPECT_EQ(run.calls, 4);
  EXPECT_EQ(run.waits, (std::vector<std::int64_t>{200, 300, 450}));
  const auto warnings = capture.events("zevrindb_ai::retry");
  ASSERT_EQ(warnings.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(warnings[i].field("attempt"), std::to_string(i + 1));
    EXPECT_EQ(warnings[i].field("delay_ms"), std::to_string(run.waits[i]));
    EXPECT_EQ(warnings[i].field("operation"), "chat");
  }
}

TEST(RetryDecorator, WhichFailuresAreTransient) {
  struct Case {
    core::ZevrinDbError error;
    int calls;
  };
  const std::vector<Case> cases = {
      {service_error("RATE LIMIT hit"), 2},
      {service_error("Request used 5000 tokens"), 2},
      {service_error("AI provider did not respond in time"), 2},
      {service_error("Stream error: overloaded"), 2},
      {service_error("OpenAI API key is invalid or expired (401)"), 1},
      {core::ZevrinDbError::bad_request("503 rate limit"), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.message());
    Decorated run({std::unexpected(c.error), AIResponse{"ok", "m", "openai", std::nullopt}});
    const auto result = run.chat();
    EXPECT_EQ(run.calls, c.calls);
    EXPECT_EQ(result.has_value(), c.calls == 2);
    if (c.calls == 2) {
      EXPECT_EQ(run.waits, (std::vector<std::int64_t>{200}));
    }
  }
}

TEST(RetryDecorator, StreamsModelListsAndZeroRetriesCallOnce) {
  Decorated run({std::unexpected(service_error("503"))});
  auto [sender, receiver] = core::make_channel<std::string>(4);
  EXPECT_FALSE(run_sync(run.decorator->chat_stream("m", {}, "", sender)));
  EXPECT_FALSE(run_sync(run.decorator->list_models()));
  EXPECT_EQ(run.calls, 2);
  Decorated none({std::unexpected(service_error("503"))}, RetryPolicy{.max_retries = 0});
  EXPECT_FALSE(run_sync(none.decorator->generate_sql("m", "q")));
  EXPECT_EQ(none.calls, 1);
}

TEST(RetryDecorator, DelayArithmetic) {
  RetryPolicy policy;
  EXPECT_EQ(next_retry_delay(std::chrono::milliseconds(450), policy).count(), 675);
  EXPECT_EQ(next_retry_delay(std::chrono::milliseconds(9000), policy).count(), 10000);
  policy.multiplier = -1;
  EXPECT_EQ(next_retry_delay(std::chrono::milliseconds(200), policy).count(), 0);
}

TEST(RetryDecorator, RealTimerWaits) {
  int calls = 0;
  RetryDecorator decorator(std::make_unique<ScriptedProvider>(
      std::deque<AIResult<AIResponse>>{std::unexpected(service_error("Rate limited by OpenAI (429)")),
                                       AIResponse{"ok", "m", "openai", std::nullopt}},
      &calls));
  const auto result = run_sync(decorator.chat("m", {}, ""));
  ASSERT_TRUE(result);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(decorator.provider_type(), "openai");
}

}  // namespace
}  // namespace zevrindb::ai
