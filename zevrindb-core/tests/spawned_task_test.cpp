// Tasks with handles: waiting up to a deadline, the first run a passed
// deadline still allows, aborts, and handles dropped while the task runs.
#include "zevrindb/core/spawned_task.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include <boost/asio/this_coro.hpp>

#include "zevrindb/testing/run_sync.hpp"

namespace zevrindb::core {
namespace {

using namespace std::chrono_literals;
using zevrindb::testing::run_sync;

// Held by shared_ptr from both the test and the body, so it lives until the later of the two is
// done. The body raises waiting when it reaches its wait, gate lets it go on, and the flags show
// how far it came.
struct Probe {
  TaskSignal gate;
  TaskSignal waiting;
  std::atomic<bool> before_wait{false};
  std::atomic<bool> after_wait{false};
};

boost::asio::awaitable<int> gated(std::shared_ptr<Probe> probe, bool waits) {
  probe->before_wait = true;
  // Without the wait the body never suspends and delivers 42 in its first run.
  if (waits) {
    probe->waiting.raise();
    auto opened = probe->gate.wait();
    co_await std::move(opened);
  }
  probe->after_wait = true;
  co_return 42;
}

boost::asio::awaitable<void> check_passed_deadline(std::shared_ptr<Probe> probe, bool waits, bool* ended,
                                                   std::optional<int>* result) {
  auto executor = co_await boost::asio::this_coro::executor;
  auto task = SpawnedTask<int>::spawn(executor, gated(probe, waits));
  // The deadline has passed a second before the wait begins, yet the body must still get its first
  // run.
  auto waited = task.wait_until(std::chrono::steady_clock::now() - 1s);
  *ended = co_await std::move(waited);
  *result = task.take_result();
  // With waits set, nobody raises the gate; the abort ends the body so that run_sync can return.
  task.abort();
}

TEST(SpawnedTaskTest, PassedDeadlineStillAllowsTheFirstRun) {
  for (const bool waits : {false, true}) {
    SCOPED_TRACE(waits ? "body waits" : "body runs through");
    auto probe = std::make_shared<Probe>();
    bool ended = false;
    std::optional<int> result;
    run_sync(check_passed_deadline(probe, waits, &ended, &result));
    EXPECT_TRUE(probe->before_wait);
    EXPECT_EQ(ended, !waits);
    EXPECT_EQ(result, waits ? std::nullopt : std::optional<int>(42));
    EXPECT_FALSE(waits && probe->after_wait) << "an aborted body must not go past its wait";
  }
}

boost::asio::awaitable<void> drop_then_open(std::shared_ptr<Probe> probe) {
  auto executor = co_await boost::asio::this_coro::executor;
  {
    auto dropped = SpawnedTask<int>::spawn(executor, gated(probe, true));
    auto waiting = probe->waiting.wait();
    // Makes sure the body stands at its wait when the handle goes away; the gate opens only after
    // that.
    co_await std::move(waiting);
  }
  probe->gate.raise();
}

TEST(SpawnedTaskTest, DroppedHandleLeavesTheTaskRunning) {
  auto probe = std::make_shared<Probe>();
  run_sync(drop_then_open(probe));  // returns once the run time has no work left
  EXPECT_TRUE(probe->after_wait);
}

boost::asio::awaitable<void> wait_on_aborted(std::shared_ptr<Probe> probe, std::optional<int>* result, bool* failed) {
  auto executor = co_await boost::asio::this_coro::executor;
  auto until = run_until(executor, gated(probe, true), std::chrono::steady_clock::now() + 20ms);
  *result = co_await std::move(until);
  // A Probe of its own keeps this body from touching probe, whose after_wait then speaks only for
  // the body cut off after 20 ms.
  auto task = SpawnedTask<int>::spawn(executor, gated(std::make_shared<Probe>(), true));
  task.abort();
  // No deadline is given, so this wait ends only because the abort ends the task.
  auto ended = task.wait_until(std::nullopt);
  co_await std::move(ended);
  *failed = task.failed();
}

// run_sync returns only once no body waits any more: a body left waiting
// would hang the test.
TEST(SpawnedTaskTest, CutOffOrAbortedBodyEndsAtItsWait) {
  auto probe = std::make_shared<Probe>();
  // Starts as 0, so an empty result must have come from run_until.
  std::optional<int> result = 0;
  bool failed = false;
  run_sync(wait_on_aborted(probe, &result, &failed));
  EXPECT_EQ(result, std::nullopt);
  EXPECT_FALSE(probe->after_wait);
  EXPECT_TRUE(failed);
}

}  // namespace
}  // namespace zevrindb::core
