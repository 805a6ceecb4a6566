#pragma once

// Wraps a provider so that whole generate_sql and chat calls that fail for a
// passing reason (rate limits, provider-side errors, time-outs) are made
// again after a growing pause. Streams and model lists are never repeated.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/ops/ai/provider.hpp"

namespace zevrindb::ai {

struct RetryPolicy {
  std::chrono::milliseconds initial_delay{200};
  std::chrono::milliseconds max_delay{10'000};
  double multiplier = 1.5;
  std::uint32_t max_retries = 3;
};

// Waits the given time; tests pass their own clock.
using RetrySleep = std::function<boost::asio::awaitable<void>(std::chrono::milliseconds)>;

// The run time's timer.
const RetrySleep& timer_sleep();

// Only AI service errors whose reason (any case) names a rate limit, a
// provider-side status, a time-out or a stream error.
bool is_retryable(const core::ZevrinDbError& error);

// The delay after `current`: current x multiplier, whole milliseconds, at most `max`.
std::chrono::milliseconds next_retry_delay(std::chrono::milliseconds current, const RetryPolicy& policy);

class RetryDecorator final : public ops::ai::AIProvider {
 public:
  explicit RetryDecorator(std::unique_ptr<ops::ai::AIProvider> inner, RetryPolicy policy = {},
                          RetrySleep sleep = timer_sleep());

  std::string_view provider_type() const override { return inner_->provider_type(); }
  std::string_view display_name() const override { return inner_->display_name(); }
  std::string_view default_model() const override { return inner_->default_model(); }
  boost::asio::awaitable<ops::ai::AIResult<std::vector<std::string>>> list_models() const override;
  boost::asio::awaitable<ops::ai::AIResult<ops::ai::AIResponse>> generate_sql(std::string model,
                                                                              std::string prompt) const override;
  boost::asio::awaitable<ops::ai::AIResult<ops::ai::AIResponse>> chat(std::string model,
                                                                      std::vector<ops::ai::ChatMessage> messages,
                                                                      std::string system_prompt) const override;
  boost::asio::awaitable<ops::ai::AIResult<ops::ai::AIResponse>> chat_stream(
      std::string model, std::vector<ops::ai::ChatMessage> messages, std::string system_prompt,
      ops::ai::ChunkSender chunks) const override;

 private:
  using Attempt = std::function<boost::asio::awaitable<ops::ai::AIResult<ops::ai::AIResponse>>()>;
  boost::asio::awaitable<ops::ai::AIResult<ops::ai::AIResponse>> with_retry(Attempt attempt,
                                                                            std::string_view operation) const;

  std::unique_ptr<ops::ai::AIProvider> inner_;
  RetryPolicy policy_;
  RetrySleep sleep_;
};

}  // namespace zevrindb::ai
