#include "zevrindb/core/clock.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zevrindb::core {

namespace asio = boost::asio;

namespace {

class SystemClock final : public Clock {
 public:
  SteadyTime now() const override { return std::chrono::steady_clock::now(); }
  WallTime wall_now() const override { return std::chrono::system_clock::now(); }
  asio::awaitable<void> sleep_until(SteadyTime deadline) override {
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    auto expired = timer.async_wait(asio::use_awaitable);
    co_await std::move(expired);
  }
};

}  // namespace

std::shared_ptr<Clock> system_clock() {
  static const auto clock = std::make_shared<SystemClock>();
  return clock;
}

Interval::Interval(std::shared_ptr<Clock> clock, std::chrono::nanoseconds period)
    : clock_(std::move(clock)), period_(period), start_(clock_->now()) {}

asio::awaitable<void> Interval::tick() {
  const auto due = start_ + period_ * static_cast<std::int64_t>(next_);
  ++next_;
  if (clock_->now() < due) {
    auto slept = clock_->sleep_until(due);
    co_await std::move(slept);
  }
}

}  // namespace zevrindb::core
