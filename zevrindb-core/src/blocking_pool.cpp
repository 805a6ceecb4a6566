#include "zevrindb/core/blocking_pool.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <boost/system/system_error.hpp>

#include <boost/asio/deferred.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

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

namespace detail {

// Hand-made rather than a channel: a signal raised while nobody waits must
// stay visible to the next wait, whatever became of a wait cancelled before.
struct CallSignal::Impl {
  std::mutex mutex;
  bool raised = false;
  std::move_only_function<void(boost::system::error_code)> waiter;  // the pending wait's completion

  // Completes the pending wait, if any, with `ec`.
  void complete_waiter(boost::system::error_code ec) {
    std::unique_lock lock(mutex);
    auto taken = std::move(waiter);
    waiter = nullptr;
    lock.unlock();
    if (taken) taken(ec);
  }
};

namespace {

template <typename Token>
auto async_wait_raised(std::shared_ptr<CallSignal::Impl> impl, Token&& token) {
  return asio::async_initiate<Token, void(boost::system::error_code)>(
      [impl](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        // Holding tracked work keeps the waiter's run loop alive meanwhile.
        auto work = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
        auto complete = [handler = std::move(handler), work = std::move(work)](boost::system::error_code ec) mutable {
          asio::post(work, [handler = std::move(handler), ec]() mutable { std::move(handler)(ec); });
        };
        std::unique_lock lock(impl->mutex);
        if (impl->raised) {
          lock.unlock();
          complete(boost::system::error_code());
          return;
        }
        if (slot.is_connected()) {
          slot.assign([impl](asio::cancellation_type) { impl->complete_waiter(asio::error::operation_aborted); });
        }
        impl->waiter = std::move(complete);
      },
      token);
}

}  // namespace

CallSignal::CallSignal() : impl_(std::make_shared<Impl>()) {}
CallSignal::~CallSignal() = default;

void CallSignal::raise() noexcept {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->raised = true;
  }
  impl_->complete_waiter(boost::system::error_code());
}

asio::awaitable<bool> CallSignal::wait(std::optional<std::chrono::steady_clock::time_point> deadline) {
  // Operations are named before they are awaited: GCC 12 may destroy
  // temporaries of a co_await expression twice.
  if (!deadline) {
    auto raised = async_wait_raised(impl_, asio::use_awaitable);
    co_await std::move(raised);
    co_return true;
  }
  asio::steady_timer timer(co_await asio::this_coro::executor, *deadline);
  auto group = asio::experimental::make_parallel_group(async_wait_raised(impl_, asio::deferred),
                                                       timer.async_wait(asio::deferred));
  auto first = group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  auto [order, received, expired] = co_await std::move(first);
  (void)order;
  if (!received) co_return true;
  // Neither ended on its own: the waiter itself was cancelled.
  if (expired) throw boost::system::system_error(expired);
  co_return false;
}

}  // namespace detail

}  // namespace zevrindb::core
