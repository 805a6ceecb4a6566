#include "zevrindb/core/blocking_pool.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "zevrindb/core/logging.hpp"

namespace zevrindb::core {

namespace asio = boost::asio;

namespace {

// A thread that has just finished a call polls for the next one this long
// before it sleeps: statements sent one after another then find it awake,
// and no thread is woken from sleep for each. One spinner is enough to catch
// a steady stream; more would only burn cores.
constexpr std::chrono::microseconds kSpinBeforeSleep{100};
constexpr std::size_t kMaxSpinning = 1;

// Polls `ready` until it holds or `limit` has passed, yielding the core
// between looks: on a busy machine the thread it waits for then runs sooner
// than under a busy loop.
template <typename Ready>
bool poll_for(Ready ready, std::chrono::nanoseconds limit) noexcept {
  if (ready()) return true;
  if (limit <= std::chrono::nanoseconds::zero()) return false;
  const auto until = std::chrono::steady_clock::now() + limit;
  do {
    std::this_thread::yield();
    if (ready()) return true;
  } while (std::chrono::steady_clock::now() < until);
  return ready();
}

}  // namespace

bool spin_until(const std::atomic<bool>& flag, std::chrono::nanoseconds limit) noexcept {
  return poll_for([&] { return flag.load(std::memory_order_acquire); }, limit);
}

struct BlockingPool::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable settled;  // a call ended
  std::deque<std::move_only_function<void()>> queue;
  // The queue's length, read without the lock by a spinning thread.
  std::atomic<std::size_t> queued = 0;
  std::size_t threads = 0;
  std::size_t idle = 0;      // asleep on `wake`
  std::size_t spinning = 0;  // polling `queued` before going to sleep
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
  state_->queued.store(state_->queue.size(), std::memory_order_release);
  // Each spinning or idle thread takes one queued call; a spinner sees it
  // without being woken. Start a thread for the rest.
  if (state_->queue.size() <= state_->spinning) return;
  if (state_->queue.size() <= state_->spinning + state_->idle) {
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
  return state_->settled.wait_for(lock, limit, [&] {
    return state_->queue.empty() && state_->idle + state_->spinning == state_->threads;
  });
}

void BlockingPool::work_loop(const std::shared_ptr<State>& state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    if (!state->queue.empty()) {
      auto work = std::move(state->queue.front());
      state->queue.pop_front();
      state->queued.store(state->queue.size(), std::memory_order_release);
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
    if (state->spinning < kMaxSpinning) {
      ++state->spinning;
      lock.unlock();
      poll_for([&] { return state->queued.load(std::memory_order_acquire) != 0; }, kSpinBeforeSleep);
      lock.lock();
      --state->spinning;
      // Whatever came meanwhile is taken above; it counted on this thread.
      if (!state->queue.empty() || state->stopping) continue;
    }
    ++state->idle;
    const bool woken =
        state->wake.wait_for(lock, state->keep_alive, [&] { return !state->queue.empty() || state->stopping; });
    --state->idle;
    if (!woken) break;
  }
  --state->threads;
}

}  // namespace zevrindb::core
