// A waiter resumed from another thread: the hold on its run time must end on
// that run time, inside the resumed handler, never on the thread that let it
// go. Otherwise the releasing thread can touch a run time that was torn down
// the moment its coroutine finished.

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include "zevrindb/core/async_mutex.hpp"
#include "zevrindb/core/async_rw_lock.hpp"
#include "zevrindb/core/signal.hpp"

namespace zevrindb::core {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Threads on which a tracked copy of the watched executor ended.
struct Releases {
  std::mutex mutex;
  std::vector<std::thread::id> threads;
};

// An io_context executor that notes where each of its tracked copies ends.
class WatchedExecutor {
 public:
  WatchedExecutor(asio::io_context& io, std::shared_ptr<Releases> releases)
      : io_(&io), releases_(std::move(releases)) {}
  WatchedExecutor(const WatchedExecutor& other) noexcept
      : io_(other.io_), releases_(other.releases_), tracked_(other.tracked_) {}
  WatchedExecutor(WatchedExecutor&& other) noexcept
      : io_(other.io_), releases_(other.releases_), tracked_(std::exchange(other.tracked_, false)) {}
  WatchedExecutor& operator=(const WatchedExecutor& other) noexcept {
    if (this != &other) {
      note_release();
      io_ = other.io_;
      releases_ = other.releases_;
      tracked_ = other.tracked_;
    }
    return *this;
  }
  WatchedExecutor& operator=(WatchedExecutor&& other) noexcept {
    if (this != &other) {
      note_release();
      io_ = other.io_;
      releases_ = other.releases_;
      tracked_ = std::exchange(other.tracked_, false);
    }
    return *this;
  }
  ~WatchedExecutor() { note_release(); }

  asio::execution_context& query(asio::execution::context_t) const noexcept { return *io_; }
  static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
    return asio::execution::blocking.never;
  }
  WatchedExecutor require(asio::execution::blocking_t::never_t) const { return *this; }
  // Answered at run time, so that asio asks the copy to change rather than
  // taking every copy for untracked.
  asio::execution::outstanding_work_t query(asio::execution::outstanding_work_t) const noexcept {
    if (tracked_) return asio::execution::outstanding_work.tracked;
    return asio::execution::outstanding_work.untracked;
  }
  WatchedExecutor prefer(asio::execution::outstanding_work_t::tracked_t) const {
    WatchedExecutor copy(*this);
    copy.tracked_ = true;
    return copy;
  }
  WatchedExecutor prefer(asio::execution::outstanding_work_t::untracked_t) const {
    WatchedExecutor copy(*this);
    copy.tracked_ = false;
    return copy;
  }
  template <typename F>
  void execute(F&& f) const {
    asio::post(io_->get_executor(), std::forward<F>(f));
  }
  bool operator==(const WatchedExecutor& other) const noexcept {
    return io_ == other.io_ && tracked_ == other.tracked_;
  }
  bool operator!=(const WatchedExecutor& other) const noexcept { return !(*this == other); }

 private:
  void note_release() noexcept {
    if (!tracked_ || !releases_) return;
    std::lock_guard lock(releases_->mutex);
    releases_->threads.push_back(std::this_thread::get_id());
  }

  asio::io_context* io_;
  std::shared_ptr<Releases> releases_;
  bool tracked_ = false;
};

struct Case {
  std::string name;
  // Starts the waiter; `let_go` releases it from the calling thread.
  std::function<asio::awaitable<void>()> wait;
  std::function<void()> let_go;
};

TEST(WaiterResume, TheHoldOnTheRunTimeEndsOnItNotOnTheReleasingThread) {
  Signal signal;
  Signal timed_signal;
  AsyncMutex mutex;
  std::optional<AsyncMutex::Guard> held_mutex = mutex.try_lock();
  AsyncRwLock lock;
  std::optional<AsyncRwLock::ReadGuard> held_read = lock.try_read();
  ASSERT_TRUE(held_mutex && held_read);

  const std::vector<Case> cases{
      {"signal", [&]() -> asio::awaitable<void> { co_await signal.wait(); }, [&] { signal.raise(); }},
      {"signal with a deadline",
       [&]() -> asio::awaitable<void> {
         EXPECT_TRUE(co_await timed_signal.wait(std::chrono::steady_clock::now() + 60s));
       },
       [&] { timed_signal.raise(); }},
      {"mutex", [&]() -> asio::awaitable<void> { auto guard = co_await mutex.lock(); }, [&] { held_mutex.reset(); }},
      {"rw lock", [&]() -> asio::awaitable<void> { auto guard = co_await lock.write(); }, [&] { held_read.reset(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto releases = std::make_shared<Releases>();
    asio::io_context io;
    auto keep_running = asio::make_work_guard(io);
    std::promise<void> parking;
    auto waiter = [&]() -> asio::awaitable<void> {
      parking.set_value();
      co_await c.wait();
    };
    auto done = asio::co_spawn(asio::any_io_executor(WatchedExecutor(io, releases)), waiter(), asio::use_future);
    std::thread runner([&] { io.run(); });
    const std::thread::id runner_id = runner.get_id();
    parking.get_future().wait();
    // The run time has one thread: a handler queued now runs only once the
    // waiter has left it, parked in its wait.
    std::promise<void> parked;
    asio::post(io, [&parked] { parked.set_value(); });
    parked.get_future().wait();
    {
      // Copies that co_spawn made and dropped on this thread came before the wait.
      std::lock_guard guard(releases->mutex);
      releases->threads.clear();
    }
    c.let_go();
    const bool resumed = done.wait_for(30s) == std::future_status::ready;
    keep_running.reset();
    if (!resumed) io.stop();
    runner.join();
    ASSERT_TRUE(resumed) << "the waiter was never resumed";
    done.get();
    std::lock_guard guard(releases->mutex);
    for (const std::thread::id& thread : releases->threads) {
      EXPECT_EQ(thread, runner_id) << "a hold on the run time ended on the thread that let the waiter go";
    }
  }
}

}  // namespace
}  // namespace zevrindb::core
