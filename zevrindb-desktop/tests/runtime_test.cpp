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

namespace zevrindb_desktop {
namespace {

using namespace std::chrono_literals;

TEST(DesktopRuntimeTest, EndsAfterTheBlockingCallsStillRunning) {
  auto started = std::make_shared<std::promise<void>>();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  {
    DesktopRuntime runtime(2);
    boost::asio::co_spawn(
        runtime.executor(),
        [started, ended]() -> boost::asio::awaitable<void> {
          co_await zevrindb::core::run_blocking([started, ended] {
            started->set_value();
            std::this_thread::sleep_for(300ms);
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
