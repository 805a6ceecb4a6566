// The run time's end waits for the blocking calls its work started: their
// results are handed back to it, so it must still exist when they end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "runtime.hpp"
#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/testing/thread_parked.hpp"

namespace zevrindb_desktop {
namespace {

using namespace std::chrono_literals;

TEST(DesktopRuntimeTest, EndsAfterTheBlockingCallsStillRunning) {
  auto started = std::make_shared<std::promise<void>>();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  const pid_t ending = zevrindb::testing::current_thread_id();
  {
    DesktopRuntime runtime(2);
    boost::asio::co_spawn(
        runtime.executor(),
        [started, ended, ending]() -> boost::asio::awaitable<void> {
          co_await zevrindb::core::run_blocking([started, ended, ending] {
            started->set_value();
            // Still running once the run time's end has begun to wait.
            EXPECT_TRUE(zevrindb::testing::wait_until_parked(ending));
            ended->store(true);
          });
        },
        boost::asio::detached);
    started->get_future().wait();
  }
  EXPECT_TRUE(ended->load());
}

}  // namespace
}  // namespace zevrindb_desktop
