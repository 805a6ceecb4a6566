#pragma once

#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "zevrindb/core/logging.hpp"

// A coroutine resumes on whichever thread completed its last wait, where a
// thread-local span would be someone else's. A coroutine spawned on a
// SpanExecutor has its span made current around every resumption;
// `run_in_span` does that for one awaited piece of work.
namespace zevrindb::core::logging {

template <typename Inner>
class SpanExecutor {
 public:
  SpanExecutor(Inner inner, SpanRef span) noexcept(std::is_nothrow_move_constructible_v<Inner>)
      : inner_(std::move(inner)), span_(std::move(span)) {}

  const Inner& inner() const noexcept { return inner_; }
  const SpanRef& span() const noexcept { return span_; }

  template <typename Function>
  void execute(Function&& f) const {
    inner_.execute(Scoped<std::decay_t<Function>>{span_, std::forward<Function>(f)});
  }

  template <typename Property>
  auto query(const Property& p) const noexcept(noexcept(boost::asio::query(std::declval<const Inner&>(), p)))
      -> decltype(boost::asio::query(std::declval<const Inner&>(), p)) {
    return boost::asio::query(inner_, p);
  }

  template <typename Property>
  auto require(const Property& p) const
      -> SpanExecutor<std::decay_t<decltype(boost::asio::require(std::declval<const Inner&>(), p))>> {
    return {boost::asio::require(inner_, p), span_};
  }

  template <typename Property>
  auto prefer(const Property& p) const
      -> SpanExecutor<std::decay_t<decltype(boost::asio::prefer(std::declval<const Inner&>(), p))>> {
    return {boost::asio::prefer(inner_, p), span_};
  }

  friend bool operator==(const SpanExecutor& a, const SpanExecutor& b) noexcept {
    return a.inner_ == b.inner_ && a.span_ == b.span_;
  }
  friend bool operator!=(const SpanExecutor& a, const SpanExecutor& b) noexcept { return !(a == b); }

 private:
  template <typename Function>
  struct Scoped {
    SpanRef span;
    Function f;
    void operator()() {
      SpanScope scope(span);
      std::move(f)();
    }
  };

  Inner inner_;
  SpanRef span_;
};

template <typename Executor>
SpanExecutor<Executor> bind_span(SpanRef span, Executor executor) {
  return {std::move(executor), std::move(span)};
}

// Runs `work` with `span` current at every resumption and returns its result.
template <typename T>
boost::asio::awaitable<T> run_in_span(SpanRef span, boost::asio::awaitable<T> work) {
  // The finished child may resume this coroutine inline, still inside its own
  // span; put back what was current before.
  struct Restore {
    SpanRef before = current_span();
    ~Restore() { exchange_current_span(std::move(before)); }
  } restore;
  auto executor = co_await boost::asio::this_coro::executor;
  co_return co_await boost::asio::co_spawn(bind_span(std::move(span), executor), std::move(work),
                                           boost::asio::use_awaitable);
}

}  // namespace zevrindb::core::logging
