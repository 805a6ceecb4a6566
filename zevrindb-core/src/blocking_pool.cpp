#include "zevrindb/core/blocking_pool.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "zevrindb/core/logging.hpp"

namespace zevrindb::core {

namespace asio = boost::asio;

struct BlockingPool::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable settled;  // a call ended
  std::deque<std::move_only_function<void()>> queue;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool stopping = false;
  std::size_t max_threads;
  std::chrono::milliseconds keep_alive;

  State(std::size_t max, std::chrono::milliseconds keep) : max_threads(max), keep_alive(keep) {}
};

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive)
    : state_(std::make_shared<State>(max_threads == 0 ? 1 : max_threads, keep_alive)) {}

BlockingPool::~BlockingPool() {
  std::lock_guard lock(state_->mutex);
  state_->stopping = true;
  state_->wake.notify_all();
}

BlockingPool& BlockingPool::shared() {
  static BlockingPool* const pool = new BlockingPool();
  return *pool;
}

void BlockingPool::submit(std::move_only_function<void()> work) {
  std::unique_lock lock(state_->mutex);
  state_->queue.push_back(std::move(work));
  // Each idle thread takes one queued call; start a thread for the rest.
  if (state_->queue.size() <= state_->idle) {
    // Woken while the lock is still held, the thread would only sleep again on it.
    lock.unlock();
    state_->wake.notify_one();
    return;
  }
  if (state_->threads >= state_->max_threads) return;
  ++state_->threads;
  lock.unlock();
  try {
    std::thread([state = state_] { work_loop(state); }).detach();
  } catch (const std::system_error& e) {
    // The queued call waits for a running thread instead.
    std::lock_guard relock(state_->mutex);
    --state_->threads;
    logging::error("zevrindb_core::blocking_pool", "could not start a blocking thread",
                   {logging::field("error", e.what())});
  }
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}

bool BlockingPool::wait_idle(std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->settled.wait_for(lock, limit,
                                  [&] { return state_->queue.empty() && state_->idle == state_->threads; });
}

void BlockingPool::work_loop(const std::shared_ptr<State>& state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    if (!state->queue.empty()) {
      auto work = std::move(state->queue.front());
      state->queue.pop_front();
      lock.unlock();
      try {
        work();
      } catch (...) {
        // start_blocking hands exceptions to the waiter; bare submissions lose them.
      }
      lock.lock();
      state->settled.notify_all();
      continue;
    }
    if (state->stopping) break;
    ++state->idle;
    const bool woken =
        state->wake.wait_for(lock, state->keep_alive, [&] { return !state->queue.empty() || state->stopping; });
    --state->idle;
    if (!woken) break;
  }
  --state->threads;
}

}  // namespace zevrindb::core
