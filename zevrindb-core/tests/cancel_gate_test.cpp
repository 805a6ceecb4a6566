#include <atomic>
#include <chrono>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "zevrindb/core/traits/driver.hpp"
#include "zevrindb/testing/thread_parked.hpp"

namespace zevrindb::core {
namespace {

TEST(CancelGateTest, APassDoesNothingOnceTheSessionLetGo) {
  std::optional<CancelGate::Pass> pass;
  int signals = 0;
  {
    CancelGate gate;
    pass = gate.pass();
    EXPECT_TRUE(pass->run_if_open([&] { ++signals; }));
    gate.close();
    EXPECT_FALSE(pass->run_if_open([&] { ++signals; }));
  }
  EXPECT_FALSE(pass->run_if_open([&] { ++signals; }));  // the gate itself is gone
  EXPECT_EQ(signals, 1);
}

TEST(CancelGateTest, ClosingWaitsForACancelInFlight) {
  CancelGate gate;
  const CancelGate::Pass pass = gate.pass();
  std::latch signalling(1);
  std::atomic<bool> signal_done{false};
  const pid_t closer = zevrindb::testing::current_thread_id();
  std::thread canceller([&] {
    pass.run_if_open([&] {
      signalling.count_down();
      // The signal ends only once close has come and gone to sleep on it (or,
      // if close did not wait, once the test thread blocks in join below).
      EXPECT_TRUE(zevrindb::testing::wait_until_parked(closer));
      signal_done = true;
    });
  });
  signalling.wait();
  gate.close();  // the connection could go back to its pool right after this
  EXPECT_TRUE(signal_done);
  canceller.join();
}

}  // namespace
}  // namespace zevrindb::core
