// A wait with a deadline that a raise ends leaves nothing armed behind it:
// its timer must not keep the run time busy until a deadline nobody waits for.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "zevrindb/core/signal.hpp"

namespace zevrindb::core {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Raised from another thread while two threads run the waiters: every wait
// ends raised, and the run time then runs out of work at once although each
// wait's deadline is an hour away.
TEST(SignalTest, RaisesFromAnotherThreadEndTimedWaitsAndLeaveNoTimerArmed) {
  constexpr int kWaits = 200;
  asio::io_context io;
  std::vector<Signal> signals(kWaits);
  std::vector<std::future<bool>> waits;
  waits.reserve(kWaits);
  for (const Signal& signal : signals) {
    waits.push_back(asio::co_spawn(io, signal.wait(std::chrono::steady_clock::now() + 1h), asio::use_future));
  }
  std::thread raiser([&] {
    for (const Signal& signal : signals) signal.raise();
  });
  std::thread second([&] { io.run(); });
  io.run();
  second.join();
  raiser.join();
  for (auto& wait : waits) EXPECT_TRUE(wait.get());
}

}  // namespace
}  // namespace zevrindb::core
