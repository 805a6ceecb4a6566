/*
 * Suspends a coroutine until the shutdown signal fires or a task ends.
 */
#include "startup/tasks.hpp"

namespace zevrindb::server {

boost::asio::awaitable<void> ShutdownReceiver::wait() const {
  auto fired = signal_.wait();
  co_await std::move(fired);
}

boost::asio::awaitable<void> TaskHandle::join() const {
  // The empty optional sets no time limit.
  auto ended = task_.wait_until(std::nullopt);
  co_await std::move(ended);
}

}  // namespace zevrindb::server
