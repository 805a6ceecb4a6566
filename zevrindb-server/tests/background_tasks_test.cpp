// The sweep, prune and wake-detector tasks on clocks the test moves.
#include "startup/background_tasks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "zevrindb/testing/manual_clock.hpp"
#include "support/run_time.hpp"
#include "zevrindb/core/logging.hpp"

namespace zevrindb::server {
namespace {

using namespace std::chrono_literals;
using core::logging::LogCapture;
using testing::RunTime;
using zevrindb::testing::ManualClock;

// Keeps the zevrindb_server events whose whole message equals the given text, in the order the
// capture returns them; callers check level and fields themselves.
std::vector<core::logging::CapturedEvent> events_with(const LogCapture& capture, std::string_view message) {
  std::vector<core::logging::CapturedEvent> found;
  for (auto& event : capture.events("zevrindb_server")) {
    if (event.message == message) found.push_back(std::move(event));
  }
  return found;
}

// Counts calls; a sweep answers the next count the test queued.
struct Recorder {
  // Atomic because the test body reads it while the task runs on the RunTime's executor.
  std::atomic<int> calls{0};
  std::atomic<std::uint64_t> closed{0};
};

// The pointer is taken by value, so the coroutine frame holds its own reference to the recorder
// while it runs.
boost::asio::awaitable<std::uint64_t> record_sweep(std::shared_ptr<Recorder> recorder) {
  ++recorder->calls;
  co_return recorder->closed.load();
}

boost::asio::awaitable<void> record_call(std::shared_ptr<Recorder> recorder) {
  ++recorder->calls;
  co_return;
}

class BackgroundTaskTest : public ::testing::Test {
 protected:
  // Moves the clock and waits until the task sleeps again.
  void step(std::chrono::nanoseconds by) {
    // Advancing alone would let the next check run before the woken task has counted its call;
    // waiting for one sleeper closes that gap.
    clock->advance(by);
    // A failed ASSERT only leaves step, not the test that called it, so the checks after the call
    // still run.
    ASSERT_TRUE(clock->wait_for_sleepers(1));
  }

  RunTime run_time;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  LogCapture capture;
};

TEST_F(BackgroundTaskTest, SweepComesThirtySecondsAfterStartAndLogsOnlyWhatItClosed) {
  auto task =
      TaskHandle::spawn(run_time.executor(), driver_sweep_loop(clock, [r = recorder] { return record_sweep(r); }));
  // The loop must be asleep before the clock first moves, or its first deadline could be counted
  // from a later time than the test assumes.
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  EXPECT_EQ(recorder->calls, 0) << "start-up's own sweep ran just before";

  // Stops 1 ms short of the deadline; the next step lands on exactly 30 s, which already counts as
  // due.
  step(29s + 999ms);
  EXPECT_EQ(recorder->calls, 0);
  step(1ms);
  EXPECT_EQ(recorder->calls, 1);
  EXPECT_TRUE(events_with(capture, "Closed driver pools for expired sessions").empty());

  // The first sweep answered 0 and logged nothing, so the single event found below must come from
  // this second one.
  recorder->closed = 3;
  step(30s);
  EXPECT_EQ(recorder->calls, 2);
  const auto logged = events_with(capture, "Closed driver pools for expired sessions");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, core::logging::Level::Info);
  EXPECT_EQ(logged[0].field("closed"), "3");
  task->abort();
}

TEST_F(BackgroundTaskTest, MissedTicksComeBackToBackWithoutShiftingTheSchedule) {
  auto task =
      TaskHandle::spawn(run_time.executor(), driver_sweep_loop(clock, [r = recorder] { return record_sweep(r); }));
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  step(95s);  // ticks at 30, 60 and 90 s were all due
  EXPECT_EQ(recorder->calls, 3);
  step(24s);  // 119 s: the next tick is still at 120 s, not 95 + 30
  EXPECT_EQ(recorder->calls, 3);
  step(1s);
  EXPECT_EQ(recorder->calls, 4);
  task->abort();
}

TEST_F(BackgroundTaskTest, PruneRunsAtOnceThenHourly) {
  auto task =
      TaskHandle::spawn(run_time.executor(), activity_prune_loop(clock, [r = recorder] { return record_call(r); }));
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  EXPECT_EQ(recorder->calls, 1);
  // The first prune ran before any time passed, so the next is due at 3600 s: 3599 s is too early
  // and one more second reaches it.
  step(3599s);
  EXPECT_EQ(recorder->calls, 1);
  step(1s);
  EXPECT_EQ(recorder->calls, 2);
  task->abort();
}

TEST_F(BackgroundTaskTest, AbortedTaskStopsAtItsWait) {
  auto task =
      TaskHandle::spawn(run_time.executor(), activity_prune_loop(clock, [r = recorder] { return record_call(r); }));
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  task->abort();
  // Zero sleepers shows that the abort ended the wait itself, without the clock having to move.
  ASSERT_TRUE(clock->wait_for_sleepers(0));
  run_time.run(task->join());
  EXPECT_TRUE(task->done());
  // Two hours cover two hourly deadlines, so a loop that was still alive would raise the count
  // above the one call made at the start.
  clock->advance(2h);
  EXPECT_EQ(recorder->calls, 1);
}

TEST_F(BackgroundTaskTest, WakeDetectorLocksOnlyWhenTheWallClockJumpedFiveSeconds) {
  auto task =
      TaskHandle::spawn(run_time.executor(), wake_detector_loop(clock, [r = recorder] { return record_call(r); }));
  ASSERT_TRUE(clock->wait_for_sleepers(1));

  // All passes drive the same task in turn, so locks_after is a running total and each pass is
  // measured from the wall time left by the one before.
  struct Pass {
    std::chrono::nanoseconds extra_wall;  // beyond the 1 s pause
    int locks_after;
  };
  const std::vector<Pass> passes = {
      {0s, 0},          // an ordinary second
      {3999ms, 0},      // a gap of 4.999 s
      {4s, 1},          // exactly 5 s: a wake
      {-1h, 1},         // clock set back an hour: no lock
      {3999ms, 1},      // measured from the new, earlier baseline: 4.999 s
      {4s + 500ms, 2},  // 5.5 s from that baseline
  };
  for (const auto& pass : passes) {
    // The shift comes while the task sleeps, so the pass woken by step sees it together with the
    // ordinary second: 4 s + 1 s = 5 s.
    clock->shift_wall(pass.extra_wall);
    step(1s);
    EXPECT_EQ(recorder->calls, pass.locks_after) << "wall moved " << (pass.extra_wall + 1s).count() << " ns";
  }
  const auto logged = events_with(capture, "Detected wake from sleep; forcing lock");
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].field("delta_secs"), "5");
  // The field holds whole seconds, so the gap of 5.5 s is logged as 5.
  EXPECT_EQ(logged[1].field("delta_secs"), "5");
  task->abort();
}

}  // namespace
}  // namespace zevrindb::server
