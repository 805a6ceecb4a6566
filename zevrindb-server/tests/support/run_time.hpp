#pragma once

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace zevrindb::server::testing {

// A multi-threaded run time like the program's, for the length of a test.
class RunTime {
 public:
  explicit RunTime(int threads = 4);
  ~RunTime();
  RunTime(const RunTime&) = delete;
  RunTime& operator=(const RunTime&) = delete;

  boost::asio::any_io_executor executor() { return io_.get_executor(); }

  // Runs `work` on the run time and blocks until it ends; throws when it
  // takes longer than `limit` (a hang, not a measurement).
  template <typename T>
  T run(boost::asio::awaitable<T> work, std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto done = boost::asio::co_spawn(io_, std::move(work), boost::asio::use_future);
    if (done.wait_for(limit) != std::future_status::ready) throw std::runtime_error("work did not end in time");
    return done.get();
  }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

}  // namespace zevrindb::server::testing
