/*
 * Repeats failed one-shot AI calls with changing pauses between them. generate_sql and chat hand
 * with_retry a closure that starts one attempt; is_retryable judges a failure, the injected sleep
 * waits, and next_retry_delay sets the following pause. list_models and chat_stream go to the
 * inner provider once. The attempt count and the delay live in each with_retry call, not in the
 * decorator.
 */
#include "zevrindb/ai/retry.hpp"

#include <array>
#include <cmath>
#include <limits>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "zevrindb/core/logging.hpp"

namespace zevrindb::ai {

namespace {

namespace asio = boost::asio;
namespace logging = core::logging;

// Entries must be lower case, since is_retryable lowers the reason before searching it.
constexpr std::array<std::string_view, 10> kTransientHints = {
    "rate limit", "429", "service error",           "500",     "502",
    "503",        "504", "did not respond in time", "timeout", "stream error"};

}  // namespace

// The timer runs on the awaiting coroutine's executor, so the wait suspends that coroutine without
// blocking a thread.
const RetrySleep& timer_sleep() {
  static const RetrySleep sleep = [](std::chrono::milliseconds delay) -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(asio::use_awaitable);
  };
  return sleep;
}

bool is_retryable(const core::ZevrinDbError& error) {
  const auto* service = error.get_if<core::errors::AIServiceError>();
  if (service == nullptr) return false;
  std::string reason = service->reason;
  for (char& c : reason) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const std::string_view hint : kTransientHints) {
    if (reason.find(hint) != std::string::npos) return true;
  }
  return false;
}

std::chrono::milliseconds next_retry_delay(std::chrono::milliseconds current, const RetryPolicy& policy) {
  const double grown = static_cast<double>(current.count()) * policy.multiplier;
  std::uint64_t millis = 0;
  // Converting NaN or an out-of-range double to an integer is undefined, so those cases are
  // settled before the cast.
  if (std::isnan(grown) || grown <= 0) {
    millis = 0;
  } else if (grown >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
    millis = std::numeric_limits<std::uint64_t>::max();
  } else {
    millis = static_cast<std::uint64_t>(grown);
  }
  // The cap is at least 0 and fits int64, so the cast back cannot overflow. From 400 ms with
  // multiplier 2 and a 500 ms maximum, 800 is cut to 500.
  const auto cap = static_cast<std::uint64_t>(std::max<std::int64_t>(policy.max_delay.count(), 0));
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(millis, cap)));
}

RetryDecorator::RetryDecorator(std::unique_ptr<ops::ai::AIProvider> inner, RetryPolicy policy, RetrySleep sleep)
    : inner_(std::move(inner)), policy_(policy), sleep_(std::move(sleep)) {}

asio::awaitable<ops::ai::AIResult<ops::ai::AIResponse>> RetryDecorator::with_retry(Attempt attempt,
                                                                                   std::string_view operation) const {
  std::uint32_t tried = 0;
  std::chrono::milliseconds delay = policy_.initial_delay;
  for (;;) {
    auto result = co_await attempt();
    // tried counts retries, not calls: max_retries of 2 allows three calls, and 0 allows one.
    if (result || tried >= policy_.max_retries || !is_retryable(result.error())) co_return result;
    // Past is_retryable the error holds an AIServiceError, so get_if is not null below.
    logging::warn("zevrindb_ai::retry", "Retrying after transient error",
                  {logging::field("provider", inner_->provider_type()), logging::field("attempt", tried + 1),
                   logging::field("max_retries", policy_.max_retries), logging::field("delay_ms", delay.count()),
                   logging::field("error", result.error().get_if<core::errors::AIServiceError>()->reason),
                   logging::field("operation", operation)});
    co_await sleep_(delay);
    delay = next_retry_delay(delay, policy_);
    ++tried;
  }
}

asio::awaitable<ops::ai::AIResult<std::vector<std::string>>> RetryDecorator::list_models() const {
  co_return co_await inner_->list_models();
}

asio::awaitable<ops::ai::AIResult<ops::ai::AIResponse>> RetryDecorator::generate_sql(std::string model,
                                                                                     std::string prompt) const {
  // The closure refers to this frame's parameters and passes them unmoved, as a later attempt
  // needs them again. Awaiting here keeps the frame alive meanwhile.
  co_return co_await with_retry([&]() { return inner_->generate_sql(model, prompt); }, "generate_sql");
}

asio::awaitable<ops::ai::AIResult<ops::ai::AIResponse>> RetryDecorator::chat(std::string model,
                                                                             std::vector<ops::ai::ChatMessage> messages,
                                                                             std::string system_prompt) const {
  co_return co_await with_retry([&]() { return inner_->chat(model, messages, system_prompt); }, "chat");
}

asio::awaitable<ops::ai::AIResult<ops::ai::AIResponse>> RetryDecorator::chat_stream(
    std::string model, std::vector<ops::ai::ChatMessage> messages, std::string system_prompt,
    ops::ai::ChunkSender chunks) const {
  // chunks is moved into this single call, so nothing is left to start a second attempt with.
  co_return co_await inner_->chat_stream(std::move(model), std::move(messages), std::move(system_prompt),
                                         std::move(chunks));
}

}  // namespace zevrindb::ai
