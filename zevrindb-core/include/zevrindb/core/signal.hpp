#pragma once

// A one-shot signal between threads and coroutines: raised once, from any
// thread; any number of waiters, before or after the raise (a raise nobody
// waited for stays visible to later waits). Copies share one signal.

#include <chrono>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

namespace zevrindb::core {

class Signal {
 public:
  Signal();

  void raise() const noexcept;
  bool raised() const noexcept;
  // True once raised; false when `deadline` comes first (none waits for the
  // raise). A waiter that is cancelled itself gets boost::system::system_error.
  boost::asio::awaitable<bool> wait(std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace zevrindb::core
