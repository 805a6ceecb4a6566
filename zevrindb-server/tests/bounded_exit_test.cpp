// Exit under one budget: the flush phase, the stop phase and their log lines.
#include "startup/bounded_exit.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "support/run_time.hpp"
#include "zevrindb/core/logging.hpp"

namespace zevrindb::server {
namespace {

using namespace std::chrono_literals;
using core::logging::LogCapture;
using testing::RunTime;
using FlushResult = std::expected<void, core::ZevrinDbError>;

// The unit is the largest of s, ms, µs and ns in which the value reaches 1, and trailing zeros are
// dropped: 1500 ms becomes "1.5s", while 1 s + 1 ns needs all nine decimals. Nothing above seconds
// is used, so an hour is "3600s", and a negative duration prints as "0ns".
TEST(DurationTextTest, PrintsTheLargestWholeUnitAndOnlyTheDigitsNeeded) {
  const std::vector<std::pair<std::chrono::nanoseconds, std::string>> cases = {
      {0ns, "0ns"},     {-5s, "0ns"},           {3s, "3s"},        {1500ms, "1.5s"}, {1s + 1ns, "1.000000001s"},
      {250ms, "250ms"}, {1ms + 1us, "1.001ms"}, {1us, "1\u00b5s"}, {999ns, "999ns"}, {3600s, "3600s"},
  };
  for (const auto& [duration, text] : cases) EXPECT_EQ(duration_text(duration), text) << duration.count();
}

// What the fakes did, shared with the tasks that run them.
struct Phases {
  core::TaskSignal never;  // never raised: an operation that waits on it hangs
  std::atomic<bool> flush_ran{false};
  // Raised without stop_finished, this shows a stop that started and was cut off at its wait.
  std::atomic<bool> stop_began{false};
  std::atomic<bool> stop_finished{false};
};

// Instant and Fails end without waiting, so they finish even on a zero budget; Hangs can only be
// ended from outside.
enum class FlushKind { Instant, Fails, Hangs };

boost::asio::awaitable<FlushResult> fake_flush(std::shared_ptr<Phases> phases, FlushKind kind) {
  // Set before anything can fail or wait, so it shows that the flush was started whatever its
  // outcome.
  phases->flush_ran = true;
  if (kind == FlushKind::Fails) co_return std::unexpected(core::ZevrinDbError::internal("disk full"));
  if (kind == FlushKind::Hangs) {
    auto hung = phases->never.wait();
    co_await std::move(hung);
  }
  co_return FlushResult{};
}

boost::asio::awaitable<void> fake_stop(std::shared_ptr<Phases> phases, bool hangs) {
  phases->stop_began = true;  // like sending the shutdown signal: no waiting
  if (hangs) {
    auto hung = phases->never.wait();
    co_await std::move(hung);
  }
  phases->stop_finished = true;
}

// Keeps the order of the events, so comparing the result with a list also checks that the flush
// warning comes before the stop warning.
std::vector<std::string> warnings(const LogCapture& capture) {
  std::vector<std::string> texts;
  for (const auto& event : capture.events("zevrindb_server")) {
    if (event.level == core::logging::Level::Warn) texts.push_back(event.message);
  }
  return texts;
}

TEST(RunBoundedExitTest, EachPhaseIsLoggedOnlyWhenItFailsOrIsCutOff) {
  struct Case {
    std::string name;
    // Rows with 3 s are meant to finish well inside it; the hanging rows use 50 ms or 0 so that
    // real time runs out quickly.
    std::chrono::nanoseconds budget;
    FlushKind flush;
    bool stop_hangs;
    std::vector<std::string> warnings;
  };
  const std::vector<Case> cases = {
      {"both end in time", 3s, FlushKind::Instant, false, {}},
      {"flush fails", 3s, FlushKind::Fails, false, {"Storage flush on exit failed: Internal error: disk full"}},
      {"flush cut off",
       50ms,
       FlushKind::Hangs,
       false,
       {"Storage flush on exit exceeded 50ms; unsaved changes may be lost"}},
      {"stop cut off", 50ms, FlushKind::Instant, true, {"Server shutdown exceeded 50ms; exiting"}},
      {"both cut off",
       50ms,
       FlushKind::Hangs,
       true,
       {"Storage flush on exit exceeded 50ms; unsaved changes may be lost", "Server shutdown exceeded 50ms; exiting"}},
      // A zero budget still gives each phase its first run.
      {"zero budget, nothing waits", 0ns, FlushKind::Instant, false, {}},
      {"zero budget, both wait",
       0ns,
       FlushKind::Hangs,
       true,
       {"Storage flush on exit exceeded 0ns; unsaved changes may be lost", "Server shutdown exceeded 0ns; exiting"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets its own run time, capture and phases, so warnings and flags cannot carry over
    // from the row before.
    RunTime run_time;
    LogCapture capture;
    auto phases = std::make_shared<Phases>();
    // Both lambdas hold the shared Phases by value, so the fakes keep it alive for as long as they
    // run.
    run_time.run(run_bounded_exit(
        c.budget, [phases, kind = c.flush] { return fake_flush(phases, kind); },
        [phases, hangs = c.stop_hangs] { return fake_stop(phases, hangs); }));
    EXPECT_TRUE(phases->flush_ran);
    EXPECT_TRUE(phases->stop_began) << "the stop runs whatever became of the flush";
    // This holds in the "flush cut off" row too: the flush used the whole budget, yet a stop that
    // never waits still runs to its end.
    EXPECT_EQ(phases->stop_finished, !c.stop_hangs);
    EXPECT_EQ(warnings(capture), c.warnings);
  }
}

boost::asio::awaitable<FlushResult> paused_flush(std::shared_ptr<Phases> phases, std::chrono::milliseconds pause) {
  // The signal is never raised, so the wait ends at its deadline and acts as a real pause on the
  // steady clock.
  auto paused = phases->never.wait(std::chrono::steady_clock::now() + pause);
  co_await std::move(paused);
  co_return FlushResult{};
}

boost::asio::awaitable<void> paused_stop(std::shared_ptr<Phases> phases, std::chrono::milliseconds pause) {
  auto paused = phases->never.wait(std::chrono::steady_clock::now() + pause);
  co_await std::move(paused);
  phases->stop_finished = true;
}

TEST(RunBoundedExitTest, TheStopGetsOnlyWhatTheFlushLeftOfTheBudget) {
  RunTime run_time;
  LogCapture capture;
  auto phases = std::make_shared<Phases>();
  // Each phase alone fits the budget; together they do not.
  run_time.run(run_bounded_exit(
      1s, [phases] { return paused_flush(phases, 600ms); }, [phases] { return paused_stop(phases, 600ms); }));
  // The flush takes about 600 ms of the 1 s, which leaves some 400 ms for a stop that needs 600
  // ms.
  EXPECT_FALSE(phases->stop_finished);
  // The flush stayed within the budget and is not mentioned; the stop's warning names the full 1
  // s, not the remainder it was given.
  EXPECT_EQ(warnings(capture), std::vector<std::string>{"Server shutdown exceeded 1s; exiting"});
}

}  // namespace
}  // namespace zevrindb::server
