#pragma once

// A bounded channel between tasks: any number of senders (copies of one
// another), one receiver.
//
//   auto [sender, receiver] = make_channel<std::string>(64);
//   co_spawn(ex, produce(std::move(sender)), detached);
//   while (auto chunk = co_await receiver.receive()) forward(*chunk);
//
// `send` waits while the channel is full and answers false once the receiver
// is gone, so a producer stops when nobody listens. `receive` hands the items
// out in order and answers none once every sender is gone and nothing is left,
// so a consumer ends when the producers have finished. Waits resume on the
// waiter's own executor; a waiter that is cancelled gets
// boost::system::system_error.

#include <algorithm>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/core/signal.hpp"

namespace zevrindb::core {

template <typename T>
class ChannelSender;
template <typename T>
class ChannelReceiver;

namespace detail {

template <typename T>
struct ChannelState {
  explicit ChannelState(std::size_t limit) : capacity(std::max<std::size_t>(limit, 1)) {}

  // Wakes whoever waits on `signal` and gives later waiters a fresh one.
  static void wake(Signal& signal, bool& waiting) {
    if (!waiting) return;
    signal.raise();
    signal = Signal();
    waiting = false;
  }

  std::mutex mutex;
  const std::size_t capacity;
  std::deque<T> items;
  std::size_t senders = 0;
  bool receiver_alive = true;
  Signal readable;  // an item arrived, or the last sender went
  Signal writable;  // room appeared, or the receiver went
  bool receiver_waiting = false;
  bool senders_waiting = false;
};

}  // namespace detail

template <typename T>
class ChannelSender {
 public:
  ChannelSender(const ChannelSender& other) : state_(other.state_) { attach(); }
  ChannelSender(ChannelSender&& other) noexcept : state_(std::move(other.state_)) {}
  ChannelSender& operator=(const ChannelSender& other) {
    if (this != &other) {
      detach();
      state_ = other.state_;
      attach();
    }
    return *this;
  }
  ChannelSender& operator=(ChannelSender&& other) noexcept {
    if (this != &other) {
      detach();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~ChannelSender() { detach(); }

  // Waits for room; false (the value dropped) once the receiver is gone.
  boost::asio::awaitable<bool> send(T value) const {
    const std::shared_ptr<State> state = state_;
    if (!state) co_return false;
    for (;;) {
      Signal room;
      {
        std::lock_guard lock(state->mutex);
        if (!state->receiver_alive) co_return false;
        if (state->items.size() < state->capacity) {
          state->items.push_back(std::move(value));
          State::wake(state->readable, state->receiver_waiting);
          co_return true;
        }
        room = state->writable;
        state->senders_waiting = true;
      }
      co_await room.wait();
    }
  }

  // Without waiting: false (the value dropped) when the channel is full or
  // the receiver is gone.
  bool try_send(T value) const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive || state_->items.size() >= state_->capacity) return false;
    state_->items.push_back(std::move(value));
    State::wake(state_->readable, state_->receiver_waiting);
    return true;
  }

  // Whether the receiver is gone (a send would fail).
  bool closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

 private:
  using State = detail::ChannelState<T>;
  template <typename U>
  friend std::pair<ChannelSender<U>, ChannelReceiver<U>> make_channel(std::size_t capacity);

  explicit ChannelSender(std::shared_ptr<State> state) : state_(std::move(state)) { attach(); }

  void attach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void detach() noexcept {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      if (--state_->senders == 0) State::wake(state_->readable, state_->receiver_waiting);
    }
    state_.reset();
  }

  std::shared_ptr<State> state_;
};

template <typename T>
class ChannelReceiver {
 public:
  ChannelReceiver(const ChannelReceiver&) = delete;
  ChannelReceiver& operator=(const ChannelReceiver&) = delete;
  ChannelReceiver(ChannelReceiver&& other) noexcept = default;
  ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~ChannelReceiver() { close(); }

  // The next item; none once every sender is gone and the channel is empty.
  boost::asio::awaitable<std::optional<T>> receive() {
    const std::shared_ptr<State> state = state_;
    if (!state) co_return std::nullopt;
    for (;;) {
      Signal arrival;
      {
        std::lock_guard lock(state->mutex);
        if (!state->items.empty()) {
          std::optional<T> item(std::move(state->items.front()));
          state->items.pop_front();
          State::wake(state->writable, state->senders_waiting);
          co_return item;
        }
        if (state->senders == 0) co_return std::nullopt;
        arrival = state->readable;
        state->receiver_waiting = true;
      }
      co_await arrival.wait();
    }
  }

  // The next item if one is waiting, without waiting.
  std::optional<T> try_receive() {
    if (!state_) return std::nullopt;
    std::lock_guard lock(state_->mutex);
    if (state_->items.empty()) return std::nullopt;
    std::optional<T> item(std::move(state_->items.front()));
    state_->items.pop_front();
    State::wake(state_->writable, state_->senders_waiting);
    return item;
  }

  // Refuses further sends and drops what is queued; waiting senders get false.
  void close() noexcept {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->items);
      State::wake(state_->writable, state_->senders_waiting);
    }
    state_.reset();
  }

 private:
  using State = detail::ChannelState<T>;
  template <typename U>
  friend std::pair<ChannelSender<U>, ChannelReceiver<U>> make_channel(std::size_t capacity);

  explicit ChannelReceiver(std::shared_ptr<State> state) : state_(std::move(state)) {}

  std::shared_ptr<State> state_;
};

// A capacity of 0 is taken as 1: a send always has somewhere to go.
template <typename T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity);
  return {ChannelSender<T>(state), ChannelReceiver<T>(state)};
}

}  // namespace zevrindb::core
